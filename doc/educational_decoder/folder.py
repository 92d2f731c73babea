"""Windows file names on a Linux folder, as `ztrx apply` treats them.

Page: doc/commands.md, "Installing headlessly" (names), and
doc/install-run.md (the old-version search and the backups).
"""

import os
import re

FORBIDDEN_CHARACTERS = set('<>:"|?*')


def decode_name(name):
    """A package name (code page 1251 bytes) as text, or None when it has no such text."""
    try:
        return name.decode("cp1251")
    except UnicodeDecodeError:
        return None


# Code page 1251's lower case as Windows has it (install-run.md, the old-version candidates).
LOWER_1251 = bytes(range(256)).translate(bytes.maketrans(
    bytes(range(0x41, 0x5B)) + bytes(range(0xC0, 0xE0)) + bytes([0x80, 0x81, 0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0xA1, 0xA3,
                                                                 0xA5, 0xA8, 0xAA, 0xAF, 0xB2, 0xBD]),
    bytes(range(0x61, 0x7B)) + bytes(range(0xE0, 0x100)) + bytes([0x90, 0x83, 0x9A, 0x9C, 0x9D, 0x9E, 0x9F, 0xA2, 0xBC,
                                                                  0xB4, 0xB8, 0xBA, 0xBF, 0xB3, 0xBE])))


def lower_1251(text):
    """The lower-case code page 1251 bytes of a name, or None when it has no such bytes."""
    try:
        return text.encode("cp1251").translate(LOWER_1251)
    except UnicodeEncodeError:
        return None


def comparable(component):
    """How Windows compares a name: trailing dots and spaces dropped, letter case ignored."""
    return lower_1251(component.rstrip(". ")) or component.rstrip(". ").upper()


def creatable(component):
    """Windows cannot create these."""
    return component.rstrip(". ") != "" and not any(ord(c) < 32 or c in FORBIDDEN_CHARACTERS for c in component)


def find_in(folder, component):
    """The host name of `component` in `folder`: itself when it exists, else the lowest match ignoring case."""
    if not creatable(component):
        return None
    if os.path.lexists(os.path.join(folder, component)):
        return component
    try:
        names = os.listdir(folder)
    except OSError:
        return None
    matches = [name for name in names if comparable(name) == comparable(component)]
    return min(matches, key=lambda name: name.encode("utf-8")) if matches else None


class Target:
    """The target folder, addressed by package names."""

    def __init__(self, root):
        self.root = root

    def locate(self, name, create_folders=False):
        """(host folder, final component as given, host name of the file or None), or None."""
        text = decode_name(name)
        if text is None:
            return None
        components = text.split("\\")
        # A leading backslash and "." components name the target folder itself.
        components = [c for i, c in enumerate(components) if c != "." and not (i == 0 and c == "")] or [""]
        folder = self.root
        for component in components[:-1]:
            found = find_in(folder, component)
            if found is None:
                if not create_folders or not creatable(component):
                    return None
                found = component.rstrip(". ")
                os.mkdir(os.path.join(folder, found))
            folder = os.path.join(folder, found)
            if not os.path.isdir(folder):
                return None
        last = components[-1]
        if not creatable(last):
            return None
        found = find_in(folder, last)
        if found is not None and not os.path.isfile(os.path.join(folder, found)):
            found = None
        return folder, last, found

    def read(self, name):
        """The bytes of file `name`, or None when there is none."""
        place = self.locate(name)
        if place is None or place[2] is None:
            return None
        with open(os.path.join(place[0], place[2]), "rb") as file:
            return file.read()

    def candidates(self, base, size):
        """The old-version candidates of `base` with `size` bytes, in listing order: (host path)."""
        place = self.locate(base)
        if place is None:
            return []
        folder, last, found = place
        stem = lower_1251(last)
        names = []
        for name in os.listdir(folder):
            lowered = lower_1251(name)
            if lowered is None:
                continue  # no code page 1251 name: left out of listings
            is_backup = lowered.startswith(stem + b".") and lowered.endswith(b".old") and len(lowered) >= len(stem) + 5
            if name == found or is_backup:
                names.append((lowered, name))
        names.sort()  # byte by byte on the lower-case forms: a name before the longer names it begins
        paths = [os.path.join(folder, name) for _, name in names]
        return [path for path in paths if os.path.isfile(path) and os.path.getsize(path) == size]

    def next_backup_name(self, folder, last, tag):
        """`last.[TAG-]NNN.old`: the first free name from one above the highest number present, or None."""
        prefix = lower_1251(last + "." + (tag + "-" if tag else ""))
        if prefix is None:
            return None
        taken = set()
        highest = -1
        for name in os.listdir(folder):
            lowered = lower_1251(name)
            if lowered is None:
                continue
            taken.add(lowered)
            if lowered.startswith(prefix) and lowered.endswith(b".old") and len(lowered) == len(prefix) + 7:
                highest = max(highest, number_as_the_platform_reads_it(lowered[len(prefix):len(prefix) + 3]))
        for number in range(max(highest + 1, 0), 1000):
            candidate = "%s.%s%03d.old" % (last, tag + "-" if tag else "", number)
            if lower_1251(candidate) not in taken:
                return candidate
        return None


def number_as_the_platform_reads_it(three):
    """An optional sign, then decimal digits up to the first other character: 005 is 5, 12x 12, abc 0, -07 -7."""
    match = re.match(rb"[+-]?[0-9]*", three)
    digits = match.group(0)
    return int(digits) if digits.strip(b"+-") else 0

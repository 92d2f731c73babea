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


def comparable(component):
    """How Windows compares a name: trailing dots and spaces dropped, letter case ignored."""
    return component.rstrip(". ").upper()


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
        backup = re.compile(re.escape(last.upper()) + r"\..*\.OLD", re.DOTALL)
        names = [name for name in os.listdir(folder) if name == found or backup.fullmatch(name.upper())]
        names.sort(key=lambda name: name.upper())
        paths = [os.path.join(folder, name) for name in names]
        return [path for path in paths if os.path.isfile(path) and os.path.getsize(path) == size]

    def next_backup_name(self, folder, last, tag):
        """`last.[TAG-]NNN.old`, one above the highest number present."""
        prefix = tag + "-" if tag else ""
        pattern = re.compile(re.escape((last + "." + prefix).upper()) + r"([0-9]+)\.OLD", re.DOTALL)
        highest = -1
        for name in os.listdir(folder):
            match = pattern.fullmatch(name.upper())
            if match:
                highest = max(highest, int(match.group(1)))
        return "%s.%s%03d.old" % (last, prefix, highest + 1)

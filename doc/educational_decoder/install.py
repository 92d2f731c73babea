"""The install run, every question answered Yes (as `ztrx apply --yes`).

Pages: doc/install-run.md (old-version search, backups, what stops the run)
and doc/format.md ("What the installer does with a Checked entry", "What the
installer does with alternatives").
"""

import ctypes
import ctypes.util
import os

import deltas
import references
import references64
from entries import CHECKED, Cut, FORM_OF_KIND, Malformed, name_is_refused, read_entry, read_inner_entries
from folder import Target, comparable, creatable, decode_name

EXIT_DONE = 0
EXIT_FAULTS = 1

_xxhash = None


def xxh64(data):
    global _xxhash
    if _xxhash is None:
        _xxhash = ctypes.CDLL(ctypes.util.find_library("xxhash") or "libxxhash.so.0")
        _xxhash.XXH64.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_ulonglong]
        _xxhash.XXH64.restype = ctypes.c_ulonglong
    return _xxhash.XXH64(bytes(data), len(data), 0)


def old_version_checksum(data):
    """0, then for each group of four bytes (the last padded): rotate left by one, XOR the group."""
    checksum = 0
    padded = bytes(data) + bytes(-len(data) % 4)
    for i in range(0, len(padded), 4):
        checksum = ((checksum << 1) | (checksum >> 31)) & 0xFFFFFFFF
        checksum ^= int.from_bytes(padded[i:i + 4], "little")
    return checksum


def checksum_agrees(data, stored):
    """Only the bits the packer fixes: all 32, or the low 8 x (size mod 4)."""
    remainder = len(data) % 4
    mask = 0xFFFFFFFF if remainder == 0 else (1 << (8 * remainder)) - 1
    return (old_version_checksum(data) ^ stored) & mask == 0


class Stop(Exception):
    """The run stops here; the report follows."""


def show(name):
    return decode_name(name) or repr(name)


class InstallRun:
    def __init__(self, content, target_dir, say=print, zero_padding=False):
        self.content = content
        self.zero_padding = zero_padding  # a stored package may end in zero bytes after its last entry
        self.target = Target(target_dir)
        self.say = say
        self.tag = ""
        self.number = 0  # the entry's number in the package, from 1: its temporary file is ~ztrxNNN.tmp
        self.updated = []
        self.problems = []

    # --- the run ---------------------------------------------------------

    def run(self):
        """Entry by entry; a malformed entry stops the run there, after the entries before it."""
        position = 0
        try:
            while position < len(self.content):
                rest = self.content[position:]
                if self.zero_padding and len(rest) < 8 and not any(rest):
                    break  # the padding that signing puts before the certificate table
                try:
                    entry = read_entry(self.content, position, len(self.content), with_inner=False)
                    if name_is_refused(entry.name):
                        raise Stop("Неверный путь. (%s)" % show(entry.name))
                    if entry.kind == CHECKED:
                        read_inner_entries(self.content, entry)
                except Malformed as malformed:
                    raise Stop("Неверный файл обновления. (%s at content offset %d)" % (malformed, position))
                self.number += 1
                self.install(entry, leading=(position == 0))
                position = entry.end
        except Stop as stop:
            self.say("stopped: %s" % stop)
            return EXIT_FAULTS
        return EXIT_FAULTS if self.problems else EXIT_DONE

    def problem(self, entry, why):
        self.problems.append(entry.name)
        self.say("problem: %s: %s" % (show(entry.name), why))

    def damaged(self, entry, why):
        """Invalid data in an entry being installed: listed as a problem, and the run stops."""
        self.problem(entry, "Неверный файл обновления. (%s)" % why)
        raise Stop("invalid update file at %s" % show(entry.name))

    def ask(self, question):
        self.say("question: %s -> Yes" % question)

    def install(self, entry, leading):
        is_version = leading and entry.name == b"VERSION"
        if entry.kind == CHECKED:
            new = self.checked_content(entry)
        else:
            new = self.plain_content(entry)
        if new is None:
            return
        if new is ALREADY_NEW:
            if is_version:
                self.tag = version_tag(self.target.read(entry.name))
            self.say("already new: %s" % show(entry.name))
            return
        if is_version:
            self.tag = version_tag(new)
        self.write(entry, new, in_place=is_version)

    # --- what an entry makes ---------------------------------------------

    def rebuild(self, entry, old, checked=None):
        try:
            decoder = DECODERS[FORM_OF_KIND[entry.kind]]
            new = decoder(old, self.content, entry.data_start, entry.end)
        except (deltas.InvalidDelta, Cut) as invalid:
            self.damaged(entry, "invalid instruction stream: %s" % invalid)
        if checked is not None and len(new) != checked.new_size:
            self.damaged(entry, "the rebuilt file has %d bytes, not NewSize %d" % (len(new), checked.new_size))
        return new

    def read_candidates(self, entry):
        base = entry.base_name
        if name_is_refused(base):
            return []
        for path in self.target.candidates(base, entry.old_size):
            with open(path, "rb") as file:
                yield path, file.read()

    def cannot_find(self, entry, base):
        self.ask("Не могу найти исходный файл (%s) или старую версию для обновления %s. Будет пропущено. Продолжить?"
                 % (show(base), show(entry.name)))
        self.problem(entry, "no old version found")

    def plain_content(self, entry):
        data = self.content[entry.data_start:entry.end]
        if entry.data_is_the_file:
            return data
        chosen = None
        for path, old in self.read_candidates(entry):
            if chosen is None or checksum_agrees(old, entry.old_checksum) or \
                    not checksum_agrees(chosen[1], entry.old_checksum):
                chosen = (path, old)
        if chosen is None:
            self.cannot_find(entry, entry.base_name)
            return None
        self.say("old version of %s: %s" % (show(entry.name), chosen[0]))
        return self.rebuild(entry, chosen[1])

    def matches(self, checked, data):
        return len(data) == checked.new_size and xxh64(data) == checked.new_hash

    def checked_content(self, checked):
        present = self.target.read(checked.name)
        if present is not None and self.matches(checked, present):
            return ALREADY_NEW
        several = len(checked.inner) > 1
        for inner in checked.inner:
            if inner.data_is_the_file:
                data = self.content[inner.data_start:inner.end]
                if not self.matches(checked, data):
                    self.damaged(checked, "the file's bytes do not match NewSize and NewHash")
                return data
            for path, old in self.read_candidates(inner):
                if several and not checksum_agrees(old, inner.old_checksum):
                    continue
                new = self.rebuild(inner, old, checked)
                if self.matches(checked, new):
                    self.say("old version of %s: %s" % (show(checked.name), path))
                    return new
                if several:
                    break  # an alternative rebuilds only its first agreeing candidate
        self.cannot_find(checked, checked.inner[0].base_name)
        return None

    # --- writing ---------------------------------------------------------

    def write(self, entry, new, in_place):
        """An identical file stays; any other becomes the next backup (or, agreed, is replaced)."""
        place = self.target.locate(entry.name, create_folders=True)
        if place is not None and place[2] is None and os.path.lexists(os.path.join(place[0], place[1].rstrip(". "))):
            place = None  # a folder of that name
        if place is not None and comparable(place[1]) == comparable("~ztrx%03d.tmp" % self.number):
            place = None  # the entry's own temporary name: the new version cannot be moved onto it
        if place is None:
            self.ask("Не могу создать новую версию %s! Файл будет пропущен. Продолжить?" % show(entry.name))
            self.problem(entry, "the file cannot be created")
            return
        folder, last, found = place
        destination = os.path.join(folder, last.rstrip(". "))
        if found is not None:
            path = os.path.join(folder, found)
            with open(path, "rb") as file:
                if file.read() == new:
                    self.say("unchanged: %s" % show(entry.name))
                    return
            backup = None
            if not in_place and self.tag is not None:
                backup = self.target.next_backup_name(folder, last, self.tag)
                if backup is None or not backup_name_allowed(self.tag, backup):
                    backup = None
            if backup is not None:
                os.rename(path, os.path.join(folder, backup))
                self.say("backup: %s -> %s" % (show(entry.name), backup))
            else:
                if not in_place:
                    self.ask("Не могу создать резервную копию %s. Резервирование не будет выполнено. Продолжить?"
                             % show(entry.name))
                destination = path  # replaced where it stands, under its own spelling
        with open(destination, "wb") as file:
            file.write(new)
        self.updated.append(entry.name)
        self.say("updated: %s (%d bytes)" % (show(entry.name), len(new)))


ALREADY_NEW = object()
DECODERS = {
    "copy-insert": deltas.apply_copy_insert,
    "approximate": deltas.apply_approximate,
    "reference-aware": references.apply_reference_aware,
    "reference-aware-64": references64.apply_reference_aware64,
}


def version_tag(data):
    """The leading VERSION file's bytes as they are; None when they have no code page 1251 text."""
    return decode_name(bytes(data if data is not None else b""))


def backup_name_allowed(tag, backup):
    """A tag holding \\, /, :, .. or a control character, or a name Windows cannot create, gives no backup."""
    if any(c in tag for c in "\\/:") or ".." in tag or any(ord(c) < 32 for c in tag):
        return False
    return creatable(backup)

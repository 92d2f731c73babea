"""The entries of the content, their headers and the path rule.

Page: doc/format.md, "The layout", "Entry kinds", "The Checked entry, byte by
byte" and "Several old versions in one package".
"""

import struct
from dataclasses import dataclass, field

WHOLE_FILE = 0x21
DELTA_FROM_SAME = 0x3D
DELTA_FROM_OTHER = 0x3C
APPROX_FROM_SAME = 0x3A
APPROX_FROM_OTHER = 0x3B
REF_FROM_SAME = 0x28
REF_FROM_OTHER = 0x29
REF64_FROM_SAME = 0x5B
REF64_FROM_OTHER = 0x5D
CHECKED = 0x23

KIND_NAMES = {
    WHOLE_FILE: "WholeFile", DELTA_FROM_SAME: "DeltaFromSame", DELTA_FROM_OTHER: "DeltaFromOther",
    APPROX_FROM_SAME: "ApproxFromSame", APPROX_FROM_OTHER: "ApproxFromOther",
    REF_FROM_SAME: "RefFromSame", REF_FROM_OTHER: "RefFromOther",
    REF64_FROM_SAME: "Ref64FromSame", REF64_FROM_OTHER: "Ref64FromOther", CHECKED: "Checked",
}
FROM_OTHER_KINDS = {DELTA_FROM_OTHER, APPROX_FROM_OTHER, REF_FROM_OTHER, REF64_FROM_OTHER}
DELTA_KINDS = {DELTA_FROM_SAME, DELTA_FROM_OTHER, APPROX_FROM_SAME, APPROX_FROM_OTHER, REF_FROM_SAME, REF_FROM_OTHER,
               REF64_FROM_SAME, REF64_FROM_OTHER}
FORM_OF_KIND = {
    DELTA_FROM_SAME: "copy-insert", DELTA_FROM_OTHER: "copy-insert",
    APPROX_FROM_SAME: "approximate", APPROX_FROM_OTHER: "approximate",
    REF_FROM_SAME: "reference-aware", REF_FROM_OTHER: "reference-aware",
    REF64_FROM_SAME: "reference-aware-64", REF64_FROM_OTHER: "reference-aware-64",
}


class Malformed(Exception):
    """An entry the installer refuses with "Неверный файл обновления."."""


class Cut(Exception):
    """A number or field runs past the end of what holds it."""


def read_varuint(data, position, end):
    """A VarUInt: 7 bits a byte, lowest first; at most five bytes and 32 bits."""
    value = 0
    for index in range(5):
        if position >= end:
            raise Cut("a VarUInt is cut off")
        byte = data[position]
        position += 1
        value |= (byte & 0x7F) << (7 * index)
        if byte & 0x80 == 0:
            if value >= 2**32:
                raise Cut("a VarUInt holds more than 32 bits")
            return value, position
    raise Cut("a VarUInt is longer than five bytes")


@dataclass
class Entry:
    start: int
    end: int
    kind: int
    name: bytes
    old_name: bytes = b""
    old_size: int = 0
    old_checksum: int = 0
    new_size: int = 0
    new_hash: int = 0
    data_start: int = 0
    inner: list = field(default_factory=list)

    @property
    def base_name(self):
        return self.old_name if self.kind in FROM_OTHER_KINDS else self.name

    @property
    def data_is_the_file(self):
        """A WholeFile, or a delta kind whose base name is empty: its data is the file as it is."""
        return self.kind == WHOLE_FILE or (self.kind in DELTA_KINDS and self.base_name == b"")


def read_name(data, position, end):
    terminator = data.find(b"\0", position, end)
    if terminator < 0:
        raise Malformed("a name is not ended by 0x00 inside its entry")
    return bytes(data[position:terminator]), terminator + 1


def read_entry(content, start, limit, with_inner=True):
    """The entry at `start`, which must end at or before `limit`; a Checked entry's inner
    entries are read too unless `with_inner` is False (then read_inner_entries reads them)."""
    if start + 5 > limit:
        raise Malformed("an entry header is cut off")
    length = struct.unpack_from("<I", content, start)[0]
    if length < 5 or length > limit - start:
        raise Malformed("EntryLength %d is under 5 or runs past its container" % length)
    end = start + length
    kind = content[start + 4]
    if kind not in KIND_NAMES:
        raise Malformed("unknown entry kind 0x%02X" % kind)
    name, position = read_name(content, start + 5, end)
    entry = Entry(start=start, end=end, kind=kind, name=name)
    try:
        if kind in FROM_OTHER_KINDS:
            entry.old_name, position = read_name(content, position, end)
        if kind in DELTA_KINDS:
            entry.old_size, position = read_varuint(content, position, end)
            if position + 4 > end:
                raise Cut("OldVersionChecksum is cut off")
            entry.old_checksum = struct.unpack_from("<I", content, position)[0]
            position += 4
        if kind == CHECKED:
            if position + 12 > end:
                raise Cut("NewSize or NewHash is cut off")
            entry.new_size, entry.new_hash = struct.unpack_from("<IQ", content, position)
            position += 12
    except Cut as cut:
        raise Malformed(str(cut))
    entry.data_start = position
    if kind == CHECKED and with_inner:
        read_inner_entries(content, entry)
    return entry


def read_inner_entries(content, checked):
    position = checked.data_start
    if position == checked.end:
        raise Malformed("a Checked entry holds no inner entry")
    while position < checked.end:
        inner = read_entry(content, position, checked.end)
        if inner.kind == CHECKED:
            raise Malformed("a Checked entry inside a Checked entry")
        if inner.name != checked.name:
            raise Malformed("an inner entry names another file")
        checked.inner.append(inner)
        position = inner.end


# --- The path rule ---------------------------------------------------------

DEVICE_NAMES = {"CON", "PRN", "AUX", "NUL"} | {"COM%d" % i for i in range(1, 10)} | {"LPT%d" % i for i in range(1, 10)}


def name_is_refused(name):
    """A name holding .., :, two backslashes or /, or a device name component."""
    if b".." in name or b":" in name or b"\\\\" in name or b"/" in name:
        return True
    for component in name.split(b"\\"):
        stem = component.split(b".")[0].rstrip(b" ").upper()
        if stem.decode("ascii", "replace") in DEVICE_NAMES:
            return True
    return False

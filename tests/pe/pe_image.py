"""A small reader of Windows program images (PE32 and PE32+), enough for the
release checks: the headers, the section table, the data directories, the base
relocation blocks and the resource tree. Every read is bounds-checked; a
damaged image raises PeError with the reason."""

import struct

IMAGE_FILE_RELOCS_STRIPPED = 0x0001
DYNAMIC_BASE = 0x0040
FORCE_INTEGRITY = 0x0080
NX_COMPAT = 0x0100
NO_SEH = 0x0400
DIRECTORY_IMPORT = 1
DIRECTORY_RESOURCE = 2
DIRECTORY_BASE_RELOCATION = 5
RT_MANIFEST = 24


class PeError(Exception):
    """The file is not a readable PE image; the message says where it broke."""


class Section:
    """One section header: name, virtual address and size, raw data place and size."""

    def __init__(self, name, virtual_size, virtual_address, raw_size, raw_pointer, characteristics):
        self.name = name
        self.virtual_size = virtual_size
        self.virtual_address = virtual_address
        self.raw_size = raw_size
        self.raw_pointer = raw_pointer
        self.characteristics = characteristics

    def contains_rva(self, rva):
        return self.virtual_address <= rva < self.virtual_address + max(self.virtual_size, self.raw_size)


class PeImage:
    """The parsed headers of one image held in memory as bytes."""

    def __init__(self, data):
        self.data = data
        if self._u16(0) != 0x5A4D:
            raise PeError("no MZ signature")
        self.pe_offset = self._u32(0x3C)
        if self._bytes(self.pe_offset, 4) != b"PE\0\0":
            raise PeError("no PE signature at 0x%X" % self.pe_offset)
        coff = self.pe_offset + 4
        self.machine = self._u16(coff)
        section_count = self._u16(coff + 2)
        optional_size = self._u16(coff + 16)
        self.file_characteristics = self._u16(coff + 18)
        self.optional_offset = coff + 20
        self.magic = self._u16(self.optional_offset)
        if self.magic == 0x10B:
            directory_count_at, directories_at = 92, 96
        elif self.magic == 0x20B:
            directory_count_at, directories_at = 108, 112
        else:
            raise PeError("unknown optional header magic 0x%X" % self.magic)
        self.dll_characteristics = self._u16(self.optional_offset + 70)
        directory_count = self._u32(self.optional_offset + directory_count_at)
        if directories_at + 8 * directory_count > optional_size:
            raise PeError("data directories run past the optional header")
        self.directories = [
            (self._u32(self.optional_offset + directories_at + 8 * i),
             self._u32(self.optional_offset + directories_at + 8 * i + 4))
            for i in range(directory_count)]
        table = self.optional_offset + optional_size
        self.sections = []
        for i in range(section_count):
            at = table + 40 * i
            name = self._bytes(at, 8).rstrip(b"\0").decode("latin-1")
            virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from("<IIII", self.data, at + 8)
            self.sections.append(Section(name, virtual_size, virtual_address, raw_size, raw_pointer,
                                         self._u32(at + 36)))

    # ---- raw reads
    def _bytes(self, offset, size):
        if offset < 0 or size < 0 or offset + size > len(self.data):
            raise PeError("read of %d bytes at 0x%X outside the file (%d bytes)" % (size, offset, len(self.data)))
        return self.data[offset:offset + size]

    def _u16(self, offset):
        return struct.unpack("<H", self._bytes(offset, 2))[0]

    def _u32(self, offset):
        return struct.unpack("<I", self._bytes(offset, 4))[0]

    def section_of_rva(self, rva):
        """The section holding `rva`, or None."""
        return next((s for s in self.sections if s.contains_rva(rva)), None)

    def read_rva(self, rva, size):
        """`size` bytes of the file at virtual address `rva`; PeError when they are not in one section's raw data."""
        section = self.section_of_rva(rva)
        if section is None:
            raise PeError("address 0x%X lies in no section" % rva)
        start = rva - section.virtual_address
        if start + size > section.raw_size:
            raise PeError("0x%X bytes at 0x%X run past the raw data of %s" % (size, rva, section.name))
        return self._bytes(section.raw_pointer + start, size)

    def directory(self, index):
        """(rva, size) of data directory `index`; (0, 0) when the header has fewer."""
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def largest_section_end(self):
        """The largest PointerToRawData + SizeOfRawData over the section table: where the image's own bytes end."""
        return max((s.raw_pointer + s.raw_size for s in self.sections), default=0)

    def read_string_rva(self, rva, limit=256):
        """The zero-terminated byte string at virtual address `rva` (at most `limit` bytes)."""
        text = b""
        while len(text) < limit:
            byte = self.read_rva(rva + len(text), 1)
            if byte == b"\0":
                return text
            text += byte
        raise PeError("string at 0x%X longer than %d bytes" % (rva, limit))

    def imported_dlls(self):
        """Names of the DLLs the import directory names, in its order."""
        rva, size = self.directory(DIRECTORY_IMPORT)
        names = []
        if rva == 0 or size == 0:
            return names
        for at in range(rva, rva + 20 * 1024, 20):
            descriptor = struct.unpack("<IIIII", self.read_rva(at, 20))
            if descriptor == (0, 0, 0, 0, 0):
                return names
            names.append(self.read_string_rva(descriptor[3]).decode("latin-1"))
        raise PeError("import directory without an end")

    def relocation_blocks(self):
        """[(page_rva, [(type, offset), ...])] of the base relocation table; [] when there is none."""
        rva, size = self.directory(DIRECTORY_BASE_RELOCATION)
        if rva == 0 or size == 0:
            return []
        table = self.read_rva(rva, size)
        blocks, at = [], 0
        while at + 8 <= size:
            page, block_size = struct.unpack_from("<II", table, at)
            if block_size < 8 or block_size % 2 or at + block_size > size:
                raise PeError("relocation block at +0x%X has the bad size %d" % (at, block_size))
            entries = [(word >> 12, word & 0xFFF)
                       for word in struct.unpack_from("<%dH" % ((block_size - 8) // 2), table, at + 8)]
            blocks.append((page, entries))
            at += block_size
        if at != size:
            raise PeError("%d stray bytes after the last relocation block" % (size - at))
        return blocks

    def resources(self):
        """{(type, name, language): bytes} of the resource tree; ids as ints, names as strings."""
        rva, size = self.directory(DIRECTORY_RESOURCE)
        if rva == 0 or size == 0:
            return {}
        found = {}

        def walk(offset, path, depth):
            if depth > 3:
                raise PeError("resource tree deeper than type, name and language")
            header = self.read_rva(rva + offset, 16)
            named, numbered = struct.unpack_from("<HH", header, 12)
            for i in range(named + numbered):
                key, target = struct.unpack("<II", self.read_rva(rva + offset + 16 + 8 * i, 8))
                if key & 0x80000000:
                    length = struct.unpack("<H", self.read_rva(rva + (key & 0x7FFFFFFF), 2))[0]
                    key = self.read_rva(rva + (key & 0x7FFFFFFF) + 2, 2 * length).decode("utf-16-le")
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, path + (key,), depth + 1)
                else:
                    if depth != 2:
                        raise PeError("resource data entry at depth %d" % depth)
                    data_rva, data_size = struct.unpack("<II", self.read_rva(rva + target, 8))
                    found[path + (key,)] = self.read_rva(data_rva, data_size)

        walk(0, (), 0)
        return found


def read_image(path):
    """The PeImage of the file at `path`."""
    with open(path, "rb") as file:
        return PeImage(file.read())

"""The reference-aware form: an approximate form whose copies re-point the old
image's references to where their targets now lie.

Page: doc/format.md, "Reference-aware deltas for PE images" ("Its EntryData,
byte by byte" and "What the decoder does").
"""

import bisect
import re
import struct
from dataclasses import dataclass

import deltas

LARGEST_SECTION_COUNT = 96
PREDICTED_RELOCATIONS_FLAG = 0x80
MASK32 = 0xFFFFFFFF
EXECUTABLE = 0x00000020 | 0x20000000  # IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE
HIGHLOW = 3
BRANCH = re.compile(rb"[\xE8\xE9]|\x0F[\x80-\x8F]")  # call, jmp, jcc with a rel32


@dataclass
class Section:
    virtual_address: int
    virtual_size: int
    pointer_to_raw_data: int
    size_of_raw_data: int
    characteristics: int = 0

    @property
    def raw_size(self):
        """Bytes of raw data that count: uninitialised data has no file offset."""
        if self.virtual_size == 0:
            return self.size_of_raw_data
        return min(self.size_of_raw_data, self.virtual_size)

    @property
    def memory_size(self):
        return max(self.virtual_size, self.size_of_raw_data)


@dataclass
class Layout:
    image_base: int
    size_of_headers: int
    sections: list

    def rva_to_offset(self, rva):
        """The first section whose raw size holds the RVA; failing one, the headers map one to one."""
        for section in self.sections:
            if section.virtual_address <= rva < section.virtual_address + section.raw_size:
                offset = section.pointer_to_raw_data + rva - section.virtual_address
                return offset if offset <= MASK32 else None
        return rva if rva < self.size_of_headers else None

    def offset_to_rva(self, offset):
        """The first section whose SizeOfRawData (all of it) holds the offset; failing one, the headers."""
        for section in self.sections:
            if section.pointer_to_raw_data <= offset < section.pointer_to_raw_data + section.size_of_raw_data:
                return (section.virtual_address + offset - section.pointer_to_raw_data) & MASK32
        return offset if offset < self.size_of_headers else None

    def section_index_of_rva(self, rva):
        """The first section whose memory, [VirtualAddress, + max(VirtualSize, SizeOfRawData)), holds the RVA."""
        for index, section in enumerate(self.sections):
            if section.virtual_address <= rva < section.virtual_address + section.memory_size:
                return index
        return None


class BadLayout(deltas.InvalidDelta):
    pass


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


# --- The new layout, from the entry ----------------------------------------

def read_new_layout(data, position, end, old_size):
    def take(count):
        nonlocal position
        if position + count > end:
            raise BadLayout("the new image's layout is cut off")
        taken = data[position:position + count]
        position += count
        return taken

    image_base, size_of_headers = struct.unpack("<II", take(8))
    count_byte = take(1)[0]
    count = count_byte & 0x7F
    if count > LARGEST_SECTION_COUNT:
        raise BadLayout("more than 96 sections")
    sections = [Section(*struct.unpack("<IIII", take(16))) for _ in range(count)]
    predicted_size = 0
    if count_byte & PREDICTED_RELOCATIONS_FLAG:
        predicted_size = struct.unpack("<I", take(4))[0]
        if predicted_size > old_size:
            raise BadLayout("PredictedRelocationsSize is larger than OldSize")
    return Layout(image_base, size_of_headers, sections), predicted_size, position


# --- The old image and its references --------------------------------------

def read_old_layout(old):
    """The old version's layout, or None when it is no PE32 x86 image."""
    if len(old) < 0x40 or old[:2] != b"MZ":
        return None
    pe = u32(old, 0x3C)
    if pe + 24 > len(old) or old[pe:pe + 4] != b"PE\0\0":
        return None
    machine, section_count = struct.unpack_from("<HH", old, pe + 4)
    optional_size = struct.unpack_from("<H", old, pe + 20)[0]
    optional = pe + 24
    if machine != 0x14C or section_count > LARGEST_SECTION_COUNT or optional_size < 96:
        return None
    if optional + optional_size > len(old) or struct.unpack_from("<H", old, optional)[0] != 0x10B:
        return None
    table = optional + optional_size
    if table + 40 * section_count > len(old):
        return None
    image_base = u32(old, optional + 28)
    size_of_headers = u32(old, optional + 60)
    sections = []
    for i in range(section_count):
        s = table + 40 * i
        virtual_size, virtual_address, size_of_raw_data, pointer_to_raw_data = struct.unpack_from("<IIII", old, s + 8)
        characteristics = u32(old, s + 36)
        sections.append(Section(virtual_address, virtual_size, pointer_to_raw_data, size_of_raw_data, characteristics))
    relocations = None
    directory_count = u32(old, optional + 92)
    if directory_count > 5 and optional_size >= 136 + 8:
        relocations = struct.unpack_from("<II", old, optional + 136)
        if 0 in relocations:
            relocations = None
    return Layout(image_base, size_of_headers, sections), relocations


@dataclass
class Reference:
    offset: int          # of the field in the old file
    target_rva: int      # old target RVA
    kind: str            # "absolute" (ImageBase + RVA), "rva", or "relative" (to the instruction's end)
    width: int = 4       # bytes of the field
    tail: int = 0        # bytes of the instruction after the field (relative kinds)
    end: bool = False    # the target is an end, just past the last byte it covers


def find_references(old):
    parsed = read_old_layout(old)
    if parsed is None:
        return None, []
    layout, relocations = parsed
    absolute = relocated_fields(old, layout, relocations)
    references = [Reference(offset, (u32(old, offset) - layout.image_base) & MASK32, "absolute")
                  for offset in absolute]
    references += rel32_references(old, layout, absolute)
    references.sort(key=lambda reference: reference.offset)
    return layout, references


def relocated_fields(old, layout, relocations):
    """File offsets of the HIGHLOW fields the base-relocation table lists, first of overlapping ones."""
    if relocations is None:
        return []
    table_rva, table_size = relocations
    table = layout.rva_to_offset(table_rva)
    if table is None or table_size == 0:
        return []
    table_end = min(table + table_size, len(old))
    fields = []
    position = table
    while position + 8 <= table_end:
        page, block_size = struct.unpack_from("<II", old, position)
        if block_size < 8 or position + block_size > table_end:
            break
        for entry_at in range(position + 8, position + block_size - 1, 2):
            entry = struct.unpack_from("<H", old, entry_at)[0]
            if entry >> 12 != HIGHLOW:
                continue
            rva = page + (entry & 0xFFF)
            if rva + 4 > MASK32:
                continue
            offset = layout.rva_to_offset(rva)
            last = layout.rva_to_offset(rva + 3)
            # Both ends of the field must lie in the file, three bytes apart.
            if offset is None or last != offset + 3 or last >= len(old):
                continue
            fields.append(offset)
        position += block_size
    kept = []
    for offset in sorted(set(fields)):
        if kept and offset < kept[-1] + 4:
            continue
        kept.append(offset)
    return kept


def rel32_references(old, layout, relocated):
    def executable(rva):
        for section in layout.sections:
            if section.characteristics & EXECUTABLE and \
                    section.virtual_address <= rva < section.virtual_address + section.memory_size:
                return True
        return False

    def overlaps_relocated(start, end):
        i = bisect.bisect_right(relocated, start) - 1
        for field_start in relocated[max(i, 0):i + 3]:
            if field_start < end and start < field_start + 4:
                return True
        return False

    found = []
    scanned_to = 0  # where the scan before ended: bytes that sections share are scanned once
    for section in sorted((s for s in layout.sections if s.characteristics & EXECUTABLE),
                          key=lambda s: s.pointer_to_raw_data):
        start = max(section.pointer_to_raw_data, scanned_to)
        end = min(section.pointer_to_raw_data + section.raw_size, len(old))
        if start >= end:
            continue
        scanned_to = end
        # Byte by byte, the scan stops only at E8, E9 and 0F 80..8F: search for those.
        match = BRANCH.search(old, start, end)
        while match:
            position = match.start()
            operand = match.end()
            if operand + 4 <= end:
                rva_after = operand - section.pointer_to_raw_data + section.virtual_address + 4
                target = (rva_after + u32(old, operand)) & MASK32
                if executable(target) and not overlaps_relocated(position, operand + 4):
                    found.append(Reference(operand, target, "relative"))
                    match = BRANCH.search(old, operand + 4, end)
                    continue
            match = BRANCH.search(old, position + 1, end)
    return found


# --- The equivalences ------------------------------------------------------

@dataclass
class Piece:
    """Old bytes [old, old + length) that lie at new offset `new` onward."""
    old: int
    new: int
    length: int

    @property
    def old_end(self):
        return self.old + self.length


def equivalences(copies, old_size):
    """Copies joined where they continue one another; each old byte to the copy that starts first."""
    joined = []
    for new, old, length in copies:
        if length == 0 or old + length > old_size:
            continue
        last = joined[-1] if joined else None
        if last and last.new + last.length == new and last.old + last.length == old:
            last.length += length
        else:
            joined.append(Piece(old, new, length))
    order = sorted(range(len(joined)), key=lambda i: (joined[i].old, -joined[i].length, joined[i].new))
    pieces = []
    covered = 0
    for i in order:
        piece = joined[i]
        start = max(piece.old, covered)
        if start < piece.old_end:
            pieces.append(Piece(start, piece.new + start - piece.old, piece.old_end - start))
            covered = piece.old_end
    return pieces


def new_offset_of(pieces, starts, old_offset):
    """The new offset of an old offset through the equivalences, or None when there are none."""
    if not pieces:
        return None
    i = bisect.bisect_right(starts, old_offset) - 1
    if i >= 0 and old_offset < pieces[i].old_end:
        return pieces[i].new + old_offset - pieces[i].old
    before = pieces[i] if i >= 0 else None
    after = pieces[i + 1] if i + 1 < len(pieces) else None
    if after is None or (before is not None and old_offset - before.old_end < after.old - old_offset):
        chosen = before
    else:
        chosen = after
    return chosen.new + old_offset - chosen.old


# --- The predicted base-relocation table -----------------------------------

def predicted_relocation_table(references, pieces, new_layout, size, width=4, entry_type=HIGHLOW):
    """Blocks of the new RVAs of the absolute fields, one per 4 KiB page, cut or filled to `size`."""
    starts = [piece.old for piece in pieces]
    rvas = set()
    for reference in references:
        if reference.kind != "absolute" or reference.width != width:
            continue
        i = bisect.bisect_right(starts, reference.offset) - 1
        if i < 0 or reference.offset + width > pieces[i].old_end:
            continue
        rva = new_layout.offset_to_rva(pieces[i].new + reference.offset - pieces[i].old)
        if rva is not None:
            rvas.add(rva)
    table = bytearray()
    by_page = {}
    for rva in sorted(rvas):
        by_page.setdefault(rva & ~0xFFF, []).append(rva)
    for page in sorted(by_page):
        entries = [(entry_type << 12) | (rva & 0xFFF) for rva in by_page[page]]
        if len(entries) % 2:
            entries.append(0)
        table += struct.pack("<II", page, 8 + 2 * len(entries))
        table += struct.pack("<%dH" % len(entries), *entries)
    return cut_or_fill(table, size)


def cut_or_fill(table, size):
    return bytes(table[:size]) + bytes(max(0, size - len(table)))


# --- The decoder -----------------------------------------------------------

def apply_reference_aware(old, data, start, end):
    new_layout, predicted_size, position = read_new_layout(data, start, end, len(old))
    old_layout, old_references = find_references(old)

    def tables(pieces, new_target_rva):
        if not predicted_size:
            return b""
        return predicted_relocation_table(old_references, pieces, new_layout, predicted_size)

    return apply_with_references(old, data, position, end, new_layout, predicted_size, old_layout, old_references,
                                 tables)


def first_walk_copies(data, position, end, source_size):
    """Step 2: where each copy lands, (new offset, old offset, length); none when the stream breaks."""
    copies = []
    try:
        sections = deltas.Sections(data, position, end)

        def note(new_offset, old_offset, length, exact):
            if old_offset is None:
                sections.take_literals(length)
            else:
                copies.append((new_offset, old_offset, length))
                if not exact:
                    sections.add_differences(None, new_offset, length)

        deltas.walk_approximate(source_size, sections, note)
    except (deltas.InvalidDelta, deltas.Cut):
        return []  # the second walk fails at the same place
    return copies


def apply_with_references(old, data, position, end, new_layout, tables_size, old_layout, old_references, tables):
    """Steps 2 to 6, for either width: `tables(pieces, new_target_rva)` makes the predicted tables."""
    old_size = len(old)
    pieces = equivalences(first_walk_copies(data, position, end, old_size + tables_size), old_size)
    starts = [piece.old for piece in pieces]
    reference_starts = [reference.offset for reference in old_references]

    def new_target_rva(target_rva, end=False):
        """Step 5: the old target's new RVA, or None when the field keeps its old bytes. An end moves
        with the byte before it."""
        if end:
            last = new_target_rva((target_rva - 1) & MASK32)
            return None if last is None else (last + 1) & MASK32
        offset = old_layout.rva_to_offset(target_rva)
        new_offset = new_offset_of(pieces, starts, offset) if offset is not None else None
        if new_offset is None:
            index = old_layout.section_index_of_rva(target_rva)
            if index is None or index >= len(new_layout.sections):
                return None
            return (target_rva - old_layout.sections[index].virtual_address
                    + new_layout.sections[index].virtual_address) & MASK32
        if new_offset < 0:
            return None
        return new_layout.offset_to_rva(new_offset)

    def predict(new, new_offset, old_offset, length):
        if old_offset >= old_size:
            return
        i = bisect.bisect_left(reference_starts, old_offset)
        while i < len(old_references) and old_references[i].offset + old_references[i].width <= old_offset + length:
            reference = old_references[i]
            i += 1
            target = new_target_rva(reference.target_rva, reference.end)
            if target is None:
                continue
            field = new_offset + reference.offset - old_offset
            if reference.kind == "absolute":
                value = new_layout.image_base + target
            elif reference.kind == "rva":
                value = target
            else:
                field_rva = new_layout.offset_to_rva(field)
                if field_rva is None:
                    continue
                value = target - (field_rva + reference.width + reference.tail)
            new[field:field + reference.width] = (value % (1 << 8 * reference.width)).to_bytes(reference.width,
                                                                                               "little")

    source = bytes(old) + tables(pieces, new_target_rva)
    # Steps 5 and 6: the second walk, predictions before differences.
    return deltas.apply_approximate(source, data, position, end, predict)

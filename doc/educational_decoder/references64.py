"""The reference-aware form for 64-bit images (PE32+ x86-64): the old image's
DIR64 relocations, exception records and code references (found by
instruction lengths), and the predicted relocation and exception tables.
Steps 2, 3, 5 and 6 are those of the 32-bit form (references.py).

Page: doc/format.md, "Reference-aware deltas for 64-bit PE images".
"""

import bisect
import struct

import references
from references import BadLayout, Layout, Reference, Section, cut_or_fill

DIR64 = 10
TABLE_RELOCATIONS = 0x01
TABLE_EXCEPTIONS = 0x02
LONGEST_INSTRUCTION = 15
MASK32 = 0xFFFFFFFF


# --- The new layout --------------------------------------------------------

def read_new_layout(data, position, end, old_size):
    def take(count):
        nonlocal position
        if position + count > end:
            raise BadLayout("the new image's layout is cut off")
        taken = data[position:position + count]
        position += count
        return taken

    image_base, size_of_headers, tables, count = struct.unpack("<QIBB", take(14))
    if tables & ~(TABLE_RELOCATIONS | TABLE_EXCEPTIONS):
        raise BadLayout("unknown bits in Tables")
    if count > references.LARGEST_SECTION_COUNT:
        raise BadLayout("more than 96 sections")
    sections = [Section(*struct.unpack("<IIII", take(16))) for _ in range(count)]
    sizes = []
    for bit in (TABLE_RELOCATIONS, TABLE_EXCEPTIONS):
        size = struct.unpack("<I", take(4))[0] if tables & bit else 0
        if size > old_size:
            raise BadLayout("a predicted table is larger than OldSize")
        sizes.append(size)
    return Layout(image_base, size_of_headers, sections), sizes, position


# --- The old image ---------------------------------------------------------

def read_old_image(old):
    """(layout, directories {index: (rva, size)}), or None when it is no PE32+ x86-64 image."""
    if len(old) < 0x40 or old[:2] != b"MZ":
        return None
    pe = struct.unpack_from("<I", old, 0x3C)[0]
    if pe + 24 > len(old) or old[pe:pe + 4] != b"PE\0\0":
        return None
    machine, section_count = struct.unpack_from("<HH", old, pe + 4)
    optional_size = struct.unpack_from("<H", old, pe + 20)[0]
    o = pe + 24
    if machine != 0x8664 or section_count > references.LARGEST_SECTION_COUNT or optional_size < 112:
        return None
    if o + optional_size > len(old) or struct.unpack_from("<H", old, o)[0] != 0x20B:
        return None
    table = o + optional_size
    if table + 40 * section_count > len(old):
        return None
    image_base = struct.unpack_from("<Q", old, o + 24)[0]
    size_of_headers = struct.unpack_from("<I", old, o + 60)[0]
    directory_count = struct.unpack_from("<I", old, o + 108)[0]
    directories = {}
    for index in (3, 5):
        at = o + 112 + 8 * index
        if directory_count > index and at + 8 <= o + optional_size:
            directories[index] = struct.unpack_from("<II", old, at)
    sections = []
    for i in range(section_count):
        s = table + 40 * i
        virtual_size, virtual_address, size_of_raw_data, pointer_to_raw_data = struct.unpack_from("<IIII", old, s + 8)
        characteristics = struct.unpack_from("<I", old, s + 36)[0]
        sections.append(Section(virtual_address, virtual_size, pointer_to_raw_data, size_of_raw_data, characteristics))
    return Layout(image_base, size_of_headers, sections), directories


def mapped_offset(layout, old, rva, width):
    """The file offset of `width` bytes at `rva` inside one section's mapped raw data and the file, or None."""
    for section in layout.sections:
        if section.virtual_address <= rva and rva + width <= section.virtual_address + section.raw_size:
            offset = rva - section.virtual_address + section.pointer_to_raw_data
            return offset if offset + width <= len(old) else None
    return None


def memory_holds(section, rva):
    return section.virtual_address <= rva < section.virtual_address + section.memory_size


# --- Its references --------------------------------------------------------

def dir64_references(old, layout, directory):
    if directory is None:
        return []
    table_rva, table_size = directory
    table = layout.rva_to_offset(table_rva)
    if table is None or table_size == 0:
        return []
    table_end = min(table + table_size, len(old))
    found = []
    position = table
    while position + 8 <= table_end:
        page, block_size = struct.unpack_from("<II", old, position)
        if block_size < 8 or position + block_size > table_end:
            break
        for entry_at in range(position + 8, position + block_size - 1, 2):
            entry = struct.unpack_from("<H", old, entry_at)[0]
            if entry >> 12 != DIR64:
                continue
            offset = mapped_offset(layout, old, page + (entry & 0xFFF), 8)
            if offset is None:
                continue
            value = struct.unpack_from("<Q", old, offset)[0]
            target = value - layout.image_base
            if 0 <= target < 2**32:
                found.append(Reference(offset, target, "absolute", 8))
        position += block_size
    return found


def exception_records(old, layout, directory):
    """(file offset, [BeginAddress, EndAddress, UnwindInfoAddress]) of each record taken."""
    if directory is None:
        return []
    rva, size = directory
    records = []
    for i in range(min(size, len(old)) // 12):
        offset = mapped_offset(layout, old, rva + 12 * i, 12)
        if offset is not None:
            records.append((offset, list(struct.unpack_from("<III", old, offset))))
    return records


def code_references(old, layout):
    executable = [s for s in layout.sections if s.characteristics & references.EXECUTABLE]
    found = []
    swept_end = None
    for section in sorted(executable, key=lambda s: s.pointer_to_raw_data):
        start = section.pointer_to_raw_data
        end = min(start + section.raw_size, len(old))
        if swept_end is not None and start < swept_end:
            start = swept_end
        if start >= end:
            continue
        swept_end = end if swept_end is None else max(swept_end, end)
        position = start
        while position < end:
            instruction = instruction_at(old, position, end)
            if instruction is None:
                position += 1
                continue
            length, kind, field = instruction
            if kind is not None:
                instruction_end_rva = position + length - section.pointer_to_raw_data + section.virtual_address
                operand = struct.unpack_from("<i", old, field)[0]
                target = (instruction_end_rva + operand) & MASK32
                if kind == "rel32":
                    taken = any(memory_holds(s, target) for s in executable)
                else:  # code takes the image's own base (RVA 0) as the base of its tables of RVAs
                    taken = any(memory_holds(s, target) for s in layout.sections) or target < layout.size_of_headers
                if taken:
                    found.append(Reference(field, target, "relative", 4, position + length - field - 4))
            position += length
    return found


def find_references(old):
    parsed = read_old_image(old)
    if parsed is None:
        return None, [], []
    layout, directories = parsed
    records = exception_records(old, layout, directories.get(3))
    by_origin = [dir64_references(old, layout, directories.get(5)),
                 [Reference(offset + 4 * i, value, "rva", end=(i == 1))
                  for offset, values in records for i, value in enumerate(values)],
                 code_references(old, layout)]
    ordered = sorted(((reference.offset, origin, reference) for origin, group in enumerate(by_origin)
                      for reference in group), key=lambda item: (item[0], item[1]))
    kept = []
    for offset, origin, reference in ordered:
        if kept and offset < kept[-1].offset + kept[-1].width:
            continue
        kept.append(reference)
    return layout, kept, records


# --- Instruction lengths ---------------------------------------------------

PREFIXES = {0x66, 0x67, 0xF0, 0xF2, 0xF3, 0x2E, 0x36, 0x3E, 0x26, 0x64, 0x65}


def byte_set(*items):
    values = set()
    for item in items:
        values |= set(range(item[0], item[1] + 1)) if isinstance(item, tuple) else {item}
    return values


ONE_MODRM = byte_set((0x00, 0x03), (0x08, 0x0B), (0x10, 0x13), (0x18, 0x1B), (0x20, 0x23), (0x28, 0x2B),
                     (0x30, 0x33), (0x38, 0x3B), 0x63, (0x84, 0x8F), (0xD0, 0xD3), (0xD8, 0xDF), 0xFE, 0xFF)
ONE_B = byte_set(0x04, 0x0C, 0x14, 0x1C, 0x24, 0x2C, 0x34, 0x3C, 0x6A, (0x70, 0x7F), 0xA8, (0xB0, 0xB7), 0xCD,
                 (0xE0, 0xE7), 0xEB)
ONE_Z = byte_set(0x05, 0x0D, 0x15, 0x1D, 0x25, 0x2D, 0x35, 0x3D, 0x68, 0xA9)
ONE_MODRM_Z = {0x69, 0x81, 0xC7}
ONE_MODRM_B = {0x6B, 0x80, 0x83, 0xC0, 0xC1, 0xC6}
ONE_INVALID = {0x06, 0x07, 0x0E, 0x16, 0x17, 0x1E, 0x1F, 0x27, 0x2F, 0x37, 0x3F, 0x60, 0x61, 0x82, 0x9A, 0xCE,
               0xD4, 0xD5, 0xD6, 0xEA}
TWO_MODRM_B = byte_set((0x70, 0x73), 0xA4, 0xAC, 0xBA, 0xC2, 0xC4, 0xC5, 0xC6, 0x0F)
TWO_NONE = byte_set(0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0E, (0x30, 0x37), 0x77, 0xA0, 0xA1, 0xA2, 0xA8, 0xA9,
                    0xAA, (0xC8, 0xCF))
TWO_INVALID = byte_set(0x04, 0x0A, 0x0C, (0x24, 0x27), 0x39, (0x3B, 0x3F), 0x7A, 0x7B, 0xA6, 0xA7, 0xFF)
VEX_MAP1_B = byte_set((0x70, 0x73), 0xC2, 0xC4, 0xC5, 0xC6)


class NoDecode(Exception):
    pass


def instruction_at(code, start, end):
    """(length, "rel32" | "rip" | None, field offset) of the instruction at `start`, or None."""
    limit = min(end, start + LONGEST_INSTRUCTION)
    position = start

    def next_byte():
        nonlocal position
        if position >= limit:
            raise NoDecode()
        position += 1
        return code[position - 1]

    try:
        operand_size_prefix = address_size_prefix = False
        byte = next_byte()
        while byte in PREFIXES:
            operand_size_prefix |= byte == 0x66
            address_size_prefix |= byte == 0x67
            byte = next_byte()
        rex_w = False
        if 0x40 <= byte <= 0x4F:
            rex_w = bool(byte & 0x08)
            byte = next_byte()
        z = 4 if rex_w or not operand_size_prefix else 2
        immediate, has_modrm, rel32, modrm_rule = 0, False, False, None

        if byte in (0xC5, 0xC4, 0x62):
            if byte == 0xC5:
                next_byte()
                opcode_map = 1
            elif byte == 0xC4:
                opcode_map = next_byte() & 0x1F
                next_byte()
            else:
                opcode_map = next_byte() & 0x03
                next_byte()
                next_byte()
            if opcode_map not in (1, 2, 3):
                return None
            opcode = next_byte()
            has_modrm = not (opcode_map == 1 and opcode == 0x77)
            if opcode_map == 3 or (opcode_map == 1 and opcode in VEX_MAP1_B):
                immediate = 1
        elif byte == 0x0F:
            opcode = next_byte()
            if opcode == 0x38:
                next_byte()
                has_modrm = True
            elif opcode == 0x3A:
                next_byte()
                has_modrm, immediate = True, 1
            elif 0x80 <= opcode <= 0x8F:
                immediate, rel32 = 4, True
            elif opcode in TWO_MODRM_B:
                has_modrm, immediate = True, 1
            elif opcode in TWO_INVALID:
                return None
            elif opcode in TWO_NONE:
                pass
            else:
                has_modrm = True
        elif byte in ONE_INVALID:
            return None
        elif byte in ONE_MODRM:
            has_modrm = True
        elif byte in ONE_B:
            immediate = 1
        elif byte in ONE_Z:
            immediate = z
        elif 0xB8 <= byte <= 0xBF:
            immediate = 8 if rex_w else z
        elif 0xA0 <= byte <= 0xA3:
            immediate = 4 if address_size_prefix else 8
        elif byte in (0xE8, 0xE9):
            immediate, rel32 = 4, True
        elif byte in (0xC2, 0xCA):
            immediate = 2
        elif byte == 0xC8:
            immediate = 3
        elif byte in ONE_MODRM_Z:
            has_modrm, immediate = True, z
        elif byte in ONE_MODRM_B:
            has_modrm, immediate = True, 1
        elif byte == 0xF6:
            has_modrm, modrm_rule = True, 1
        elif byte == 0xF7:
            has_modrm, modrm_rule = True, z

        rip_field = None
        if has_modrm:
            modrm = next_byte()
            mod, reg, rm = modrm >> 6, (modrm >> 3) & 7, modrm & 7
            if modrm_rule is not None and reg in (0, 1):
                immediate = modrm_rule
            displacement = 0
            if mod != 3:
                if rm == 4:
                    sib = next_byte()
                    if mod == 0 and sib & 7 == 5:
                        displacement = 4
                if mod == 0 and rm == 5:
                    rip_field, displacement = position, 4
                elif mod == 1:
                    displacement = 1
                elif mod == 2:
                    displacement = 4
            for _ in range(displacement):
                next_byte()
        for _ in range(immediate):
            next_byte()
    except NoDecode:
        return None
    length = position - start
    if rel32:
        return length, "rel32", position - 4
    if rip_field is not None:
        return length, "rip", rip_field
    return length, None, None


# --- The decoder -----------------------------------------------------------

def apply_reference_aware64(old, data, start, end):
    new_layout, (relocations_size, exceptions_size), position = read_new_layout(data, start, end, len(old))
    old_layout, old_references, records = find_references(old)

    def tables(pieces, new_target_rva):
        table = b""
        if relocations_size:
            table += references.predicted_relocation_table(old_references, pieces, new_layout, relocations_size,
                                                           width=8, entry_type=DIR64)
        if exceptions_size:
            table += predicted_exception_table(old_layout, records, pieces, new_target_rva, exceptions_size)
        return table

    return references.apply_with_references(old, data, position, end, new_layout, relocations_size + exceptions_size,
                                            old_layout, old_references, tables)


def predicted_exception_table(old_layout, records, pieces, new_target_rva, size):
    starts = [piece.old for piece in pieces]
    predicted = []
    for _, values in records:
        begin = old_layout.rva_to_offset(values[0])
        i = bisect.bisect_right(starts, begin) - 1 if begin is not None else -1
        if i < 0 or begin >= pieces[i].old_end:
            continue
        new_values = []
        for i, value in enumerate(values):
            target = new_target_rva(value, end=(i == 1))  # EndAddress: just past the function
            new_values.append(value if target is None else target)
        predicted.append(new_values)
    predicted.sort(key=lambda values: values[0])
    table = b"".join(struct.pack("<III", *values) for values in predicted)
    return cut_or_fill(table, size)

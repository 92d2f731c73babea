"""The delta forms copy/insert and approximate (references.py builds the
reference-aware form on the approximate one).

Page: doc/format.md, "The layout" (the copy/insert form) and "Entry kinds"
(the approximate form).
"""

from entries import Cut, read_varuint


class InvalidDelta(Exception):
    """An instruction stream the installer calls "invalid update file"."""


# --- The copy/insert form --------------------------------------------------

def apply_copy_insert(old, data, position, end):
    new = bytearray()
    cursor = 0
    before = None  # the instruction before: None, "insert" or "copy"
    while position < end:
        command = data[position]
        position += 1
        high = command & 0x80
        if before is None:
            instruction = "insert" if high else "forward"
            continuation, bits, width = command & 0x40, command & 0x3F, 6
        elif before == "insert":
            instruction = "backward" if high else "forward"
            continuation, bits, width = command & 0x40, command & 0x3F, 6
        elif high:
            instruction = "insert"
            continuation, bits, width = command & 0x40, command & 0x3F, 6
        else:
            instruction = "backward" if command & 0x40 else "forward"
            continuation, bits, width = command & 0x20, command & 0x1F, 5
        if continuation:
            more, position = read_varuint(data, position, end)
            bits |= more << width
        length = bits + 1
        if instruction == "insert":
            if length > end - position:
                raise InvalidDelta("an Insert runs past its entry")
            new += data[position:position + length]
            position += length
            before = "insert"
            continue
        distance, position = read_varuint(data, position, end)
        if instruction == "forward":
            copy_start = cursor + distance
        else:
            copy_start = cursor - (distance + 1 + length)
        if copy_start < 0 or copy_start + length > len(old):
            raise InvalidDelta("a copy reaches outside the old version")
        new += old[copy_start:copy_start + length]
        cursor = copy_start + length
        before = "copy"
    return bytes(new)


# --- The approximate form --------------------------------------------------

def read_wide(data, position, end):
    """A VarUInt of at most five bytes holding up to 33 bits."""
    value = 0
    for index in range(5):
        if position >= end:
            raise Cut("a number of the control section is cut off")
        byte = data[position]
        position += 1
        value |= (byte & 0x7F) << (7 * index)
        if byte & 0x80 == 0:
            if value >= 2**33:
                raise Cut("a wide number holds more than 33 bits")
            return value, position
    raise Cut("a wide number is longer than five bytes")


def unzigzag(value):
    return (value >> 1) if value & 1 == 0 else -((value + 1) >> 1)


class Sections:
    """The three sections of an approximate EntryData."""

    def __init__(self, data, position, end):
        control_size, position = read_varuint(data, position, end)
        diff_size, position = read_varuint(data, position, end)
        if control_size + diff_size > end - position:
            raise InvalidDelta("the control or difference section runs past the entry")
        self.data = data
        self.control, self.control_end = position, position + control_size
        self.diff, self.diff_end = self.control_end, self.control_end + diff_size
        self.literal, self.literal_end = self.diff_end, end
        # The item being applied: bytes still to skip and the byte to add.
        self.pending_skip = None
        self.pending_byte = 0

    def steps(self):
        """(seek, length, exact, insert_length) for each step of the control section."""
        while self.control < self.control_end:
            seek, self.control = read_wide(self.data, self.control, self.control_end)
            copy_field, self.control = read_wide(self.data, self.control, self.control_end)
            insert_length, self.control = read_varuint(self.data, self.control, self.control_end)
            yield unzigzag(seek), copy_field >> 1, copy_field & 1 == 1, insert_length

    def take_literals(self, length):
        if length > self.literal_end - self.literal:
            raise InvalidDelta("an insert runs past the literals")
        taken = self.data[self.literal:self.literal + length]
        self.literal += length
        return taken

    def add_differences(self, new, start, length):
        """Apply the items to the inexact copy new[start:start + length]."""
        done = 0
        while done < length:
            if self.pending_skip is None:
                if self.diff == self.diff_end:
                    return  # no item left: the rest stays as copied
                self.pending_skip, self.diff = read_varuint(self.data, self.diff, self.diff_end)
                if self.diff == self.diff_end:
                    raise Cut("an item's byte is cut off")
                self.pending_byte = self.data[self.diff]
                self.diff += 1
            if done + self.pending_skip < length:
                where = start + done + self.pending_skip
                if new is not None:  # None: a walk that only checks
                    new[where] = (new[where] + self.pending_byte) & 0xFF
                done += self.pending_skip + 1
                self.pending_skip = None
            else:
                self.pending_skip -= length - done
                return

    def check_used_up(self):
        if self.pending_skip is not None or self.diff != self.diff_end:
            raise InvalidDelta("differences left over after the last step")
        if self.literal != self.literal_end:
            raise InvalidDelta("literals left over after the last step")


def walk_approximate(old_size, sections, on_copy):
    """The walk over the steps; on_copy(new_offset, old_offset, length, exact) does the copy."""
    cursor = 0
    new_size = 0
    for seek, length, exact, insert_length in sections.steps():
        copy_start = cursor + seek
        if copy_start < 0 or copy_start + length > old_size:
            raise InvalidDelta("a copy reaches outside the old version")
        on_copy(new_size, copy_start, length, exact)
        new_size += length
        cursor = copy_start + length
        on_copy(new_size, None, insert_length, None)
        new_size += insert_length
    sections.check_used_up()


def apply_approximate(old, data, start, end, predict=None):
    """`predict(new, new_offset, old_offset, length)` re-points references (the reference-aware form)."""
    sections = Sections(data, start, end)
    new = bytearray()

    def on_copy(new_offset, old_offset, length, exact):
        if old_offset is None:
            new.extend(sections.take_literals(length))
            return
        new.extend(old[old_offset:old_offset + length])
        if predict is not None and length > 0:
            predict(new, new_offset, old_offset, length)
        if not exact:
            sections.add_differences(new, new_offset, length)

    walk_approximate(len(old), sections, on_copy)
    return bytes(new)

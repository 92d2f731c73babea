#include "package/delta.h"

#include <algorithm>
#include <optional>

namespace ztrx {
namespace {

enum class InstructionKind { None, Insert, CopyForward, CopyBackward };

struct Command {
  InstructionKind kind;
  std::uint32_t length_bits;
  bool continued;
  unsigned continuation_bit;  // where the continuation's first group goes
};

// The meaning of a command byte depends on the kind of the instruction before it.
Command DecodeCommand(std::uint8_t byte, InstructionKind before) {
  const bool high = (byte & 0x80) != 0;
  const bool six_bit_flag = (byte & 0x40) != 0;
  if (before == InstructionKind::None) {
    return {high ? InstructionKind::Insert : InstructionKind::CopyForward, byte & 0x3Fu, six_bit_flag, 6};
  }
  if (before == InstructionKind::Insert) {
    return {high ? InstructionKind::CopyBackward : InstructionKind::CopyForward, byte & 0x3Fu, six_bit_flag, 6};
  }
  if (high) return {InstructionKind::Insert, byte & 0x3Fu, six_bit_flag, 6};
  return {six_bit_flag ? InstructionKind::CopyBackward : InstructionKind::CopyForward, byte & 0x1Fu,
          (byte & 0x20) != 0, 5};
}

// Decodes the instructions from the reader's position up to `entry_end` over an
// old version of `old_size` bytes; `sink.Run(start_or_null, old_start, length)`
// takes each run (Insert bytes in the content, or a copy from the old version)
// and returns Ok to go on. Every bound is checked here, once for every user.
template <typename Sink>
DeltaOutcome WalkDelta(std::uint64_t old_size, ContentReader& reader, std::size_t entry_end, ProgressHook progress,
                       Sink& sink) {
  if (entry_end > reader.size() || entry_end < reader.position()) {
    sink.Fault(DeltaFault::PastEntryEnd, reader.position());
    return DeltaOutcome::Malformed;
  }
  // The stream is decoded from local state, which an opaque progress hook
  // cannot touch; the reader learns the position when the entry ends or fails.
  const std::uint8_t* const bytes = reader.content().data();
  std::size_t position = reader.position();
  std::size_t instruction = position;
  auto fail = [&](DeltaOutcome outcome, DeltaFault fault) {
    sink.Fault(fault, instruction);
    reader.Seek(position);
    return outcome;
  };

  // Cursor and lengths are 64-bit: a 32-bit length plus one, or a cursor plus a
  // 32-bit distance, must not wrap around on any platform.
  std::uint64_t cursor = 0;
  InstructionKind before = InstructionKind::None;
  while (position < entry_end) {
    progress(position);
    instruction = position;
    Command command = DecodeCommand(bytes[position++], before);
    std::uint32_t n = command.length_bits;
    if (command.continued) {
      std::optional<std::uint32_t> continuation = DecodeVarUInt(bytes, position, entry_end, command.continuation_bit);
      if (!continuation) return fail(DeltaOutcome::Malformed, DeltaFault::BadNumber);
      n |= *continuation;
    }
    const std::uint64_t length = static_cast<std::uint64_t>(n) + 1;

    DeltaOutcome taken = DeltaOutcome::Ok;
    if (command.kind == InstructionKind::Insert) {
      if (length > entry_end - position) return fail(DeltaOutcome::Malformed, DeltaFault::PastEntryEnd);
      taken = sink.Run(bytes + position, 0, length);
      position += static_cast<std::size_t>(length);
    } else {
      std::optional<std::uint32_t> distance = DecodeVarUInt(bytes, position, entry_end, 0);
      if (!distance) return fail(DeltaOutcome::Malformed, DeltaFault::BadNumber);
      std::uint64_t start = 0;
      if (command.kind == InstructionKind::CopyForward) {
        start = cursor + *distance;
      } else {
        const std::uint64_t back = 1 + static_cast<std::uint64_t>(*distance) + length;
        if (back > cursor) return fail(DeltaOutcome::Malformed, DeltaFault::CopyOutsideOldVersion);
        start = cursor - back;
      }
      if (start > old_size || length > old_size - start) {
        return fail(DeltaOutcome::Malformed, DeltaFault::CopyOutsideOldVersion);
      }
      taken = sink.Run(nullptr, start, length);
      cursor = start + length;
    }
    if (taken != DeltaOutcome::Ok) return fail(taken, DeltaFault::TooLarge);
    before = command.kind;
  }
  reader.Seek(entry_end);
  return DeltaOutcome::Ok;
}

// Appends every run to the new content.
struct RebuildingSink {
  ByteSpan old_version;
  ByteBuffer& new_content;
  std::uint64_t size_limit;

  DeltaOutcome Run(const std::uint8_t* inserted, std::uint64_t old_start, std::uint64_t length) {
    if (new_content.size() > size_limit || length > size_limit - new_content.size()) return DeltaOutcome::TooLarge;
    const std::uint8_t* run = inserted ? inserted : old_version.data() + old_start;
    return new_content.Append(run, static_cast<std::size_t>(length)) ? DeltaOutcome::Ok : DeltaOutcome::OutOfMemory;
  }
  void Fault(DeltaFault, std::size_t) {}
};

// Counts the new size and remembers the first fault.
struct CheckingSink {
  DeltaCheck& check;

  DeltaOutcome Run(const std::uint8_t*, std::uint64_t, std::uint64_t length) {
    if (length > kMaxNewContentSize - check.new_size) return DeltaOutcome::TooLarge;
    check.new_size += length;
    return DeltaOutcome::Ok;
  }
  void Fault(DeltaFault fault, std::size_t position) {
    check.fault = fault;
    check.fault_position = position;
  }
};

}  // namespace

DeltaOutcome ApplyDelta(ByteSpan old_version, ContentReader& reader, std::size_t entry_end, ByteBuffer& new_content,
                        ProgressHook progress, std::uint64_t size_limit) {
  RebuildingSink sink{old_version, new_content, std::min(size_limit, kMaxNewContentSize)};
  return WalkDelta(old_version.size(), reader, entry_end, progress, sink);
}

DeltaCheck CheckDelta(std::uint64_t old_size, ContentReader& reader, std::size_t entry_end) {
  DeltaCheck check;
  CheckingSink sink{check};
  WalkDelta(old_size, reader, entry_end, ProgressHook{}, sink);
  return check;
}

const char* DeltaFaultText(DeltaFault fault) {
  switch (fault) {
    case DeltaFault::None:
      return "sound";
    case DeltaFault::PastEntryEnd:
      return "an instruction runs past the end of its entry";
    case DeltaFault::BadNumber:
      return "a length or distance is cut off or passes 32 bits";
    case DeltaFault::CopyOutsideOldVersion:
      return "a copy reaches outside the old version (OldSize)";
    case DeltaFault::TooLarge:
      return "the new file would reach 4 GiB";
  }
  return "?";
}

}  // namespace ztrx

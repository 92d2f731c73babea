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

}  // namespace

DeltaOutcome ApplyDelta(ByteSpan old_version, ContentReader& reader, std::size_t entry_end, ByteBuffer& new_content,
                        ProgressHook progress, std::uint64_t size_limit) {
  if (entry_end > reader.size() || entry_end < reader.position()) return DeltaOutcome::Malformed;
  size_limit = std::min(size_limit, kMaxNewContentSize);
  if (new_content.size() > size_limit) return DeltaOutcome::OutOfMemory;

  // The stream is decoded from local state, which an opaque progress hook
  // cannot touch; the reader learns the position when the entry ends or fails.
  const std::uint8_t* const bytes = reader.content().data();
  std::size_t position = reader.position();
  auto fail = [&](DeltaOutcome outcome) {
    reader.Seek(position);
    return outcome;
  };

  // Cursor and lengths are 64-bit: a 32-bit length plus one, or a cursor plus a
  // 32-bit distance, must not wrap around on any platform.
  std::uint64_t cursor = 0;
  InstructionKind before = InstructionKind::None;
  while (position < entry_end) {
    progress(position);
    Command command = DecodeCommand(bytes[position++], before);
    std::uint32_t n = command.length_bits;
    if (command.continued) {
      std::optional<std::uint32_t> continuation = DecodeVarUInt(bytes, position, entry_end, command.continuation_bit);
      if (!continuation) return fail(DeltaOutcome::Malformed);
      n |= *continuation;
    }
    const std::uint64_t length = static_cast<std::uint64_t>(n) + 1;

    const std::uint8_t* run = nullptr;
    if (command.kind == InstructionKind::Insert) {
      if (length > entry_end - position) return fail(DeltaOutcome::Malformed);
      run = bytes + position;
      position += static_cast<std::size_t>(length);
    } else {
      std::optional<std::uint32_t> distance = DecodeVarUInt(bytes, position, entry_end, 0);
      if (!distance) return fail(DeltaOutcome::Malformed);
      std::uint64_t start = 0;
      if (command.kind == InstructionKind::CopyForward) {
        start = cursor + *distance;
      } else {
        const std::uint64_t back = 1 + static_cast<std::uint64_t>(*distance) + length;
        if (back > cursor) return fail(DeltaOutcome::Malformed);
        start = cursor - back;
      }
      if (start > old_version.size() || length > old_version.size() - start) return fail(DeltaOutcome::Malformed);
      run = old_version.data() + start;
      cursor = start + length;
    }
    if (length > size_limit - new_content.size()) return fail(DeltaOutcome::OutOfMemory);
    if (!new_content.Append(run, static_cast<std::size_t>(length))) return fail(DeltaOutcome::OutOfMemory);
    before = command.kind;
  }
  reader.Seek(entry_end);
  return DeltaOutcome::Ok;
}

}  // namespace ztrx

/*
 * Each read first checks how many bytes remain after position_ and advances only on success.
 */
#include "package/content_reader.h"

namespace ztrx {

bool ContentReader::Seek(std::size_t position) {
  // A position equal to the size is accepted and leaves remaining() at zero.
  if (position > content_.size()) return false;
  position_ = position;
  return true;
}

std::optional<std::uint8_t> ContentReader::ReadU8() {
  if (remaining() < 1) return std::nullopt;
  return content_[position_++];
}

std::optional<std::uint32_t> ContentReader::ReadU32() {
  if (remaining() < 4) return std::nullopt;
  const std::uint8_t* p = content_.data() + position_;
  position_ += 4;
  return LoadLittleEndian32(p);
}

// This read never fails: with no terminator it returns the rest, so content "ab" read at 0 gives
// "ab" and position 2.
std::string_view ContentReader::ReadZeroTerminated() {
  const auto* begin = reinterpret_cast<const char*>(content_.data() + position_);
  std::size_t length = 0;
  while (position_ + length < content_.size() && begin[length] != '\0') ++length;
  position_ += length;
  if (position_ < content_.size()) ++position_;  // the terminator
  return {begin, length};
}

// DecodeVarUInt takes position_ by reference and moves it only when the value is valid.
std::optional<std::uint32_t> ContentReader::ReadVarUInt(unsigned first_bit) {
  return DecodeVarUInt(content_.data(), position_, content_.size(), first_bit);
}

std::optional<ByteSpan> ContentReader::ReadBytes(std::size_t count) {
  if (remaining() < count) return std::nullopt;
  ByteSpan bytes = content_.subspan(position_, count);
  position_ += count;
  return bytes;
}

}  // namespace ztrx

#include "package/content_reader.h"

namespace ztrx {

bool ContentReader::Seek(std::size_t position) {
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
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string_view ContentReader::ReadZeroTerminated() {
  const auto* begin = reinterpret_cast<const char*>(content_.data() + position_);
  std::size_t length = 0;
  while (position_ + length < content_.size() && begin[length] != '\0') ++length;
  position_ += length;
  if (position_ < content_.size()) ++position_;  // the terminator
  return {begin, length};
}

std::optional<std::uint32_t> ContentReader::ReadVarUInt(unsigned first_bit) {
  std::uint64_t value = 0;
  unsigned shift = first_bit;
  for (std::size_t i = 0; i < 5; ++i) {
    if (position_ + i >= content_.size()) return std::nullopt;
    std::uint8_t byte = content_[position_ + i];
    std::uint64_t group = byte & 0x7F;
    value |= group << shift;
    if (value > UINT32_MAX) return std::nullopt;
    if ((byte & 0x80) == 0) {
      position_ += i + 1;
      return static_cast<std::uint32_t>(value);
    }
    shift += 7;
  }
  return std::nullopt;
}

std::optional<ByteSpan> ContentReader::ReadBytes(std::size_t count) {
  if (remaining() < count) return std::nullopt;
  ByteSpan bytes = content_.subspan(position_, count);
  position_ += count;
  return bytes;
}

}  // namespace ztrx

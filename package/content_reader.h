#pragma once
// A bounds-checked reading cursor over the package content. Every read checks
// its bounds first; a read that fails consumes nothing and leaves the position
// where it was.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/byte_buffer.h"

namespace ztrx {

// A VarUInt whose first group sits at bit `first_bit`, read from `bytes` at
// `position` and never at or past `end`: at most five bytes, no bit beyond
// bit 31. Moves `position` past it; nullopt (position unchanged) when it breaks a rule.
inline std::optional<std::uint32_t> DecodeVarUInt(const std::uint8_t* bytes, std::size_t& position, std::size_t end,
                                                  unsigned first_bit) {
  std::uint64_t value = 0;
  unsigned shift = first_bit;
  for (std::size_t i = 0; i < 5 && position + i < end; ++i, shift += 7) {
    const std::uint8_t byte = bytes[position + i];
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (value > UINT32_MAX) return std::nullopt;
    if ((byte & 0x80) == 0) {
      position += i + 1;
      return static_cast<std::uint32_t>(value);
    }
  }
  return std::nullopt;
}

class ContentReader {
 public:
  explicit ContentReader(ByteSpan content) : content_(content) {}

  std::size_t position() const { return position_; }
  std::size_t size() const { return content_.size(); }
  std::size_t remaining() const { return content_.size() - position_; }
  ByteSpan content() const { return content_; }
  // Moves to `position`; false (nothing moved) when it lies beyond the end.
  bool Seek(std::size_t position);

  std::optional<std::uint8_t> ReadU8();
  std::optional<std::uint32_t> ReadU32();  // little-endian
  // Bytes up to the first 0x00 (which is consumed) or up to the end of the content.
  std::string_view ReadZeroTerminated();
  // A VarUInt whose first group sits at bit `first_bit`; nullopt (nothing consumed)
  // when it runs past the end, takes more than five bytes, or has bits beyond bit 31.
  std::optional<std::uint32_t> ReadVarUInt(unsigned first_bit);
  // The next `count` bytes, or nullopt when fewer remain.
  std::optional<ByteSpan> ReadBytes(std::size_t count);

 private:
  ByteSpan content_;
  std::size_t position_ = 0;
};

}  // namespace ztrx

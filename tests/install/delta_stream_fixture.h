#pragma once
// Hand-built delta streams for the decoder's table tests: hex text, and a
// stream placed inside an entry of a PackageContent.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_buffer.h"

namespace ztrx::fixtures {

// The bytes that `text` spells as pairs of hex digits; spaces are ignored.
inline std::vector<std::uint8_t> Hex(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

inline ByteSpan SpanOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A content whose entry holds a two-byte header, then `stream_hex` up to the
// entry's end, then `trailing_hex` (the next entry's bytes, which the decoder
// must not read).
struct StreamInEntry {
  StreamInEntry(std::string_view stream_hex, std::string_view trailing_hex) : content(Hex("AA BB")) {
    stream_start = content.size();
    for (std::uint8_t byte : Hex(stream_hex)) content.push_back(byte);
    entry_end = content.size();
    for (std::uint8_t byte : Hex(trailing_hex)) content.push_back(byte);
  }

  std::vector<std::uint8_t> content;
  std::size_t stream_start = 0;
  std::size_t entry_end = 0;
};

}  // namespace ztrx::fixtures

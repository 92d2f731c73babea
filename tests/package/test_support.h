#pragma once
// Small helpers shared by the package tests.

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tools/package_writer/package_writer.h"
#include "platform/stream.h"

namespace ztrx::fixtures {

using writer::Bytes;

inline ByteSpan Span(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }

// An in-memory stream holding a copy of `bytes`, positioned at its start.
inline Stream StreamOf(const Bytes& bytes) { return CreateMemoryStream(*ByteBuffer::CopyOf(Span(bytes))); }

inline Bytes ToBytes(const ByteBuffer& buffer) { return Bytes(buffer.data(), buffer.data() + buffer.size()); }

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Text-like bytes that compress moderately, the same for the same seed.
inline Bytes SampleContent(std::size_t size, unsigned seed = 1) {
  std::mt19937 random(seed);
  Bytes out(size);
  static constexpr char kAlphabet[] = "abcdefgh  \n0123";
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(kAlphabet[random() % 15]);
  return out;
}

// Bytes that do not compress, the same for the same seed.
inline Bytes RandomBytes(std::size_t size, unsigned seed = 42) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (auto& byte : out) byte = static_cast<std::uint8_t>(random());
  return out;
}

}  // namespace ztrx::fixtures

#pragma once
// Small helpers shared by the package tests.

#include <cstring>
#include <random>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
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

// Runs `body` in a child process whose address space is limited to 512 MiB,
// as a 32-bit Windows process's is, and gives its exit code (body's result;
// 3 when the limit cannot be set, -1 when the child did not exit normally).
// AddressSanitizer needs a huge address space: its builds skip such tests.
template <typename Body>
int ExitCodeWithin512MiB(Body body) {
  pid_t child = fork();
  if (child == -1) return -1;
  if (child == 0) {
    rlimit limit{512u << 20, 512u << 20};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace ztrx::fixtures

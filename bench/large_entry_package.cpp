// Writes a stored update package with one large entry, for finding the
// largest file the installer installs (bench/largest_entry_bench.sh).
//
//   large_entry_package whole SIZE PACKAGE
//       one WholeFile entry "big.bin" of SIZE bytes
//   large_entry_package delta SIZE PACKAGE OLD_FILE
//       writes OLD_FILE (SIZE bytes) and a DeltaFromSame entry "big.bin" that
//       copies the whole old version and inserts one byte: a new content of
//       SIZE + 1 bytes, rebuilt in memory from an old version of SIZE bytes
//
// The contents are a byte pattern (not compressible to nothing, cheap to make).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tools/package_writer/package_writer.h"

namespace {

using ztrx::writer::Bytes;

Bytes Pattern(std::uint64_t size) {
  Bytes bytes(size);
  std::uint32_t state = 2463534242u;
  for (std::uint64_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes[i] = static_cast<std::uint8_t>(state);
  }
  return bytes;
}

int Usage() {
  std::fprintf(stderr,
               "usage: large_entry_package whole SIZE PACKAGE\n"
               "       large_entry_package delta SIZE PACKAGE OLD_FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string kind = argv[1];
  const std::uint64_t size = std::strtoull(argv[2], nullptr, 10);
  if (size == 0 || size > 0xFFFFFFFEu || (kind != "whole" && kind != "delta") || (kind == "delta") != (argc == 5)) {
    return Usage();
  }
  namespace writer = ztrx::writer;
  try {
    Bytes content = Pattern(size);
    Bytes entry;
    if (kind == "whole") {
      entry = writer::WholeFileEntry("big.bin", writer::AsSpan(content));
    } else {
      writer::WriteFileBytes(argv[4], writer::AsSpan(content));
      Bytes delta = writer::EncodeDelta({writer::Instruction::CopyForward(static_cast<std::uint32_t>(size), 0),
                                         writer::Instruction::Insert("!")});
      entry = writer::DeltaFromSameEntry("big.bin", writer::AsSpan(content), writer::AsSpan(delta));
    }
    content = Bytes();
    writer::WriteFileBytes(argv[3], writer::AsSpan(writer::StoredPackage(writer::AsSpan(entry))));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "large_entry_package: %s\n", error.what());
    return 1;
  }
  return 0;
}

// Writes a stored update package with one large entry, for finding the
// largest file the installer installs (bench/largest_entry_bench.sh).
//
//   large_entry_package whole SIZE PACKAGE
//       one WholeFile entry "big.bin" of SIZE bytes
//   large_entry_package delta SIZE PACKAGE OLD_FILE
//       writes OLD_FILE (SIZE bytes) and a DeltaFromSame entry "big.bin" that
//       copies the whole old version and inserts one byte: a new content of
//       SIZE + 1 bytes, rebuilt from an old version of SIZE bytes
//   large_entry_package moved SIZE PACKAGE OLD_FILE [NEW_FILE]
//       writes OLD_FILE (SIZE bytes) and a DeltaFromSame entry "big.bin" that
//       moves the old version's second half to the front, inserts 4 KiB
//       between the halves and changes one byte of the first half; NEW_FILE
//       gets the new content (for other tools' deltas of the same pair)
//
// The contents are a byte pattern (not compressible to nothing, cheap to make).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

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
               "       large_entry_package delta SIZE PACKAGE OLD_FILE\n"
               "       large_entry_package moved SIZE PACKAGE OLD_FILE [NEW_FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string kind = argv[1];
  const std::uint64_t size = std::strtoull(argv[2], nullptr, 10);
  const bool has_old = kind == "delta" || kind == "moved";
  // The largest SIZE whose entry (whole) or new content (deltas) stays within 4 GiB - 1.
  const std::uint64_t largest = kind == "whole" ? 0xFFFFFFF2u : kind == "delta" ? 0xFFFFFFFEu : 0xFFFFEFFEu;
  if (size < 4 || size > largest || (kind != "whole" && !has_old) || has_old != (argc >= 5) ||
      argc > (kind == "moved" ? 6 : 5)) {
    return Usage();
  }
  namespace writer = ztrx::writer;
  try {
    Bytes content = Pattern(size);
    Bytes entry;
    if (kind == "whole") {
      entry = writer::WholeFileEntry("big.bin", writer::AsSpan(content));
    } else if (kind == "delta") {
      writer::WriteFileBytes(argv[4], writer::AsSpan(content));
      Bytes delta = writer::EncodeDelta({writer::Instruction::CopyForward(static_cast<std::uint32_t>(size), 0),
                                         writer::Instruction::Insert("!")});
      entry = writer::DeltaFromSameEntry("big.bin", writer::AsSpan(content), writer::AsSpan(delta));
    } else {
      writer::WriteFileBytes(argv[4], writer::AsSpan(content));
      const auto half = static_cast<std::uint32_t>(size / 2);
      const auto rest = static_cast<std::uint32_t>(size - half);
      const std::uint32_t changed = half / 2;  // in the first half, which goes last
      Bytes block(4096, 0x5A);
      std::vector<writer::Instruction> moves = {
          writer::Instruction::CopyForward(rest, half),  // the second half, to the front
          writer::Instruction::Insert(block),
          writer::Instruction::CopyBackward(changed, static_cast<std::uint32_t>(size) - 1 - changed),
          writer::Instruction::Insert(Bytes{static_cast<std::uint8_t>(content[changed] ^ 0xFF)}),
          writer::Instruction::CopyForward(half - changed - 1, 1)};
      Bytes delta = writer::EncodeDelta(moves);
      if (argc == 6) {
        writer::WriteFileBytes(argv[5], writer::AsSpan(writer::RunDelta(writer::AsSpan(content), moves)));
      }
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

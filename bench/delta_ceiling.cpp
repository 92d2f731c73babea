// Where the bytes of a delta entry go, for the corpus benchmark's analysis of
// what the package format can reach:
//
//   delta_ceiling OLD NEW [--stream FILE]
//
// prints one line of `name=value` figures for the instruction stream that the
// packer's delta engine makes for OLD -> NEW:
//   copies, inserted (bytes that travel as Insert runs), stream (raw bytes),
//   nrv2e (the stream in 64 KiB NRV2E blocks, as the package carries it),
//   nrv2e_commands (the same with every inserted byte set to zero: what the
//   commands, lengths and distances cost; the rest is the literals' cost),
//   entropy_literals and entropy_commands (bytes an ideal order-0 coder would
//   need for the inserted bytes and for the other bytes of the stream).
// --stream writes the raw stream, so that other coders can be run over it.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/package_writer/package_writer.h"
#include "tools/packer/delta_engine.h"
#include "tools/packer/suffix_index.h"

namespace {

using ztrx::writer::Bytes;

// Bytes an ideal order-0 coder needs for symbols with these counts.
double EntropyBytes(const std::vector<std::uint64_t>& counts) {
  std::uint64_t total = 0;
  for (std::uint64_t count : counts) total += count;
  double bits = 0;
  for (std::uint64_t count : counts) {
    if (count > 0) bits -= static_cast<double>(count) * std::log2(static_cast<double>(count) / static_cast<double>(total));
  }
  return bits / 8;
}

std::uint64_t PackedSize(const Bytes& stream) {
  ztrx::writer::CompressionOptions options;
  options.verify = false;
  return ztrx::writer::CompressBlocks(ztrx::writer::AsSpan(stream), options).size();
}

int Run(const std::string& old_path, const std::string& new_path, const char* stream_path) {
  Bytes old_version = ztrx::writer::ReadFileBytes(old_path);
  Bytes new_content = ztrx::writer::ReadFileBytes(new_path);
  auto index = ztrx::packer::SuffixIndex::Build(ztrx::writer::AsSpan(old_version));
  if (!index) {
    std::fprintf(stderr, "delta_ceiling: not enough memory for the index\n");
    return 1;
  }
  std::vector<ztrx::packer::CopyRun> copies =
      ztrx::packer::FindCopies(*index, ztrx::writer::AsSpan(old_version), ztrx::writer::AsSpan(new_content));
  Bytes stream = ztrx::packer::EncodeCopies(ztrx::writer::AsSpan(old_version), ztrx::writer::AsSpan(new_content), copies);

  // The same instructions over a new content whose inserted bytes are zero.
  Bytes masked(new_content.size(), 0);
  std::vector<std::uint64_t> literal_counts(256, 0);
  std::uint64_t copied = 0, previous_end = 0;
  auto count_literals = [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t k = begin; k < end; ++k) ++literal_counts[new_content[k]];
  };
  for (const ztrx::packer::CopyRun& copy : copies) {
    count_literals(previous_end, copy.new_begin);
    std::memcpy(masked.data() + copy.new_begin, new_content.data() + copy.new_begin, copy.length);
    copied += copy.length;
    previous_end = copy.new_begin + copy.length;
  }
  count_literals(previous_end, new_content.size());
  Bytes commands_only =
      ztrx::packer::EncodeCopies(ztrx::writer::AsSpan(old_version), ztrx::writer::AsSpan(masked), copies);
  std::vector<std::uint64_t> command_counts(256, 0);
  for (std::uint8_t byte : commands_only) ++command_counts[byte];
  const std::uint64_t inserted = new_content.size() - copied;
  command_counts[0] -= std::min(command_counts[0], inserted);

  if (stream_path != nullptr) ztrx::writer::WriteFileBytes(stream_path, ztrx::writer::AsSpan(stream));
  std::printf("copies=%zu inserted=%llu stream=%zu nrv2e=%llu nrv2e_commands=%llu entropy_literals=%.0f "
              "entropy_commands=%.0f\n",
              copies.size(), static_cast<unsigned long long>(inserted), stream.size(),
              static_cast<unsigned long long>(PackedSize(stream)),
              static_cast<unsigned long long>(PackedSize(commands_only)), EntropyBytes(literal_counts),
              EntropyBytes(command_counts));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::printf("usage: delta_ceiling OLD NEW [--stream FILE]\n");
    return 0;
  }
  const char* stream_path = nullptr;
  if (argc == 5 && std::string(argv[3]) == "--stream") {
    stream_path = argv[4];
  } else if (argc != 3) {
    std::fprintf(stderr, "usage: delta_ceiling OLD NEW [--stream FILE]\n");
    return 2;
  }
  try {
    return Run(argv[1], argv[2], stream_path);
  } catch (const ztrx::writer::WriterError& error) {
    std::fprintf(stderr, "delta_ceiling: %s\n", error.what());
    return 1;
  }
}

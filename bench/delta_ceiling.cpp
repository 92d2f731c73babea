// Where the bytes of a delta entry go, for the corpus benchmark's analysis of
// what the package format can reach:
//
//   delta_ceiling OLD NEW [--stream FILE] [--approx-stream FILE] [--tuning KNOB=VALUE]...
//
// prints one line of `name=value` figures for the instruction stream that the
// packer's delta engine makes for OLD -> NEW:
//   copies, inserted (bytes that travel as Insert runs), stream (raw bytes),
//   nrv2e (the stream in 64 KiB NRV2E blocks, as the package carries it),
//   nrv2e_commands (the same with every inserted byte set to zero: what the
//   commands, lengths and distances cost; the rest is the literals' cost),
//   entropy_literals and entropy_commands (bytes an ideal order-0 coder would
//   need for the inserted bytes and for the other bytes of the stream),
//   nrv2e_new_file (NEW alone in 64 KiB NRV2E blocks: the coder's own yardstick);
// and for the approximate form of the same match: approx_steps, approx_control,
// approx_differences (bytes of each section), approx_nonzero (changed
// bytes: differences items that add something), approx_literals, approx_nrv2e (the whole form in 64 KiB
// NRV2E blocks).
// --stream writes the raw stream, so that other coders can be run over it,
// --approx-stream the approximate form's;
// --tuning sets one of the matcher's knobs (DeltaTuning), to measure its effect.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "package/delta.h"
#include "tools/package_writer/package_writer.h"
#include "tools/packer/delta_engine.h"
#include "tools/packer/suffix_index.h"
#include "bench/tuning_knobs.h"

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

int Run(const std::string& old_path, const std::string& new_path, const char* stream_path,
        const char* approx_stream_path, const ztrx::packer::DeltaTuning& tuning) {
  Bytes old_version = ztrx::writer::ReadFileBytes(old_path);
  Bytes new_content = ztrx::writer::ReadFileBytes(new_path);
  auto index = ztrx::packer::SuffixIndex::Build(ztrx::writer::AsSpan(old_version));
  if (!index) {
    std::fprintf(stderr, "delta_ceiling: not enough memory for the index\n");
    return 1;
  }
  ztrx::packer::DeltaMatches matches =
      ztrx::packer::FindMatches(*index, ztrx::writer::AsSpan(old_version), ztrx::writer::AsSpan(new_content), tuning);
  const std::vector<ztrx::packer::CopyRun>& copies = matches.copies;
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

  Bytes approximate = ztrx::packer::EncodeApproximate(ztrx::writer::AsSpan(old_version),
                                                      ztrx::writer::AsSpan(new_content), matches.alignments, tuning);
  if (approx_stream_path != nullptr) {
    ztrx::writer::WriteFileBytes(approx_stream_path, ztrx::writer::AsSpan(approximate));
  }
  // The sections, by the two sizes at the stream's start.
  std::size_t at = 0;
  std::uint32_t control = *ztrx::DecodeVarUInt(approximate.data(), at, approximate.size(), 0);
  std::uint32_t differences = *ztrx::DecodeVarUInt(approximate.data(), at, approximate.size(), 0);
  std::uint64_t nonzero = 0;  // items whose byte changes something
  for (std::size_t k = at + control; k < at + control + differences;) {
    ztrx::DecodeVarUInt(approximate.data(), k, at + control + differences, 0);
    nonzero += approximate[k++] != 0;
  }
  std::size_t steps = 0;
  for (std::size_t k = at; k < at + control;) {
    ztrx::DecodeWideNumber(approximate.data(), k, at + control);
    ztrx::DecodeWideNumber(approximate.data(), k, at + control);
    ztrx::DecodeVarUInt(approximate.data(), k, at + control, 0);
    ++steps;
  }
  std::printf("approx_steps=%zu approx_control=%u approx_differences=%u approx_nonzero=%llu approx_literals=%zu "
              "approx_nrv2e=%llu ",
              steps, control, differences, static_cast<unsigned long long>(nonzero),
              approximate.size() - at - control - differences,
              static_cast<unsigned long long>(PackedSize(approximate)));
  std::printf("copies=%zu inserted=%llu stream=%zu nrv2e=%llu nrv2e_commands=%llu entropy_literals=%.0f "
              "entropy_commands=%.0f nrv2e_new_file=%llu\n",
              copies.size(), static_cast<unsigned long long>(inserted), stream.size(),
              static_cast<unsigned long long>(PackedSize(stream)),
              static_cast<unsigned long long>(PackedSize(commands_only)), EntropyBytes(literal_counts),
              EntropyBytes(command_counts), static_cast<unsigned long long>(PackedSize(new_content)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: delta_ceiling OLD NEW [--stream FILE] [--approx-stream FILE] [--tuning KNOB=VALUE]...\n";
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::printf("%s", usage);
    return 0;
  }
  const char* stream_path = nullptr;
  const char* approx_stream_path = nullptr;
  ztrx::packer::DeltaTuning tuning;
  bool usable = argc >= 3;
  for (int i = 3; usable && i < argc; i += 2) {
    std::string option = argv[i];
    if (i + 1 >= argc) {
      usable = false;
    } else if (option == "--stream") {
      stream_path = argv[i + 1];
    } else if (option == "--approx-stream") {
      approx_stream_path = argv[i + 1];
    } else if (option != "--tuning" || !ztrx::bench::SetKnob(tuning, argv[i + 1])) {
      usable = false;
    }
  }
  if (!usable) {
    std::fprintf(stderr, "%s", usage);
    return 2;
  }
  try {
    return Run(argv[1], argv[2], stream_path, approx_stream_path, tuning);
  } catch (const ztrx::writer::WriterError& error) {
    std::fprintf(stderr, "delta_ceiling: %s\n", error.what());
    return 1;
  }
}

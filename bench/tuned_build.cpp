// Builds the package of two trees with the matcher's knobs set, on one
// thread and without verification, and prints its size and entry kinds:
//
//   tuned_build OLD NEW OUT [--tuning KNOB=VALUE]...
//
// bench/large_files.sh runs it with block_matching_from raised past a pair's
// size (the suffix array's matcher) and at its default (the block matcher).

#include <cstdio>
#include <string>

#include "bench/tuning_knobs.h"
#include "tools/packer/packer.h"

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: tuned_build OLD NEW OUT [--tuning KNOB=VALUE]...\n");
    return 2;
  }
  ztrx::packer::BuildOptions options;
  options.old_roots = {argv[1]};
  options.new_root = argv[2];
  options.jobs = 1;
  for (int i = 4; i < argc; i += 2) {
    if (std::string(argv[i]) != "--tuning" || !ztrx::bench::SetKnob(options.tuning, argv[i + 1])) {
      std::fprintf(stderr, "tuned_build: unknown option %s %s\n", argv[i], argv[i + 1]);
      return 2;
    }
  }
  ztrx::packer::BuildResult result = ztrx::packer::BuildPackage(options);
  if (result.outcome != ztrx::packer::BuildOutcome::Built) {
    for (const std::string& problem : result.problems) std::fprintf(stderr, "tuned_build: %s\n", problem.c_str());
    return 1;
  }
  try {
    ztrx::writer::WriteFileBytes(argv[3], ztrx::writer::AsSpan(result.package));
  } catch (const ztrx::writer::WriterError& error) {
    std::fprintf(stderr, "tuned_build: %s\n", error.what());
    return 1;
  }
  std::printf("package=%zu", result.package.size());
  for (const ztrx::packer::PlannedEntry& entry : result.entries) {
    std::printf(" %s:kind=%d,entry=%llu", entry.name.c_str(), static_cast<int>(entry.kind),
                static_cast<unsigned long long>(entry.entry_size));
  }
  std::printf("\n");
  return 0;
}

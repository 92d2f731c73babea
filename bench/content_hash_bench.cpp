// The hash of Checked entries (ContentHash: XXH64) against memcpy over the same
// buffer, in interleaved rounds: the hash must keep up with the rest of an
// install, which copies and writes every byte anyway.
//
//   content_hash_bench [--size MIB] [--rounds N]
//
// Prints, for a buffer that fits no cache (--size, default 64 MiB) and one
// that fits the L2 cache (256 KiB, hashed as many times as make up --size),
// each side's median time, its throughput in GB/s (10^9 bytes a second) and
// the median of its per-round ratios to memcpy. Target: 2 GB/s or more.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/interleaved_rounds.h"
#include "package/content_hash.h"

namespace {

volatile std::uint64_t g_sink = 0;

void Measure(const char* what, std::size_t block, std::size_t total, int rounds) {
  std::vector<std::uint8_t> source(block), target(block);
  std::mt19937_64 random(block);
  for (std::uint8_t& byte : source) byte = static_cast<std::uint8_t>(random());
  const std::size_t repeats = total / block;
  std::vector<ztrx::bench::Side> sides = {
      {"memcpy",
       [&] {
         for (std::size_t i = 0; i < repeats; ++i) {
           std::memcpy(target.data(), source.data(), block);
           g_sink = g_sink + target[i % block];
         }
       }},
      {"XXH64 (ContentHash)",
       [&] {
         for (std::size_t i = 0; i < repeats; ++i) g_sink = g_sink + ztrx::ContentHash({source.data(), block});
       }},
  };
  std::vector<ztrx::bench::SideFigures> figures = ztrx::bench::RunInterleaved(sides, 0, rounds, CLOCK_THREAD_CPUTIME_ID);
  std::printf("%s: %zu bytes x %zu, %d rounds\n", what, block, repeats, rounds);
  for (std::size_t i = 0; i < sides.size(); ++i) {
    const double bytes = static_cast<double>(block) * static_cast<double>(repeats);
    std::printf("  %-20s %8.4f s  %6.2f GB/s  time / memcpy %.3f (%.3f-%.3f)\n", sides[i].name.c_str(),
                figures[i].median_seconds, bytes / figures[i].median_seconds / 1e9, figures[i].median_ratio,
                figures[i].lowest_ratio, figures[i].highest_ratio);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 64;
  int rounds = 15;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--size") {
      mib = std::strtoul(argv[i + 1], nullptr, 10);
    } else if (option == "--rounds") {
      rounds = std::atoi(argv[i + 1]);
    } else {
      std::fprintf(stderr, "usage: content_hash_bench [--size MIB] [--rounds N]\n");
      return 2;
    }
  }
  if (mib == 0 || rounds < 1) {
    std::fprintf(stderr, "content_hash_bench: --size and --rounds must be positive\n");
    return 2;
  }
  const std::size_t total = mib << 20;
  Measure("beyond the caches", total, total, rounds);
  Measure("inside the L2 cache", 256 << 10, total, rounds);
  return 0;
}

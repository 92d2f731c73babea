// Loading a method-1 package (LoadPackageContent through the decompressing
// stream) against ucl_nrv2e_decompress_safe_8 over the same blocks in a tight
// loop, or a method-2 package against the LZMA SDK's one-call LzmaDecode over
// the same stream into one buffer; and the peak heap memory of a load.
//
//   package_load_bench [--method 1|2] [--size MIB] [--rounds N]   timings, ratio, peak memory
//   package_load_bench [--method 1|2] --memory-check              peak memory only; exit 1 above the bound
//   package_load_bench [--method 1|2] --forward [--size MIB]      a content of one whole file read forward
//                                                                 by the entry source against loading it whole
//
// The two sides run in interleaved rounds (one load each per round, CPU time
// of the thread, page faults included); the figure is the median of the
// per-round ratios, which a burst of load from other processes cannot move.
//
// Target: at least 90% of the decompressor's throughput, and no more than
// UnpackedSize + one block buffer (73,984 bytes; method 2: the 64 KiB input
// buffer and the decoder's tables) + a small constant.

#include <LzmaDec.h>
#include <malloc.h>
#include <ucl/ucl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/interleaved_rounds.h"
#include "package/entry_source.h"
#include "package/package_format.h"
#include "tools/package_writer/package_writer.h"

// ---------------------------------------------------------------------------
// Heap accounting: every malloc-family call of the process goes through here
// (glibc lets a program replace them), so a load's peak is measured exactly.
// Not under AddressSanitizer, which owns malloc itself.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZTRX_NO_HEAP_ACCOUNTING 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZTRX_NO_HEAP_ACCOUNTING 1
#endif

namespace {
std::atomic<std::int64_t> g_heap_now{0};
std::atomic<std::int64_t> g_heap_peak{0};

[[maybe_unused]] void Count(std::int64_t delta) {
  std::int64_t now = g_heap_now.fetch_add(delta, std::memory_order_relaxed) + delta;
  std::int64_t peak = g_heap_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
}  // namespace

#ifndef ZTRX_NO_HEAP_ACCOUNTING
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);

void* malloc(std::size_t size) {
  void* pointer = __libc_malloc(size);
  if (pointer) Count(static_cast<std::int64_t>(malloc_usable_size(pointer)));
  return pointer;
}
void* calloc(std::size_t count, std::size_t size) {
  void* pointer = __libc_calloc(count, size);
  if (pointer) Count(static_cast<std::int64_t>(malloc_usable_size(pointer)));
  return pointer;
}
void* realloc(void* pointer, std::size_t size) {
  std::int64_t before = pointer ? static_cast<std::int64_t>(malloc_usable_size(pointer)) : 0;
  void* grown = __libc_realloc(pointer, size);
  if (grown) {
    Count(static_cast<std::int64_t>(malloc_usable_size(grown)) - before);
  } else if (size == 0) {
    Count(-before);
  }
  return grown;
}
void free(void* pointer) {
  if (pointer) Count(-static_cast<std::int64_t>(malloc_usable_size(pointer)));
  __libc_free(pointer);
}
}
#endif

namespace {

using ztrx::writer::Bytes;

constexpr std::int64_t kBlockBuffer = 73984;
// Method 2: the input buffer and the decoder's tables for lc + lp = 3.
constexpr std::int64_t kLzmaBuffers = 65536 + (1984 + (0x300 << 3)) * 2;
// The state record and the page rounding of the content's allocation.
constexpr std::int64_t kSmallConstant = 8192;

std::size_t g_content_size = 32u << 20;
int g_method = 1;
// --forward: the content is one WholeFile entry, packed with an 8 MiB dictionary.
bool g_forward = false;
constexpr std::uint32_t kForwardDictionary = 8u << 20;

// Content that compresses like program files do (about 2.5 : 1 with level 10):
// runs drawn from a dictionary of short byte strings, mixed with random bytes.
const Bytes& Content() {
  static const Bytes content = [] {
    std::mt19937 random(2024);
    std::vector<Bytes> dictionary(512);
    for (Bytes& word : dictionary) {
      word.resize(3 + random() % 14);
      for (auto& byte : word) byte = static_cast<std::uint8_t>(random() % 4 == 0 ? random() : random() % 32);
    }
    Bytes out;
    out.reserve(g_content_size + 32);
    while (out.size() < g_content_size) {
      if (random() % 5 == 0) {
        for (int i = 0, n = 1 + static_cast<int>(random() % 8); i < n; ++i) out.push_back(static_cast<std::uint8_t>(random()));
      } else {
        const Bytes& word = dictionary[random() % 64 == 0 ? random() % 512 : random() % 48];
        out.insert(out.end(), word.begin(), word.end());
      }
    }
    out.resize(g_content_size);
    return out;
  }();
  return content;
}

// The package's content: Content() itself, or with --forward one entry that carries it.
const Bytes& PackageContent() {
  static const Bytes content =
      g_forward ? ztrx::writer::WholeFileEntry("big.bin", ztrx::writer::AsSpan(Content())) : Content();
  return content;
}

const Bytes& Package() {
  static const Bytes package = [] {
    if (g_method != 2) return ztrx::writer::CompressedPackage(ztrx::writer::AsSpan(PackageContent()));
    ztrx::writer::LzmaOptions options;
    if (g_forward) options.dictionary = kForwardDictionary;
    return ztrx::writer::LzmaPackage(ztrx::writer::AsSpan(PackageContent()), options);
  }();
  return package;
}

struct Block {
  const std::uint8_t* data;
  std::uint32_t length;
};

std::vector<Block> Blocks() {
  std::vector<Block> blocks;
  if (g_method == 2) return blocks;
  const Bytes& package = Package();
  for (std::size_t at = 5; at + 4 <= package.size();) {
    std::uint32_t length = package[at] | package[at + 1] << 8 | package[at + 2] << 16 |
                           static_cast<std::uint32_t>(package[at + 3]) << 24;
    blocks.push_back({package.data() + at + 4, length});
    at += 4 + length;
  }
  return blocks;
}

// Memory the content is written to. Warm: freed memory stays in the heap, so
// each load writes to pages that are already mapped (the decompressor side
// reuses one buffer). Fresh: every allocation maps new pages, and both sides
// pay for faulting UnpackedSize bytes in, as a first load does.
enum class Memory { kWarm, kFresh };

void SetMemoryMode(Memory memory) {
  const int threshold = memory == Memory::kWarm ? 1 << 30 : 128 << 10;
  mallopt(M_MMAP_THRESHOLD, threshold);
  mallopt(M_TRIM_THRESHOLD, threshold);
  if (memory == Memory::kFresh) malloc_trim(0);
}

void LoadOnce(ztrx::Stream& stream) {
  stream.Seek(0, ztrx::SeekOrigin::Begin);
  ztrx::LoadedPackage loaded = ztrx::LoadPackageContent(stream);
  if (loaded.outcome != ztrx::LoadOutcome::Loaded || loaded.content.size() != PackageContent().size()) {
    std::fprintf(stderr, "the package did not load\n");
    std::exit(1);
  }
}

void DecompressOnce(const std::vector<Block>& blocks, std::uint8_t* warm) {
  const std::size_t size = Content().size();
  auto* out = static_cast<std::uint8_t*>(warm ? warm : std::malloc(size));
  std::size_t at = 0;
  for (const Block& block : blocks) {
    ucl_uint produced = static_cast<ucl_uint>(size - at);
    if (out == nullptr ||
        ucl_nrv2e_decompress_safe_8(block.data, block.length, out + at, &produced, nullptr) != UCL_E_OK) {
      std::fprintf(stderr, "a block did not decompress\n");
      std::exit(1);
    }
    at += produced;
  }
  if (at != size) {
    std::fprintf(stderr, "the blocks did not give the whole content\n");
    std::exit(1);
  }
  if (!warm) std::free(out);
}

void* AllocateForDecoder(ISzAllocPtr, std::size_t size) { return std::malloc(size); }
void FreeForDecoder(ISzAllocPtr, void* address) { std::free(address); }
const ISzAlloc kDecoderAllocator = {AllocateForDecoder, FreeForDecoder};

// The SDK's one-call decoder over the whole stream in memory, into one buffer
// of the content's size.
void LzmaDecodeOnce(std::uint8_t* warm) {
  const std::size_t size = Content().size();
  const Bytes& package = Package();
  auto* out = static_cast<std::uint8_t*>(warm ? warm : std::malloc(size));
  SizeT produced = size;
  SizeT consumed = package.size() - 10;
  ELzmaStatus status;
  if (out == nullptr || LzmaDecode(out, &produced, package.data() + 10, &consumed, package.data() + 5, 5,
                                   LZMA_FINISH_ANY, &status, &kDecoderAllocator) != SZ_OK ||
      produced != size) {
    std::fprintf(stderr, "the LZMA stream did not decode\n");
    std::exit(1);
  }
  if (!warm) std::free(out);
}

// Times both sides in `rounds` interleaved rounds (after one untimed round)
// and prints their throughputs and the median ratio with its spread.
void ThroughputFigure(Memory memory, int rounds) {
  SetMemoryMode(memory);
  const std::vector<Block> blocks = Blocks();
  const std::size_t size = Content().size();
  ztrx::Stream stream = ztrx::CreateMemoryStream(*ztrx::ByteBuffer::CopyOf(ztrx::writer::AsSpan(Package())));
  std::uint8_t* warm = nullptr;
  if (memory == Memory::kWarm) {
    warm = static_cast<std::uint8_t*>(std::malloc(size));
    if (warm == nullptr) std::abort();
    std::memset(warm, 0, size);
  }
  const std::vector<ztrx::bench::Side> sides = {
      {g_method == 2 ? "LzmaDecode" : "ucl_nrv2e_decompress_safe_8",
       [&] { g_method == 2 ? LzmaDecodeOnce(warm) : DecompressOnce(blocks, warm); }},
      {"LoadPackageContent", [&] { LoadOnce(stream); }},
  };
  ztrx::bench::RunInterleaved(sides, 0, 1, CLOCK_THREAD_CPUTIME_ID);
  const std::vector<ztrx::bench::SideFigures> figures =
      ztrx::bench::RunInterleaved(sides, 0, rounds, CLOCK_THREAD_CPUTIME_ID);
  std::free(warm);
  const double megabytes = static_cast<double>(size) / 1e6;
  const ztrx::bench::SideFigures& load = figures[1];
  std::printf("| %s | %.0f MB/s | %.0f MB/s | %.1f%%%s (rounds: %.1f%% to %.1f%%) |\n",
              memory == Memory::kWarm ? "memory already mapped" : "freshly mapped memory",
              megabytes / load.median_seconds, megabytes / figures[0].median_seconds, 100.0 / load.median_ratio,
              memory == Memory::kWarm ? " (limit 90%)" : "", 100.0 / load.highest_ratio, 100.0 / load.lowest_ratio);
}

struct PeakMemory {
  std::int64_t above_start = 0;
  std::int64_t bound = 0;
};

PeakMemory MeasureLoadPeak() {
  const Bytes& package = Package();
  ztrx::Stream stream = ztrx::CreateMemoryStream(*ztrx::ByteBuffer::CopyOf(ztrx::writer::AsSpan(package)));
  std::int64_t start = g_heap_now.load();
  g_heap_peak.store(start);
  {
    ztrx::LoadedPackage loaded = ztrx::LoadPackageContent(stream);
    if (loaded.outcome != ztrx::LoadOutcome::Loaded) std::abort();
  }
  PeakMemory peak;
  peak.above_start = g_heap_peak.load() - start;
  peak.bound = static_cast<std::int64_t>(Content().size()) + (g_method == 2 ? kLzmaBuffers : kBlockBuffer) +
               kSmallConstant;
  return peak;
}

// Reads the one entry's data forward, in pieces, as the install run will.
void ReadForwardOnce(ztrx::Stream& stream) {
  stream.Seek(0, ztrx::SeekOrigin::Begin);
  ztrx::EntrySource source({0, 0});
  ztrx::SourcedEntry entry;
  std::uint64_t read = 0;
  if (source.Open(stream) == ztrx::LoadOutcome::Loaded && source.Next(entry) == ztrx::EntryOutcome::Entry &&
      entry.streamed()) {
    ztrx::ByteSpan piece;
    while (source.data_left() > 0 && source.ReadData(piece)) read += piece.size();
  }
  if (read != Content().size()) {
    std::fprintf(stderr, "the entry was not read forward\n");
    std::exit(1);
  }
}

int ForwardFigures(int rounds) {
  SetMemoryMode(Memory::kWarm);
  ztrx::Stream stream = ztrx::CreateMemoryStream(*ztrx::ByteBuffer::CopyOf(ztrx::writer::AsSpan(Package())));
  std::printf("content: one WholeFile entry of %zu bytes; package %zu bytes (method %d%s), %d rounds\n\n",
              Content().size(), Package().size(), g_method, g_method == 2 ? ", 8 MiB dictionary" : ", level 10",
              rounds);
  const std::vector<ztrx::bench::Side> sides = {
      {"LoadPackageContent", [&] { LoadOnce(stream); }},
      {"EntrySource read forward", [&] { ReadForwardOnce(stream); }},
  };
  ztrx::bench::RunInterleaved(sides, 0, 1, CLOCK_THREAD_CPUTIME_ID);
  const std::vector<ztrx::bench::SideFigures> figures =
      ztrx::bench::RunInterleaved(sides, 0, rounds, CLOCK_THREAD_CPUTIME_ID);
  const double megabytes = static_cast<double>(Content().size()) / 1e6;
  std::printf("| loaded whole | read forward | time of forward / whole, median (rounds) |\n|---|---|---|\n");
  std::printf("| %.0f MB/s | %.0f MB/s | %.2f (%.2f to %.2f) |\n", megabytes / figures[0].median_seconds,
              megabytes / figures[1].median_seconds, figures[1].median_ratio, figures[1].lowest_ratio,
              figures[1].highest_ratio);
#ifndef ZTRX_NO_HEAP_ACCOUNTING
  const std::int64_t start = g_heap_now.load();
  g_heap_peak.store(start);
  ReadForwardOnce(stream);
  std::printf("\npeak heap read forward: %lld bytes above the start (the content: %zu)\n",
              static_cast<long long>(g_heap_peak.load() - start), Content().size());
#endif
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool memory_check = false;
  int rounds = 15;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--memory-check") {
      memory_check = true;
    } else if (arg == "--method" && i + 1 < argc && (std::atoi(argv[i + 1]) == 1 || std::atoi(argv[i + 1]) == 2)) {
      g_method = std::atoi(argv[++i]);
    } else if (arg == "--size" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      g_content_size = static_cast<std::size_t>(std::atoi(argv[++i])) << 20;
    } else if (arg == "--rounds" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      rounds = std::atoi(argv[++i]);
    } else if (arg == "--forward") {
      g_forward = true;
    } else {
      std::printf(
          "usage: package_load_bench [--method 1|2] [--size MIB] [--rounds N]   LoadPackageContent against the\n"
          "           bare decompressor (%d rounds), and the peak heap\n"
          "       package_load_bench [--method 1|2] --memory-check   the peak heap only; exit 1 above the bound\n"
          "       package_load_bench [--method 1|2] --forward [--size MIB] [--rounds N]   one whole file read\n"
          "           forward by the entry source against loading the content whole, and the peak heap\n",
          rounds);
      return arg == "--help" ? 0 : 2;
    }
  }
#ifdef ZTRX_NO_HEAP_ACCOUNTING
  if (memory_check) {
    std::printf("heap accounting is not available under AddressSanitizer: skipped\n");
    return 77;  // CTest's skip code
  }
#endif
  if (memory_check) {
    g_content_size = 4u << 20;
    PeakMemory peak = MeasureLoadPeak();
    std::printf("method %d: peak heap of a load: %lld bytes above the start; bound %lld (UnpackedSize %zu + %lld + %lld)\n",
                g_method, static_cast<long long>(peak.above_start), static_cast<long long>(peak.bound),
                Content().size(), static_cast<long long>(g_method == 2 ? kLzmaBuffers : kBlockBuffer),
                static_cast<long long>(kSmallConstant));
    return peak.above_start <= peak.bound ? 0 : 1;
  }

  if (g_forward) return ForwardFigures(rounds);
  if (g_method == 2) {
    std::printf("content %zu bytes, package %zu bytes (method 2, default settings), %d rounds\n\n", Content().size(),
                Package().size(), rounds);
  } else {
    std::printf("content %zu bytes, package %zu bytes (method 1, level 10, %zu blocks), %d rounds\n\n",
                Content().size(), Package().size(), Blocks().size(), rounds);
  }
  std::printf("| content written to | LoadPackageContent | decompressor alone | share of its speed, median |\n"
              "|---|---|---|---|\n");
  ThroughputFigure(Memory::kWarm, rounds);
  ThroughputFigure(Memory::kFresh, rounds);
#ifndef ZTRX_NO_HEAP_ACCOUNTING
  PeakMemory peak = MeasureLoadPeak();
  std::printf("\npeak heap of a load: %lld bytes = UnpackedSize + %lld (limit: UnpackedSize + %lld + %lld)\n",
              static_cast<long long>(peak.above_start),
              static_cast<long long>(peak.above_start - static_cast<std::int64_t>(Content().size())),
              static_cast<long long>(g_method == 2 ? kLzmaBuffers : kBlockBuffer), static_cast<long long>(kSmallConstant));
#endif
  return 0;
}

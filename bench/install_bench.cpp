// The installation engine's figures, side by side with their baselines:
//  1. a package of whole files installed with `ztrx apply`, against loading the
//     same package (decompressing its blocks) plus plain writes of the same bytes;
//  2. ApplyDelta on a copy-heavy delta, in MB/s of new content, in both
//     forms (the approximate one adding differences to every copy);
//  3. ApplyDelta on one million small instructions, with a progress hook that
//     does nothing against no hook;
//  4. the peak memory of an install of one large delta entry, against the bound
//     PackageContent + old version + new content + unchanged-check copy;
//  5. the cost of flushing new content before its move (see FlushFigure).
//
//   install_bench                  all figures (median of 7 runs each)
//   install_bench --whole-only     figure 1 only
//   install_bench --hook-only      figure 3 only
//   install_bench --delta-only     figure 2 only
//   install_bench --memory-check   figure 4 only; exit 1 above the bound
//   install_bench --flush-only [N]  figure 5 only, with N new files (2000)
//
// A small timing tool rather than Google Benchmark: each figure is a ratio of
// two measurements taken in the same process, one after the other.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/interleaved_rounds.h"
#include "install/install_run.h"
#include "package/delta.h"
#include "package/package_format.h"
#include "tools/package_writer/package_writer.h"
#include "platform/posix/posix_file_system.h"
#include "tools/ztrx/command.h"

namespace {

using ztrx::writer::Bytes;
using ztrx::writer::Instruction;
namespace fs = std::filesystem;

using ztrx::bench::Median;
using ztrx::bench::Now;

constexpr int kRuns = 7;

// Median time in seconds of `run`, with `prepare` (not timed) before each:
// wall time by default, the thread's CPU time for pure computation (other
// processes on a shared machine then disturb it less).
double TimeIt(const std::function<void()>& prepare, const std::function<void()>& run,
              clockid_t clock = CLOCK_MONOTONIC) {
  std::vector<double> seconds;
  for (int i = 0; i < kRuns; ++i) {
    prepare();
    const double start = Now(clock);
    run();
    seconds.push_back(Now(clock) - start);
  }
  return Median(seconds);
}

Bytes ProgramLikeBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<Bytes> words(256);
  for (Bytes& word : words) {
    word.resize(3 + random() % 12);
    for (auto& byte : word) byte = static_cast<std::uint8_t>(random() % 3 == 0 ? random() : random() % 32);
  }
  Bytes out;
  while (out.size() < size) {
    if (random() % 6 == 0) {
      out.push_back(static_cast<std::uint8_t>(random()));
    } else {
      const Bytes& word = words[random() % 40];
      out.insert(out.end(), word.begin(), word.end());
    }
  }
  out.resize(size);
  return out;
}

fs::path ScratchDirectory(const char* name) {
  fs::path path = fs::temp_directory_path() / (std::string("ztrx-bench-") + name + "-" + std::to_string(::getpid()));
  fs::remove_all(path);
  fs::create_directories(path);
  return path;
}

void Fresh(const fs::path& path) {
  fs::remove_all(path);
  fs::create_directories(path);
}

// 1. Whole files with the headless command against decompression + plain writes.
void WholeFilesFigure() {
  constexpr int kFiles = 64;
  constexpr std::size_t kFileSize = 512 * 1024;
  ztrx::writer::ContentBuilder builder;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    names.push_back((i % 4 == 0 ? "sub\\file" : "file") + std::to_string(i) + ".bin");
    Bytes content = ProgramLikeBytes(kFileSize, static_cast<unsigned>(i));
    builder.AddWholeFile(names.back(), ztrx::writer::AsSpan(content));
  }
  Bytes package = ztrx::writer::CompressedPackage(ztrx::writer::AsSpan(builder.bytes()));
  fs::path work = ScratchDirectory("whole");
  const std::string package_path = (work / "package.bin").string();
  ztrx::writer::WriteFileBytes(package_path, ztrx::writer::AsSpan(package));
  const fs::path target = work / "target";

  auto apply_once = [&] { return TimeIt([&] { Fresh(target); }, [&] {
    std::ostringstream out, err;
    if (ztrx::cli::Run({"apply", "--yes", package_path, target.string()}, out, err) != 0) std::abort();
  }); };

  bool sync_baseline = false;
  auto baseline_once = [&] { return TimeIt([&] { Fresh(target); }, [&] {
    ztrx::Stream file = ztrx::OpenHostFileForReading(package_path);
    ztrx::LoadedPackage loaded = ztrx::LoadPackageContent(file);
    ztrx::ContentReader reader(loaded.content.span());
    ztrx::EntryHeader header;
    fs::create_directories(target / "sub");
    while (reader.remaining() > 0 && ztrx::ReadEntryHeader(reader, header) == ztrx::HeaderOutcome::Ok) {
      std::string relative = header.name;
      std::replace(relative.begin(), relative.end(), '\\', '/');
      int fd = ::open((target / relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      std::size_t length = header.end() - header.data_start;
      if (fd < 0 || ::write(fd, loaded.content.data() + header.data_start, length) != static_cast<ssize_t>(length)) {
        std::abort();
      }
      ::close(fd);
      reader.Seek(header.end());
    }
    if (sync_baseline) {  // the new content on the disk, as the install leaves it
      int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0 || ::syncfs(fd) != 0) std::abort();
      ::close(fd);
    }
  }); };
  // Interleaved; the fastest of three medians, since a shared machine only ever adds time.
  double apply = 1e9, baseline = 1e9, synced = 1e9;
  for (int i = 0; i < 3; ++i) {
    apply = std::min(apply, apply_once());
    sync_baseline = false;
    baseline = std::min(baseline, baseline_once());
    sync_baseline = true;
    synced = std::min(synced, baseline_once());
  }
  const double megabytes = kFiles * kFileSize / 1e6;
  std::printf("| whole files (%d x %zu KiB, %.1f MB compressed) | %.1f ms (%.0f MB/s) | %.1f ms (%.0f MB/s) | %.2f |\n",
              kFiles, kFileSize / 1024, package.size() / 1e6, apply * 1e3, megabytes / apply, baseline * 1e3,
              megabytes / baseline, apply / baseline);
  std::printf("| the same, the baseline ending with one syncfs | | %.1f ms (%.0f MB/s) | %.2f |\n", synced * 1e3,
              megabytes / synced, apply / synced);
  fs::remove_all(work);
}

// Median time of ApplyDelta; with `reuse` the new content goes into a buffer
// whose memory is already mapped (the engine's own work), otherwise into fresh
// memory as in an install (page faults included).
double TimeDelta(const Bytes& old_version, const Bytes& stream, ztrx::ProgressHook hook, bool reuse,
                 std::size_t& produced, ztrx::DeltaForm form = ztrx::DeltaForm::CopyInsert) {
  ztrx::ByteBuffer kept;
  return TimeIt([&] { kept.Clear(); }, [&] {
    ztrx::ContentReader reader({stream.data(), stream.size()});
    ztrx::ByteBuffer fresh;
    ztrx::ByteBuffer& out = reuse ? kept : fresh;
    if (ztrx::ApplyDelta(form, {old_version.data(), old_version.size()}, reader, stream.size(), out, hook) !=
        ztrx::DeltaOutcome::Ok) {
      std::abort();
    }
    produced = out.size();
  }, CLOCK_THREAD_CPUTIME_ID);
}

// 2. Copy-heavy delta: 4 KiB runs from all over a 64 MiB old version.
void CopyHeavyFigure() {
  const Bytes old_version = ProgramLikeBytes(64u << 20, 7);
  std::mt19937 random(3);
  std::vector<Instruction> instructions;
  std::size_t cursor = 0;
  for (std::size_t made = 0; made < old_version.size(); made += 4096) {
    std::size_t start = random() % (old_version.size() - 4096);
    if (start >= cursor) {
      instructions.push_back(Instruction::CopyForward(4096, static_cast<std::uint32_t>(start - cursor)));
    } else if (!instructions.empty() && start + 4096 + 1 <= cursor) {
      instructions.push_back(Instruction::CopyBackward(4096, static_cast<std::uint32_t>(cursor - 1 - 4096 - start)));
    } else {
      start = cursor;
      instructions.push_back(Instruction::CopyForward(4096, 0));
    }
    cursor = start + 4096;
    if (made % (1 << 20) == 0 && instructions.back().kind != ztrx::writer::InstructionKind::Insert) {
      instructions.push_back(Instruction::Insert("patch"));
    }
  }
  const Bytes stream = ztrx::writer::EncodeDelta(instructions);
  std::size_t produced = 0;
  for (bool reuse : {true, false}) {
    double seconds = TimeDelta(old_version, stream, {}, reuse, produced);
    std::printf("| copy-heavy delta (%zu instructions, 4 KiB runs), %s | %.1f ms | %.0f MB/s of new content |\n",
                instructions.size(), reuse ? "memory already mapped" : "freshly mapped memory", seconds * 1e3,
                produced / seconds / 1e6);
  }

  // The same runs in the approximate form, every 16th byte with a difference
  // (as a moved address would have), a small insert now and then.
  ztrx::writer::ApproxDeltaBuilder approximate;
  std::vector<std::uint8_t> differences(4096, 0);
  for (std::size_t i = 0; i < differences.size(); i += 16) differences[i] = static_cast<std::uint8_t>(i / 16 + 1);
  std::int64_t approximate_cursor = 0;
  std::size_t steps = 0;
  for (std::size_t made = 0; made < old_version.size(); made += 4096, ++steps) {
    const std::int64_t start = static_cast<std::int64_t>(random() % (old_version.size() - 4096));
    approximate.Add(start - approximate_cursor, 4096, false, {differences.data(), differences.size()},
                    made % (1 << 20) == 0 ? ztrx::writer::AsSpan("patch") : ztrx::ByteSpan{});
    approximate_cursor = start + 4096;
  }
  const Bytes approximate_stream = approximate.Finish();
  for (bool reuse : {true, false}) {
    double seconds = TimeDelta(old_version, approximate_stream, {}, reuse, produced, ztrx::DeltaForm::Approximate);
    std::printf("| approximate copy-heavy delta (%zu steps, 4 KiB copies plus differences), %s | %.1f ms | %.0f MB/s "
                "of new content |\n",
                steps, reuse ? "memory already mapped" : "freshly mapped memory", seconds * 1e3,
                produced / seconds / 1e6);
  }
}

void DoNothing(void*, std::size_t) {}

// 3. One million small instructions, with and without a hook.
void SmallInstructionsFigure() {
  const Bytes old_version = ProgramLikeBytes(1u << 20, 9);
  std::mt19937 random(5);
  std::vector<Instruction> instructions;
  std::size_t cursor = 0;
  while (instructions.size() < 1000000) {
    if (instructions.size() % 2 == 0) {
      std::size_t length = 1 + random() % 4;
      if (cursor + length + 64 > old_version.size()) {
        // Back to the start: a backward copy of the first byte leaves the cursor at 1.
        instructions.push_back(Instruction::CopyBackward(1, static_cast<std::uint32_t>(cursor - 2)));
        cursor = 1;
      }
      std::size_t start = cursor + random() % 64;
      instructions.push_back(Instruction::CopyForward(static_cast<std::uint32_t>(length),
                                                      static_cast<std::uint32_t>(start - cursor)));
      cursor = start + length;
    } else {
      instructions.push_back(Instruction::Insert(Bytes(1 + random() % 3, static_cast<std::uint8_t>(random()))));
    }
  }
  const Bytes stream = ztrx::writer::EncodeDelta(instructions);
  std::size_t produced = 0;
  // Interleaved, so that both see the same machine; the fastest of eleven
  // medians, since a shared machine only ever adds time.
  double without = 1e9, with = 1e9;
  for (int i = 0; i < 11; ++i) {
    without = std::min(without, TimeDelta(old_version, stream, {}, true, produced));
    with = std::min(with, TimeDelta(old_version, stream, {DoNothing, nullptr}, true, produced));
  }
  std::printf("| %zu small instructions | %.1f ms without a hook | %.1f ms with a hook that does nothing | +%.1f%% |\n",
              instructions.size(), without * 1e3, with * 1e3, (with / without - 1) * 100);
}

long StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

class SilentUser : public ztrx::UserInterface {
 public:
  void ShowMessage(const ztrx::Text&, ztrx::MessageOwner) override {}
  bool AskYesNo(const ztrx::Text&) override { return true; }
  int Progress() const override { return 0; }
  void SetProgress(int) override {}
  void DispatchWaitingMessages() override {}
  void PostQuit() override {}
};

// The measuring side of figure 4, in a process of its own so that nothing the
// benchmark made before counts: installs DIR/package.bin into DIR and writes
// its resident size before the run and its resident peak to DIR/memory.txt.
int MemoryChild(const std::string& directory) {
  ztrx::PosixFileSystem files;
  SilentUser user;
  std::string target = *ztrx::WindowsPathOfHostDirectory(directory);
  ztrx::Stream package = ztrx::OpenHostFileForReading(directory + "/package.bin");
  const long before = StatusKilobytes("VmRSS:");
  ztrx::InstallRunResult result = ztrx::RunInstall(target, package, files, user);
  const long peak = StatusKilobytes("VmHWM:");
  std::ofstream(directory + "/memory.txt") << before << " " << peak << " " << result.updated.size() << "\n";
  return 0;
}

// 4. Peak memory of an install of one large delta entry, measured in a child.
int MemoryFigure(bool check_only) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  std::printf("memory check skipped under AddressSanitizer\n");
  return 77;  // CTest's skip code
#endif
#endif
  constexpr std::size_t kSize = 24u << 20;
  const Bytes old_version = ProgramLikeBytes(kSize, 11);
  Bytes new_version = old_version;
  std::vector<Instruction> instructions;
  for (std::size_t i = 0; i < new_version.size(); i += 100000) {  // scattered one-byte edits
    new_version[i] ^= 0x5A;
    std::size_t run = std::min<std::size_t>(100000, new_version.size() - i);
    instructions.push_back(Instruction::Insert(Bytes{new_version[i]}));
    if (run > 1) instructions.push_back(Instruction::CopyForward(static_cast<std::uint32_t>(run - 1), 1));
  }
  const Bytes content = ztrx::writer::ContentBuilder()
                            .AddDeltaFromSame("big.bin", ztrx::writer::AsSpan(old_version), instructions)
                            .Take();
  fs::path work = ScratchDirectory("memory");
  ztrx::writer::WriteFileBytes((work / "big.bin").string(), ztrx::writer::AsSpan(old_version));
  ztrx::writer::WriteFileBytes((work / "package.bin").string(),
                               ztrx::writer::AsSpan(ztrx::writer::StoredPackage(ztrx::writer::AsSpan(content))));

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string command = "'" + self + "' --memory-child '" + work.string() + "'";
  long before = 0, peak = 0, updated = 0;
  if (std::system(command.c_str()) == 0) std::ifstream(work / "memory.txt") >> before >> peak >> updated;
  const bool installed = updated == 1 && ztrx::writer::ReadFileBytes((work / "big.bin").string()) == new_version;
  fs::remove_all(work);

  constexpr double kMiB = 1048576.0;
  const double used = (peak - before) / 1024.0;
  const double held = (content.size() + old_version.size() + new_version.size()) / kMiB;
  // The bound: content + old version + new content + the unchanged check's copy + 1 MiB.
  const double bound = held + new_version.size() / kMiB + 1.0;
  std::printf("| one delta entry: content %.2f MiB, old %.0f MiB, new %.0f MiB | %.1f MiB | %.1f MiB | %.1f MiB |\n",
              content.size() / kMiB, old_version.size() / kMiB, new_version.size() / kMiB, used, held, bound);
  if (!installed) {
    std::printf("the install did not produce the new version\n");
    return 1;
  }
  return check_only && used > bound ? 1 : 0;
}


// 5. The cost of flushing new content before its move: many small new files
//    installed by the engine, with the new files waiting for one flush (one
//    syncfs) and with a flush for each file, against plain writes without any
//    flush and plain writes followed by one syncfs (`cp -r` + `sync -f`).
// The POSIX file system without its flushes: the engine's cost without them.
class UnflushedFileSystem : public ztrx::PosixFileSystem {
 public:
  bool FlushFiles(std::span<const std::string>) override { return true; }
};

void FlushFigure(int files) {
  constexpr std::size_t kFileSize = 4096;
  ztrx::writer::ContentBuilder builder;
  for (int i = 0; i < files; ++i) {
    Bytes content = ProgramLikeBytes(kFileSize, static_cast<unsigned>(i));
    builder.AddWholeFile("d" + std::to_string(i % 16) + "\\f" + std::to_string(i) + ".bin", ztrx::writer::AsSpan(content));
  }
  const Bytes content = builder.bytes();
  fs::path work = ScratchDirectory("flush");
  const fs::path target = work / "target";

  auto engine = [&](bool wait, bool flush) {
    ztrx::PosixFileSystem flushing;
    UnflushedFileSystem unflushed;
    ztrx::FileSystem& posix = flush ? static_cast<ztrx::FileSystem&>(flushing) : unflushed;
    SilentUser user;
    ztrx::Stream package = ztrx::CreateMemoryStream(
        *ztrx::ByteBuffer::CopyOf(ztrx::writer::AsSpan(ztrx::writer::StoredPackage(ztrx::writer::AsSpan(content)))));
    ztrx::InstallLimits limits;
    limits.new_files_wait = wait;
    ztrx::InstallRunResult result =
        ztrx::RunInstall(*ztrx::WindowsPathOfHostDirectory(target.string()), package, posix, user, limits);
    if (result.updated.size() != static_cast<std::size_t>(files)) std::abort();
  };
  auto plain = [&](bool sync) {
    ztrx::ContentReader reader({content.data(), content.size()});
    ztrx::EntryHeader header;
    while (reader.remaining() > 0 && ztrx::ReadEntryHeader(reader, header) == ztrx::HeaderOutcome::Ok) {
      std::string relative = header.name;
      std::replace(relative.begin(), relative.end(), '\\', '/');
      fs::create_directories((target / relative).parent_path());
      int fd = ::open((target / relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      std::size_t length = header.end() - header.data_start;
      if (fd < 0 || ::write(fd, content.data() + header.data_start, length) != static_cast<ssize_t>(length)) std::abort();
      ::close(fd);
      reader.Seek(header.end());
    }
    if (sync) {
      int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0 || ::syncfs(fd) != 0) std::abort();
      ::close(fd);
    }
  };
  const auto fresh_target = [&] {
    Fresh(target);
    ::sync();
  };
  const std::vector<ztrx::bench::Side> sides = {
      {"plain writes, no flush", [&] { plain(false); }, fresh_target},
      {"plain writes + one syncfs", [&] { plain(true); }, fresh_target},
      {"engine without flushes", [&] { engine(true, false); }, fresh_target},
      {"engine, new files wait for one flush", [&] { engine(true, true); }, fresh_target},
      {"engine, a flush for each file", [&] { engine(false, true); }, fresh_target},
  };
  const std::vector<ztrx::bench::SideFigures> figures = ztrx::bench::RunInterleaved(sides, 1, 5);
  for (std::size_t i = 0; i < sides.size(); ++i) {
    std::printf("| %d new files of 4 KiB in 16 folders | %s | %.0f ms | %.2f x |\n", files, sides[i].name.c_str(),
                figures[i].median_seconds * 1e3, figures[i].median_ratio);
  }
  fs::remove_all(work);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--flush-only") {
    FlushFigure(argc > 2 ? std::atoi(argv[2]) : 2000);
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "--whole-only") {
    WholeFilesFigure();
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "--delta-only") {
    CopyHeavyFigure();
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "--hook-only") {
    SmallInstructionsFigure();
    return 0;
  }
  if (argc > 2 && std::string(argv[1]) == "--memory-child") return MemoryChild(argv[2]);
  if (argc > 1 && std::string(argv[1]) == "--memory-check") return MemoryFigure(true);
  std::printf("| install of whole files | ztrx apply | decompression + plain writes | ratio (limit 1.2) |\n|---|---|---|---|\n");
  WholeFilesFigure();
  std::printf("\n| delta | time | throughput (limit: 1 GB/s) |\n|---|---|---|\n");
  CopyHeavyFigure();
  std::printf("\n| delta | without hook | with hook | cost (limit 10%%) |\n|---|---|---|---|\n");
  SmallInstructionsFigure();
  std::printf("\n| install | side | time | against plain writes + one syncfs |\n|---|---|---|---|\n");
  FlushFigure(2000);
  std::printf("\n| install | resident peak of the run | content + old + new | bound |\n|---|---|---|---|\n");
  return MemoryFigure(false);
}

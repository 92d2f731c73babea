// The package must not depend on how many threads plan and compress it, nor on
// their scheduling; a failure on any thread must read as it does on one.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/packer/packer_test_support.h"
#include "tools/packer/packer.h"
#include "tools/packer/verify.h"

namespace ztrx::packer {
namespace {

using testing::FileMap;
using testing::ProgramLike;
using testing::Recompiled;
using testing::TempDir;
using testing::WriteTree;

// A release touching many files of varied sizes, meant to need every kind of
// entry: deltas against the same name, renamed, moved and copied files, whole
// files (new, or rewritten beyond a delta's reach), unchanged and empty files,
// and more than one run of compressed blocks.
void WriteRelease(const TempDir& dir) {
  FileMap old_files, new_files;
  auto name = [](const char* stem, int i, const char* extension) {
    return std::string(stem) + (i < 10 ? "0" : "") + std::to_string(i) + extension;
  };
  for (int i = 0; i < 16; ++i) {
    std::string program = ProgramLike(100 + i, 1500 + i * i * 900);
    old_files["bin/" + name("m", i, ".dll")] = program;
    new_files["bin/" + name("m", i, ".dll")] = Recompiled(program, 4 + i, 50 + i * 7, 200 + i);
  }
  for (int i = 0; i < 6; ++i) {
    std::string program = ProgramLike(300 + i, 10000 + i * 7000);
    old_files["data/" + name("r", i, ".pak")] = program;
    new_files["data/" + name("renamed-r", i, ".pak")] = Recompiled(program, 8, 30, 400 + i);
  }
  for (int i = 0; i < 4; ++i) {
    std::string program = ProgramLike(500 + i, 6000 + i * 3000);
    old_files["plugins/" + name("p", i, "/settings.cfg")] = program;
    new_files["moved/" + name("p", i, "/settings.cfg")] = Recompiled(program, 2, 20, 600 + i);
    new_files["copies/" + name("c", i, ".bin")] = old_files["bin/" + name("m", i + 3, ".dll")];
  }
  for (int i = 0; i < 8; ++i) new_files["res/" + name("n", i, ".res")] = ProgramLike(700 + i, 700 + i * 5000);
  old_files["rewritten.dat"] = ProgramLike(800, 20000);
  new_files["rewritten.dat"] = ProgramLike(801, 20000);
  for (int i = 0; i < 10; ++i) {
    old_files["same/" + name("u", i, ".txt")] = new_files["same/" + name("u", i, ".txt")] = ProgramLike(900 + i, 500 + i * 100);
  }
  old_files["empty-then-full.txt"] = "";
  new_files["empty-then-full.txt"] = ProgramLike(950, 3000);
  new_files["empty.txt"] = "";
  new_files["big/archive.bin"] = ProgramLike(960, 1300000);
  WriteTree(dir / "old", old_files);
  WriteTree(dir / "new", new_files);
}

BuildResult Build(const TempDir& dir, unsigned jobs, std::uint64_t parallel_memory = std::uint64_t{1} << 30) {
  BuildOptions options;
  options.old_roots = {dir / "old"};
  options.new_root = dir / "new";
  options.version_tag = "2.0";
  options.level = 6;
  options.jobs = jobs;
  options.parallel_memory = parallel_memory;
  return BuildPackage(options);
}

std::string Described(const BuildResult& result) {
  std::string text;
  for (const PlannedEntry& entry : result.entries) {
    text += std::to_string(static_cast<int>(entry.kind)) + " " + entry.name + " <- " + entry.base_name + " " +
            std::to_string(entry.entry_size) + "\n";
  }
  for (const std::string& note : result.notes) text += "note: " + note + "\n";
  for (const std::string& removed : result.removed) text += "removed: " + removed + "\n";
  text += "unchanged " + std::to_string(result.unchanged_files) + ", content " + std::to_string(result.content_bytes);
  return text;
}

TEST(ParallelBuildTest, EveryThreadCountGivesTheSameBytes) {
  TempDir dir;
  WriteRelease(dir);
  BuildResult one_thread = Build(dir, 1);
  ASSERT_EQ(one_thread.outcome, BuildOutcome::Built);
  std::size_t whole = 0, same = 0, other = 0;
  for (const PlannedEntry& entry : one_thread.entries) {
    (entry.kind == EntryKind::WholeFile ? whole : HasOldName(entry.kind) ? other : same)++;
  }
  // The release reaches every path of the choice, and the content spans several runs of blocks.
  EXPECT_GE(same, 16u);
  EXPECT_GE(other, 14u);
  EXPECT_GE(whole, 11u);
  EXPECT_EQ(one_thread.unchanged_files, 10u);
  EXPECT_GT(one_thread.content_bytes, 1u << 20);

  struct Case {
    unsigned jobs;
    std::uint64_t parallel_memory;
  };
  // Repeated runs meet other schedules; a budget of nothing makes threads wait for each other.
  for (Case run : {Case{4, 1u << 30}, Case{4, 1u << 30}, Case{2, 1u << 30}, Case{3, 0}, Case{8, 1u << 30}}) {
    BuildResult parallel = Build(dir, run.jobs, run.parallel_memory);
    ASSERT_EQ(parallel.outcome, BuildOutcome::Built) << run.jobs;
    EXPECT_EQ(Described(parallel), Described(one_thread)) << run.jobs << " threads";
    EXPECT_TRUE(parallel.package == one_thread.package) << run.jobs << " threads";
  }
  VerifyResult check = VerifyPackage(dir / "old", dir / "new", writer::AsSpan(one_thread.package));
  EXPECT_TRUE(check.matches);
}

// Files that vanish once planning starts: every thread count reports the
// first failure in tree order, even when a later file fails sooner (f07's old
// version is large, and its second base fails only after that delta).
TEST(ParallelBuildTest, AFailingFileReadsTheSameOnEveryThreadCount) {
  for (unsigned jobs : {1u, 2u, 4u}) {
    TempDir dir;
    FileMap old_files, new_files;
    for (int i = 0; i < 30; ++i) {
      std::string name = "f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bin";
      old_files[name] = ProgramLike(i, i == 7 ? 1500000 : 4000 + i * 500);
      new_files[name] = Recompiled(old_files[name], 3, 40, 50 + i);
    }
    old_files["other/copy.bin"] = new_files["f07.bin"];  // a second base of f07.bin
    WriteTree(dir / "old", old_files);
    WriteTree(dir / "new", new_files);
    BuildOptions options;
    options.old_roots = {dir / "old"};
    options.new_root = dir / "new";
    options.level = 3;
    options.jobs = jobs;
    bool removed = false;
    options.progress = [&](const BuildProgress& progress) {
      if (removed || std::string(progress.stage) != "delta") return;
      removed = true;
      for (const char* name : {"old/other/copy.bin", "new/f08.bin", "new/f29.bin"}) std::filesystem::remove(dir / name);
    };
    BuildResult result = BuildPackage(options);
    EXPECT_EQ(result.outcome, BuildOutcome::Failed) << jobs;
    EXPECT_EQ(result.problems, std::vector<std::string>{"cannot open " + (dir / "old") + "/other/copy.bin"}) << jobs;
    EXPECT_TRUE(result.package.empty()) << jobs;
  }
}

}  // namespace
}  // namespace ztrx::packer

// The install scenarios, each stopped dead after every file operation (see
// crash_points.h), then run again.
#include <gtest/gtest.h>

#include "tests/install/crash_points.h"
#include "tools/package_writer/package_writer.h"

namespace ztrx {
namespace {

using testing::CrashCase;
using writer::ContentBuilder;
using writer::Instruction;

std::vector<std::uint8_t> Stored(const writer::Bytes& content) { return writer::StoredPackage(writer::AsSpan(content)); }

struct Scenario {
  const char* what;
  CrashCase c;
};

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.what; }

class CrashPoints : public ::testing::TestWithParam<Scenario> {};

TEST_P(CrashPoints, LoseNothingAndFinishOnTheNextRun) {
  for (bool wait : {true, false}) {
    SCOPED_TRACE(wait ? "new files wait for one flush" : "every file moves in at once");
    CrashCase c = GetParam().c;
    c.new_files_wait = wait;
    EXPECT_GT(testing::CheckEveryCrashPoint(c), 0);
  }
}

// With C:\app\ the folder's path has 250 characters: its files' names of up to
// nine characters fit the longest Windows path, a temporary name beside them not.
const std::string kDeepFolder = std::string(242, 'd') + "\\";

INSTANTIATE_TEST_SUITE_P(
    Scenarios, CrashPoints,
    ::testing::Values(
        Scenario{"new, replaced and unchanged files in folders",
                 {{{"a.txt", "old"}, {"same.txt", "same"}, {"sub\\keep.txt", "k"}},
                  Stored(ContentBuilder()
                             .AddWholeFile("a.txt", writer::AsSpan("new"))
                             .AddWholeFile("same.txt", writer::AsSpan("same"))
                             .AddWholeFile("sub\\b.txt", writer::AsSpan("b"))
                             .AddWholeFile("sub\\deep\\c.txt", writer::AsSpan("c"))
                             .AddWholeFile("d.txt", writer::AsSpan(""))
                             .Take())}},
        Scenario{"a leading VERSION tags the backups and is replaced in place",
                 {{{"VERSION", "1.0"}, {"app.exe", "v1"}, {"app.exe.000.old", "v0"}, {"app.exe.2.0-005.old", "x"}},
                  Stored(ContentBuilder()
                             .AddWholeFile("VERSION", writer::AsSpan("2.0"))
                             .AddWholeFile("app.exe", writer::AsSpan("v2"))
                             .AddWholeFile("new.dll", writer::AsSpan("n"))
                             .Take())}},
        Scenario{"deltas, one rebuilt from the backup an earlier entry left",
                 {{{"base.dat", "v1v1"}, {"other.dat", "o"}},
                  Stored(ContentBuilder()
                             .AddDeltaFromOther("first.dat", "base.dat", writer::AsSpan("v1v1"),
                                                {Instruction::CopyForward(4, 0)})
                             .AddDeltaFromSame("base.dat", writer::AsSpan("v1v1"), {Instruction::Insert("v2v2")})
                             .AddDeltaFromOther("third.dat", "base.dat", writer::AsSpan("v1v1"),
                                                {Instruction::CopyForward(4, 0), Instruction::Insert("!")})
                             .AddWholeFile("other.dat", writer::AsSpan("O"))
                             .Take())}},
        Scenario{"the backup move fails and the user goes on without one",
                 {{{"a.txt", "old"}, {"b.txt", "b"}},
                  Stored(ContentBuilder()
                             .AddWholeFile("a.txt", writer::AsSpan("new"))
                             .AddWholeFile("b.txt", writer::AsSpan("B"))
                             .Take()),
                  {.move_fails = {"a.txt"}},
                  {true}}},
        Scenario{"one write fails and is skipped, one old version is missing and skipped",
                 {{{"a.txt", "old"}},
                  Stored(ContentBuilder()
                             .AddWholeFile("x.txt", writer::AsSpan("x"))
                             .AddWholeFile("a.txt", writer::AsSpan("new"))
                             .AddDeltaFromSame("gone.dat", writer::AsSpan("zz"), {Instruction::CopyForward(2, 0)})
                             .AddWholeFile("y.txt", writer::AsSpan("y"))
                             .Take()),
                  {.write_fails = {"~ztrx002.tmp"}},
                  {true, true}}},
        Scenario{"a No stops the run halfway",
                 {{{"a.txt", "old"}},
                  Stored(ContentBuilder()
                             .AddWholeFile("a.txt", writer::AsSpan("new"))
                             .AddWholeFile("n.txt", writer::AsSpan("n"))
                             .AddDeltaFromSame("gone.dat", writer::AsSpan("zz"), {Instruction::CopyForward(2, 0)})
                             .AddWholeFile("never.txt", writer::AsSpan("v"))
                             .Take()),
                  {},
                  {false}}},
        Scenario{"a folder too deep for the temporary name beside the file",
                 {{{kDeepFolder + "ab", "old"}},
                  Stored(ContentBuilder()
                             .AddWholeFile(kDeepFolder + "ab", writer::AsSpan("new"))
                             .AddWholeFile(kDeepFolder + "c", writer::AsSpan("c"))
                             .Take())}}));

// Many new files in several folders and a replaced one: they wait for one flush and move in together.
TEST(CrashPoints, ManyNewFilesWaitForOneFlush) {
  ContentBuilder content;
  for (int i = 0; i < 12; ++i) {
    std::string name = std::string(i % 3 == 0 ? "" : i % 3 == 1 ? "one\\" : "two\\") + "f" + std::to_string(i);
    content.AddWholeFile(name, writer::AsSpan("content " + std::to_string(i)));
  }
  CrashCase c{{{"f0", "old"}}, Stored(content.Take())};
  MemoryFileSystem memory;
  // Runs `c` on `files`: the flushes it made; the updated names must be those of the run on `memory`.
  std::vector<std::string> updated;
  auto flushes_of_run = [&](MemoryFileSystem& files) {
    testing::Prepare(files, c);
    const std::uint64_t before = files.flush_calls();
    testing::ScriptedUser user;
    InstallRunResult result = testing::RunOnce(files, c, user);
    if (&files == &memory) updated = result.updated;
    EXPECT_EQ(result.updated, updated);
    return files.flush_calls() - before;
  };
  EXPECT_EQ(flushes_of_run(memory), 1u);  // the replaced f0 and the eleven new files together
  EXPECT_EQ(updated.size(), 12u);
  EXPECT_EQ(updated.front(), "f0");
  EXPECT_GT(testing::CheckEveryCrashPoint(c), 0);
  // Moving in at once, as on Windows: a flush for each file.
  c.new_files_wait = false;
  MemoryFileSystem at_once;
  EXPECT_EQ(flushes_of_run(at_once), 12u);
  EXPECT_EQ(at_once.Snapshot(testing::kTarget), memory.Snapshot(testing::kTarget));
  // The file system decides: one that says its new files gain nothing from
  // waiting (Windows' flushes each as it writes it) gets every file at once.
  struct FlushesAsItWrites final : MemoryFileSystem {
    bool NewFilesMayWait() const override { return false; }
  };
  c.new_files_wait = true;
  FlushesAsItWrites windows_like;
  EXPECT_EQ(flushes_of_run(windows_like), 12u);
  EXPECT_EQ(windows_like.Snapshot(testing::kTarget), memory.Snapshot(testing::kTarget));
}

}  // namespace
}  // namespace ztrx

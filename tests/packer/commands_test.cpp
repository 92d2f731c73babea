/*
 * Runs the ztrx command-line entry point `Run` inside the test process, with string streams
 * standing in for standard output and standard error. The tests check that `build` writes an
 * installer that `verify` then accepts, and which exit status each misuse gives. Each test writes
 * its input trees into a `TempDir` with `WriteTree`. The build test also writes a minimal PE image
 * to serve as the stub. The refusal test checks after every case that no output file was left
 * behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tools/package_writer/package_writer.h"
#include "tests/packer/packer_test_support.h"
#include "tools/ztrx/command.h"

namespace ztrx::cli {
namespace {

using packer::testing::TempDir;
using packer::testing::WriteTree;

// The exit status and both captured streams of one `Run` call, kept so that a failed expectation
// can print what the command wrote.
struct Ran {
  int status;
  std::string out, err;
};

// Gives each call its own fresh streams, so one case never sees the output of another.
Ran RunZtrx(const Arguments& args) {
  std::ostringstream out, err;
  int status = Run(args, out, err);
  return {status, out.str(), err.str()};
}

TEST(BuildCommandTest, BuildsAnInstallerThatVerifies) {
  TempDir dir;
  WriteTree(dir / "old", {{"app.exe", packer::testing::ProgramLike(1, 9000)}, {"gone.txt", "x"}});
  WriteTree(dir / "new", {{"app.exe", packer::testing::ProgramLike(2, 9000)}});
  writer::WriteFileBytes(dir / "stub.exe", writer::AsSpan(writer::MinimalPeImage({{".text", 0, 0x200}})));
  // `--json` makes the build report plain text, and the checks below search that text for the
  // removed list and the verified flag.
  Ran built = RunZtrx({"build", "--old", dir / "old", "--new", dir / "new", "--stub", dir / "stub.exe", "--version",
                       "1.1", "--json", "-o", dir / "setup.exe"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_NE(built.out.find("\"removed\": [\"gone.txt\"]"), std::string::npos) << built.out;
  EXPECT_NE(built.out.find("\"verified\": true"), std::string::npos) << built.out;
  Ran verified = RunZtrx({"verify", "--old", dir / "old", "--new", dir / "new", dir / "setup.exe"});
  EXPECT_EQ(verified.status, 0) << verified.err;
  // The same installer does not turn the old tree into another one.
  WriteTree(dir / "other", {{"app.exe", "something else"}});
  // The same installer checked against a different new tree must end with status 1 and name the
  // differing file on the error stream.
  Ran mismatch = RunZtrx({"verify", "--old", dir / "old", "--new", dir / "other", dir / "setup.exe"});
  EXPECT_EQ(mismatch.status, 1);
  EXPECT_NE(mismatch.err.find("differs: app.exe"), std::string::npos) << mismatch.err;
}

TEST(BuildCommandTest, ExitStatusesAndNothingWrittenOnRefusal) {
  TempDir dir;
  WriteTree(dir / "old", {{"a.txt", "a"}});
  // `nul.txt` carries a Windows device name, so a full build from these two trees is expected to
  // fail with status 1 in the cases below.
  WriteTree(dir / "new", {{"nul.txt", "x"}});
  struct Case {
    Arguments args;
    int status;
  };
  // Statuses the cases expect: 0 for `--help` alone; 2 for bad usage (no `--new`, a level or
  // method out of range, `verify` with no package); 1 for a refused or failed run; 4 for a missing
  // stub.
  const Case cases[] = {
      {{"build", "--help"}, 0},
      {{"verify", "--help"}, 0},
      {{"build", "--old", dir / "old", "-o", dir / "out"}, 2},
      {{"build", "--old", dir / "old", "--new", dir / "new", "--level", "11", "-o", dir / "out"}, 2},
      {{"build", "--old", dir / "old", "--new", dir / "new", "--method", "2", "-o", dir / "out"}, 2},
      {{"build", "--old", dir / "old", "--new", dir / "new", "-o", dir / "out"}, 1},
      {{"build", "--old", dir / "missing", "--new", dir / "old", "-o", dir / "out"}, 1},
      {{"build", "--old", dir / "old", "--new", dir / "old", "--stub", dir / "missing.exe", "-o", dir / "out"}, 4},
      {{"verify", "--old", dir / "old", "--new", dir / "new"}, 2},
      {{"verify", "--old", dir / "old", "--new", dir / "new", dir / "missing"}, 1},
  };
  for (const Case& c : cases) {
    Ran ran = RunZtrx(c.args);
    EXPECT_EQ(ran.status, c.status) << c.args[1] << " " << ran.err;
    // Checked after every case, so no refusal at any status may leave an `out` file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "out")) << ran.err;
  }
}

}  // namespace
}  // namespace ztrx::cli

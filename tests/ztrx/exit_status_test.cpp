// One table: every command's exit statuses, each with the message that goes
// with it. The statuses mean the same in every command.

#include <gtest/gtest.h>

#include "tests/ztrx/cli_test_support.h"

namespace ztrx::cli::testing {
namespace {

using packer::testing::WriteTree;
using writer::ContentBuilder;
using writer::Instruction;

// The fixture's SetUp builds every tree, package and file that the table's cases name. Each case
// then only runs the program.
class ExitStatusTest : public CliTest {
 protected:
  void SetUp() override {
    WriteTree(dir / "old", {{"a.txt", "old a"}});
    WriteTree(dir / "new", {{"a.txt", "new a"}});
    // bad-new holds only nul.txt. The table expects building from it to be refused with status 3,
    // and verifying against it to report a difference.
    WriteTree(dir / "bad-new", {{"nul.txt", "x"}});
    WriteTree(dir / "target", {{"keep.txt", "k"}});
    Write("stub.exe", Stub());
    // A stored package with one whole-file entry that gives a.txt the new tree's contents, so
    // verify from old to new passes.
    Write("sound.pkg", writer::StoredPackage(writer::AsSpan(ContentBuilder().AddWholeFile("a.txt", writer::AsSpan("new a")).Take())));
    // Its first byte, 5, is read as the compression method, which list refuses with "unknown
    // compression method 5".
    Write("refused.pkg", Bytes{0x05, 0x00});
    // A delta over the 5-byte "old a" that copies 9 bytes, so the copy reaches outside the old
    // version and list reports status 1.
    Write("damaged.pkg", writer::StoredPackage(writer::AsSpan(
                             ContentBuilder().AddDeltaFromSame("a.txt", writer::AsSpan("old a"), {Instruction::CopyForward(9, 0)}).Take())));
    // A bare stub with nothing appended, so list and verify report "no package".
    Write("no-package.exe", Stub());
    WriteText("answers", "Yes\nmaybe\n");
    // A folder where a file is expected, so writing a log or an output there fails with status 4.
    std::filesystem::create_directories(dir / "not-a-file");
  }
};

TEST_F(ExitStatusTest, EveryCommandUsesTheSameStatuses) {
  // `d` is a plain std::string so the case table can build paths with +.
  const std::string d = dir.path();
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;  // in stdout for 0, else in stderr
  };
  const Case cases[] = {
      // 0: done
      {{"--version"}, 0, "ztrx " ZTRX_PROJECT_VERSION "\n"},
      {{"--help"}, 0, "usage: ztrx COMMAND"},
      {{"list", d + "/sound.pkg"}, 0, "a.txt"},
      {{"build", "--old", d + "/old", "--new", d + "/new", "-o", d + "/out.pkg"}, 0, "verified"},
      {{"build", "--old", d + "/old", "--new", d + "/new", "--jobs", "3", "-o", d + "/out3.pkg"}, 0, "verified"},
      {{"verify", "--old", d + "/old", "--new", d + "/new", d + "/sound.pkg"}, 0, "ok:"},
      {{"apply", "--yes", d + "/sound.pkg", d + "/target"}, 0, "a.txt"},
      // 1: faults found
      {{"list", d + "/damaged.pkg"}, 1, "copy reaches outside the old version"},
      {{"verify", "--old", d + "/old", "--new", d + "/bad-new", d + "/sound.pkg"}, 1, "difference"},
      {{"apply", "--no", d + "/damaged.pkg", d + "/target"}, 1, ""},
      // 2: usage
      {{}, 2, "usage: ztrx COMMAND"},
      {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
      {{"list"}, 2, "usage: ztrx list [--json] FILE"},
      {{"list", "a", "b"}, 2, "unexpected argument 'b'"},
      {{"list", "--frobnicate", "a"}, 2, "unknown option '--frobnicate'"},
      {{"list", "--json", "--json", "a"}, 2, "'--json' given twice"},
      {{"build", "--old", d + "/old", "-o", d + "/out2.pkg"}, 2, "--old, --new and -o are required"},
      {{"build", "--old", d + "/old", "--new", d + "/new", "--level", "11", "-o", d + "/out2.pkg"}, 2, "--level"},
      {{"build", "--old", d + "/old", "--new", d + "/new", "--method", "3", "-o", d + "/out2.pkg"}, 2, "--method"},
      {{"build", "--old", d + "/old", "--new", d + "/new", "--jobs", "0", "-o", d + "/out2.pkg"}, 2, "--jobs takes"},
      {{"build", "--old", d + "/old", "--new", d + "/new", "--jobs", "2x", "-o", d + "/out2.pkg"}, 2, "--jobs takes"},
      {{"build", "--old", d + "/old", "--new", d + "/new", "-o"}, 2, "'-o' needs OUT"},
      {{"verify", "--old", d + "/old", "--new", d + "/new"}, 2, "usage: ztrx verify"},
      {{"apply", "--yes", "--no", d + "/sound.pkg", d + "/target"}, 2, "choose one of"},
      {{"apply", "--yes", d + "/sound.pkg"}, 2, "usage: ztrx apply"},
      {{"apply", "--answers", d + "/answers", d + "/sound.pkg", d + "/target"}, 2, "answers:2: expected 'yes' or 'no', found 'maybe'"},
      // 3: input refused
      {{"list", d + "/refused.pkg"}, 3, "unknown compression method 5"},
      {{"list", d + "/no-package.exe"}, 3, "no package appended"},
      {{"verify", "--old", d + "/old", "--new", d + "/new", d + "/no-package.exe"}, 3, "no package"},
      {{"apply", "--yes", d + "/refused.pkg", d + "/target"}, 3, ""},
      {{"build", "--old", d + "/old", "--new", d + "/bad-new", "-o", d + "/out2.pkg"}, 3, "cannot pack"},
      {{"build", "--old", d + "/missing", "--new", d + "/new", "-o", d + "/out2.pkg"}, 3, "cannot pack"},
      // 4: a file or folder cannot be read or written
      {{"list", d + "/missing.pkg"}, 4, "cannot open"},
      {{"verify", "--old", d + "/old", "--new", d + "/new", d + "/missing.pkg"}, 4, "missing.pkg"},
      {{"apply", "--yes", d + "/missing.pkg", d + "/target"}, 4, "cannot open"},
      {{"apply", "--yes", d + "/sound.pkg", d + "/missing-target"}, 4, "missing-target"},
      {{"apply", "--answers", d + "/missing-answers", d + "/sound.pkg", d + "/target"}, 4, "cannot read the answers file"},
      {{"apply", "--yes", "--log", d + "/not-a-file", d + "/sound.pkg", d + "/target"}, 4, "cannot write"},
      {{"build", "--old", d + "/old", "--new", d + "/new", "--stub", d + "/missing.exe", "-o", d + "/out2.pkg"}, 4, "missing.exe"},
      {{"build", "--old", d + "/old", "--new", d + "/new", "-o", d + "/not-a-file"}, 4, "not-a-file"},
  };
  // The command line is joined into the trace so a failing case can be identified. An empty
  // expected message is found in any output, so those cases check only the status.
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += " " + arg;
    SCOPED_TRACE("ztrx" + line);
    Ran ran = RunZtrx(c.args);
    EXPECT_EQ(ran.status, c.status) << ran.err;
    EXPECT_NE((c.status == 0 ? ran.out : ran.err).find(c.message), std::string::npos) << ran.out << ran.err;
  }
  // Every failing build in the table writes to out2.pkg, so its absence covers all of them at
  // once.
  EXPECT_FALSE(Exists("out2.pkg"));  // nothing written on any failure
}

TEST_F(ExitStatusTest, UsageAndStatusesAreTheSameInEveryHelp) {
  Ran overview = RunZtrx({"--help"});
  ASSERT_EQ(overview.status, 0) << overview.err;
  // Everything from "Exit status" to the end of the overview help. Each command's help must
  // contain this text unchanged.
  std::string statuses = overview.out.substr(overview.out.find("Exit status"));
  for (const char* command : {"list", "build", "apply", "verify"}) {
    SCOPED_TRACE(command);
    Ran help = RunZtrx({command, "--help"});
    EXPECT_EQ(help.status, 0);
    // The usage line of the command's help is the one in the overview.
    std::string usage = help.out.substr(0, help.out.find('\n'));
    ASSERT_EQ(usage.rfind("usage: ztrx ", 0), 0u) << help.out;
    // substr(12) drops the 12 characters of "usage: ztrx ". For example, "usage: ztrx list
    // [--json] FILE" leaves "list [--json] FILE", which the overview must hold on a line of its
    // own, indented by two spaces.
    EXPECT_NE(overview.out.find("  " + usage.substr(12) + "\n"), std::string::npos) << usage;
    EXPECT_NE(help.out.find(statuses), std::string::npos) << help.out;
  }
}

}  // namespace
}  // namespace ztrx::cli::testing

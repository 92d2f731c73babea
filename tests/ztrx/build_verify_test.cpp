// ztrx build and ztrx verify: an installer that verifies, one that does not
// turn the old tree into another, and the stub installed beside the program.

#include <gtest/gtest.h>

#include "tests/ztrx/cli_test_support.h"

namespace ztrx::cli::testing {
namespace {

using packer::testing::ProgramLike;
using packer::testing::ReadTree;
using packer::testing::WriteTree;

class BuildVerifyTest : public CliTest {};

TEST_F(BuildVerifyTest, BuildsAnInstallerThatVerifiesAndApplies) {
  WriteTree(dir / "old", {{"app.exe", ProgramLike(1, 9000)}, {"gone.txt", "x"}});
  WriteTree(dir / "new", {{"app.exe", ProgramLike(2, 9000)}});
  std::string stub = Write("stub.exe", Stub());
  Ran built = RunZtrx({"build", "--old", dir / "old", "--new", dir / "new", "--stub", stub, "--version", "1.1",
                       "--json", "-o", dir / "setup.exe"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_NE(built.out.find("\"removed\": [\"gone.txt\"]"), std::string::npos) << built.out;
  EXPECT_NE(built.out.find("\"verified\": true"), std::string::npos) << built.out;
  EXPECT_TRUE(StartsWithStub("setup.exe"));

  Ran verified = RunZtrx({"verify", "--old", dir / "old", "--new", dir / "new", dir / "setup.exe"});
  EXPECT_EQ(verified.status, 0) << verified.err;
  // The same installer does not turn the old tree into another one.
  WriteTree(dir / "other", {{"app.exe", "something else"}});
  Ran mismatch = RunZtrx({"verify", "--old", dir / "old", "--new", dir / "other", dir / "setup.exe"});
  EXPECT_EQ(mismatch.status, 1);
  EXPECT_NE(mismatch.err.find("differs: app.exe"), std::string::npos) << mismatch.err;

  WriteTree(dir / "target", {{"app.exe", ProgramLike(1, 9000)}});
  Ran applied = RunZtrx({"apply", "--no", dir / "setup.exe", dir / "target"});
  EXPECT_EQ(applied.status, 0) << applied.out << applied.err;
  EXPECT_EQ(ReadTree(dir / "target").at("app.exe"), ProgramLike(2, 9000));
}

// `build -o NAME.exe` without --stub takes the stub installed with the program:
// share/ztrx/installer.exe beside its bin/ folder, or installer.exe beside it.
TEST_F(BuildVerifyTest, FindsTheStubInstalledWithTheProgram) {
  if (TestingWindowsProgram()) GTEST_SKIP() << "the Windows program is tested in its unpacked zip";
  WriteTree(dir / "old", {{"a.txt", "old"}});
  WriteTree(dir / "new", {{"a.txt", "new"}});
  std::filesystem::create_directories(dir / "prefix/bin");
  std::filesystem::copy_file(ProgramUnderTest(), dir / "prefix/bin/ztrx");
  std::vector<std::string> build = {"build", "--old", dir / "old", "--new", dir / "new", "-o", dir / "setup.exe"};

  setenv("ZTRX_TEST_PROGRAM", (dir / "prefix/bin/ztrx").c_str(), 1);
  Ran missing = RunZtrx(build);
  EXPECT_EQ(missing.status, 4);
  EXPECT_NE(missing.err.find(dir / "prefix/share/ztrx/installer.exe"), std::string::npos) << missing.err;
  EXPECT_FALSE(Exists("setup.exe"));

  Write("prefix/share/ztrx/installer.exe", Stub());
  Ran found = RunZtrx(build);
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_TRUE(StartsWithStub("setup.exe"));
  // Any other name gets the bare package.
  Ran bare = RunZtrx({"build", "--old", dir / "old", "--new", dir / "new", "-o", dir / "update.pkg"});
  EXPECT_EQ(bare.status, 0) << bare.err;
  EXPECT_NE(Read("update.pkg").substr(0, 2), "MZ");
  unsetenv("ZTRX_TEST_PROGRAM");
}

}  // namespace
}  // namespace ztrx::cli::testing

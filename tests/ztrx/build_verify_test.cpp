// ztrx build and ztrx verify: an installer that verifies, one that does not
// turn the old tree into another, and the stub installed beside the program.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/packer/test_image.h"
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

// Between two 32-bit x86 images whose code moved, the reference-aware form
// wins; list names it, verify and apply rebuild the new image.
TEST_F(BuildVerifyTest, MovedCodeTakesTheReferenceAwareForm) {
  testimage::Program program = testimage::SampleProgram(3, 40);
  const testimage::Bytes old_image = testimage::BuildImage(program);
  std::rotate(program.functions.begin() + 5, program.functions.begin() + 6, program.functions.end());
  const testimage::Bytes new_image = testimage::BuildImage(program);
  WriteTree(dir / "old", {{"app.exe", std::string(old_image.begin(), old_image.end())}});
  WriteTree(dir / "new", {{"app.exe", std::string(new_image.begin(), new_image.end())}});
  Ran built = RunZtrx({"build", "--old", dir / "old", "--new", dir / "new", "--json", "-o", dir / "update.pkg"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_NE(built.out.find("\"reference_aware\": 1"), std::string::npos) << built.out;
  Ran listed = RunZtrx({"list", dir / "update.pkg"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("ref-same"), std::string::npos) << listed.out;
  Ran verified = RunZtrx({"verify", "--old", dir / "old", "--new", dir / "new", dir / "update.pkg"});
  EXPECT_EQ(verified.status, 0) << verified.err;
  Ran applied = RunZtrx({"apply", "--yes", dir / "update.pkg", dir / "old"});
  EXPECT_EQ(applied.status, 0) << applied.out << applied.err;
  EXPECT_EQ(ReadTree(dir / "old").at("app.exe"), std::string(new_image.begin(), new_image.end()));
}

// Method 2 (LZMA) is the default, --method 1 makes NRV2E blocks; list, verify
// and apply take both, and --lzma changes the encoder's settings.
TEST_F(BuildVerifyTest, BothCompressionMethodsRoundTrip) {
  WriteTree(dir / "old", {{"app.exe", ProgramLike(1, 9000)}});
  WriteTree(dir / "new", {{"app.exe", ProgramLike(2, 9000)}, {"new.txt", "fresh"}});
  const struct {
    std::vector<std::string> options;
    char method;
  } cases[] = {{{}, 2}, {{"--method", "1"}, 1}, {{"--method", "2", "--lzma", "lc=0,pb=0,fb=64"}, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.method});
    std::vector<std::string> build = {"build", "--old", dir / "old", "--new", dir / "new", "-o", dir / "update.pkg"};
    build.insert(build.end(), c.options.begin(), c.options.end());
    Ran built = RunZtrx(build);
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(Read("update.pkg").at(0), c.method);
    Ran listed = RunZtrx({"list", "--json", dir / "update.pkg"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("\"method\": " + std::to_string(c.method)), std::string::npos) << listed.out;
    Ran verified = RunZtrx({"verify", "--old", dir / "old", "--new", dir / "new", dir / "update.pkg"});
    EXPECT_EQ(verified.status, 0) << verified.err;
    std::filesystem::remove_all(dir / "target");
    WriteTree(dir / "target", {{"app.exe", ProgramLike(1, 9000)}});
    Ran applied = RunZtrx({"apply", "--yes", dir / "update.pkg", dir / "target"});
    EXPECT_EQ(applied.status, 0) << applied.out << applied.err;
    EXPECT_EQ(ReadTree(dir / "target").at("app.exe"), ProgramLike(2, 9000));
    EXPECT_EQ(ReadTree(dir / "target").at("new.txt"), "fresh");
  }
  Ran bad = RunZtrx({"build", "--old", dir / "old", "--new", dir / "new", "--lzma", "lc=9", "-o", dir / "x.pkg"});
  EXPECT_EQ(bad.status, 2) << bad.err;
  Ran unknown = RunZtrx({"build", "--old", dir / "old", "--new", dir / "new", "--lzma", "nice=9", "-o", dir / "x.pkg"});
  EXPECT_EQ(unknown.status, 2) << unknown.err;
  EXPECT_FALSE(Exists("x.pkg"));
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

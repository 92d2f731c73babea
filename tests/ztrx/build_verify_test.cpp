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
using packer::testing::Recompiled;
using packer::testing::WriteTree;

// Adds nothing to CliTest. Each test gets CliTest's temporary folder `dir` and its Write, Read and
// Exists helpers, so the trees and packages made here belong to that test's folder.
class BuildVerifyTest : public CliTest {};

TEST_F(BuildVerifyTest, BuildsAnInstallerThatVerifiesAndApplies) {
  // Only the old tree holds gone.txt, so the build's JSON must list it under "removed". Both
  // app.exe versions are ProgramLike of size 9000 and differ only in the first argument.
  WriteTree(dir / "old", {{"app.exe", ProgramLike(1, 9000)}, {"gone.txt", "x"}});
  WriteTree(dir / "new", {{"app.exe", ProgramLike(2, 9000)}});
  // The stub goes to a file and is passed with --stub, so setup.exe must begin with the stub's
  // bytes. StartsWithStub checks this by comparing the first Stub().size() bytes.
  std::string stub = Write("stub.exe", Stub());
  // With --json the summary comes out on stdout as JSON. The finds below match exact key and value
  // text, including the ": " spacing, so a change in that formatting fails them.
  Ran built = RunZtrx({"build", "--old", dir / "old", "--new", dir / "new", "--stub", stub, "--version", "1.1",
                       "--json", "-o", dir / "setup.exe"});
  // ASSERT rather than EXPECT: if the build failed, setup.exe may be missing and every later step
  // would fail for that reason alone.
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_NE(built.out.find("\"removed\": [\"gone.txt\"]"), std::string::npos) << built.out;
  EXPECT_NE(built.out.find("\"verified\": true"), std::string::npos) << built.out;
  EXPECT_TRUE(StartsWithStub("setup.exe"));

  // verify is given the very trees the build used, so status 0 means the installer, run over old,
  // gives new.
  Ran verified = RunZtrx({"verify", "--old", dir / "old", "--new", dir / "new", dir / "setup.exe"});
  EXPECT_EQ(verified.status, 0) << verified.err;
  // The same installer does not turn the old tree into another one.
  WriteTree(dir / "other", {{"app.exe", "something else"}});
  // Only the expected new tree changes here: the package is the same, so status 1 and the name of
  // the differing file come from comparing its result with "other".
  Ran mismatch = RunZtrx({"verify", "--old", dir / "old", "--new", dir / "other", dir / "setup.exe"});
  EXPECT_EQ(mismatch.status, 1);
  EXPECT_NE(mismatch.err.find("differs: app.exe"), std::string::npos) << mismatch.err;

  // The target lacks gone.txt, which the build listed as removed, and apply is still expected to
  // end with status 0.
  WriteTree(dir / "target", {{"app.exe", ProgramLike(1, 9000)}});
  // --no is one of the two answer options that the exit-status table refuses to combine. Whichever
  // answer is chosen, app.exe must end up as the new version.
  Ran applied = RunZtrx({"apply", "--no", dir / "setup.exe", dir / "target"});
  EXPECT_EQ(applied.status, 0) << applied.out << applied.err;
  // ReadTree gives a map from file name to contents. .at throws if app.exe is missing, which fails
  // the test instead of comparing an empty value.
  EXPECT_EQ(ReadTree(dir / "target").at("app.exe"), ProgramLike(2, 9000));
}

// Between two 32-bit x86 images whose code moved, the reference-aware form
// wins; list names it, verify and apply rebuild the new image.
TEST_F(BuildVerifyTest, MovedCodeTakesTheReferenceAwareForm) {
  // BuildImage lays out the program description as image bytes. The same description, reordered,
  // gives the new image.
  testimage::Program program = testimage::SampleProgram(3, 40);
  const testimage::Bytes old_image = testimage::BuildImage(program);
  // std::rotate with first = begin+5 and middle = begin+6 moves the function at index 5 to the end
  // and shifts each later one down by one. For example, order 0..7 becomes 0,1,2,3,4,6,7,5, so the
  // code after index 5 moves.
  std::rotate(program.functions.begin() + 5, program.functions.begin() + 6, program.functions.end());
  const testimage::Bytes new_image = testimage::BuildImage(program);
  // WriteTree takes file contents as std::string, so the image bytes are copied into one.
  WriteTree(dir / "old", {{"app.exe", std::string(old_image.begin(), old_image.end())}});
  WriteTree(dir / "new", {{"app.exe", std::string(new_image.begin(), new_image.end())}});
  // There is no --stub and the output is not named .exe, so a bare package is written, as the last
  // test of this file checks.
  Ran built = RunZtrx({"build", "--old", dir / "old", "--new", dir / "new", "--json", "-o", dir / "update.pkg"});
  ASSERT_EQ(built.status, 0) << built.err;
  // The count in the build's JSON says one file took the reference-aware form.
  EXPECT_NE(built.out.find("\"reference_aware\": 1"), std::string::npos) << built.out;
  Ran listed = RunZtrx({"list", dir / "update.pkg"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  // list prints "ref-same" as the kind of a reference-aware entry that has no separate old name.
  EXPECT_NE(listed.out.find("ref-same"), std::string::npos) << listed.out;
  Ran verified = RunZtrx({"verify", "--old", dir / "old", "--new", dir / "new", dir / "update.pkg"});
  EXPECT_EQ(verified.status, 0) << verified.err;
  // apply writes into the old tree itself, so afterwards its app.exe is compared directly with the
  // new image.
  Ran applied = RunZtrx({"apply", "--yes", dir / "update.pkg", dir / "old"});
  EXPECT_EQ(applied.status, 0) << applied.out << applied.err;
  EXPECT_EQ(ReadTree(dir / "old").at("app.exe"), std::string(new_image.begin(), new_image.end()));
}

// The same between two x86-64 images: the 64-bit kinds, counted apart from
// the 32-bit ones; list names them, verify and apply rebuild the new image,
// and a second build writes the same bytes.
TEST_F(BuildVerifyTest, MovedCodeOfA64BitImageTakesThe64BitForm) {
  // The third argument `true` selects the x86-64 image named in the heading; the reordering that
  // follows is the same as in the 32-bit test.
  testimage::Program program = testimage::SampleProgram(3, 40, true);
  const testimage::Bytes old_image = testimage::BuildImage(program);
  std::rotate(program.functions.begin() + 5, program.functions.begin() + 6, program.functions.end());
  const testimage::Bytes new_image = testimage::BuildImage(program);
  WriteTree(dir / "old", {{"app.exe", std::string(old_image.begin(), old_image.end())}});
  WriteTree(dir / "new", {{"app.exe", std::string(new_image.begin(), new_image.end())}});
  Ran built = RunZtrx({"build", "--old", dir / "old", "--new", dir / "new", "--json", "-o", dir / "update.pkg"});
  ASSERT_EQ(built.status, 0) << built.err;
  // Matching both keys in one string also fixes their order: the 32-bit count 0 comes directly
  // before the 64-bit count 1.
  EXPECT_NE(built.out.find("\"reference_aware\": 0, \"reference_aware_64\": 1"), std::string::npos) << built.out;
  // The second build has no --json, so its text summary is checked. Its output file must equal the
  // first byte for byte, so two builds of the same trees are expected to write identical packages.
  Ran again = RunZtrx({"build", "--old", dir / "old", "--new", dir / "new", "-o", dir / "again.pkg"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("1 reference-aware 64-bit"), std::string::npos) << again.out;
  EXPECT_EQ(Read("again.pkg"), Read("update.pkg"));
  Ran listed = RunZtrx({"list", dir / "update.pkg"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  // "ref64-same" is list's name for the 64-bit reference-aware kind, kept apart from "ref-same".
  EXPECT_NE(listed.out.find("ref64-same"), std::string::npos) << listed.out;
  Ran verified = RunZtrx({"verify", "--old", dir / "old", "--new", dir / "new", dir / "update.pkg"});
  EXPECT_EQ(verified.status, 0) << verified.err;
  Ran applied = RunZtrx({"apply", "--yes", dir / "update.pkg", dir / "old"});
  EXPECT_EQ(applied.status, 0) << applied.out << applied.err;
  EXPECT_EQ(ReadTree(dir / "old").at("app.exe"), std::string(new_image.begin(), new_image.end()));
}

// --old given twice: one package with an alternative for each old version,
// which the summary and --json show, verify checks from each old tree, and
// apply installs into a folder holding either without a question.
TEST_F(BuildVerifyTest, SeveralOldTreesMakeOnePackage) {
  // Three generations, each Recompiled from the one before, so old1 and old2 hold two different
  // predecessors of the latest app.exe.
  const std::string first = ProgramLike(1, 30000);
  const std::string second = Recompiled(first, 0x10, 400, 2);
  const std::string latest = Recompiled(second, 0x20, 400, 3);
  // same.txt is identical in all three trees; only app.exe differs between the old trees, which
  // gives "with_alternatives": 1.
  WriteTree(dir / "old1", {{"app.exe", first}, {"same.txt", "s"}});
  WriteTree(dir / "old2", {{"app.exe", second}, {"same.txt", "s"}});
  WriteTree(dir / "new", {{"app.exe", latest}, {"same.txt", "s"}});
  Ran built = RunZtrx({"build", "--old", dir / "old1", "--old", dir / "old2", "--new", dir / "new", "--json", "-o",
                       dir / "update.pkg"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_NE(built.out.find("\"with_alternatives\": 1"), std::string::npos) << built.out;
  // For each old tree the JSON must hold an "old_trees" list naming only that tree. The closing
  // "]}" right after the path rules out a list that names both.
  for (const char* old : {"old1", "old2"}) {
    EXPECT_NE(built.out.find("\"old_trees\": [\"" + (dir / old) + "\"]}"), std::string::npos) << built.out;
  }
  // The same inputs built without --json must give the same bytes as the JSON build, so --json
  // changes only the report.
  Ran summary = RunZtrx({"build", "--old", dir / "old1", "--old", dir / "old2", "--new", dir / "new", "-o",
                         dir / "again.pkg"});
  ASSERT_EQ(summary.status, 0) << summary.err;
  EXPECT_NE(summary.out.find("2 alternatives app.exe"), std::string::npos) << summary.out;
  EXPECT_EQ(Read("again.pkg"), Read("update.pkg"));

  // verify also takes several --old trees and checks the package from each of them.
  Ran verified = RunZtrx({"verify", "--old", dir / "old1", "--old", dir / "old2", "--new", dir / "new",
                          dir / "update.pkg"});
  EXPECT_EQ(verified.status, 0) << verified.err;
  // A third old version the package does not serve: the difference says which tree.
  WriteTree(dir / "old3", {{"app.exe", ProgramLike(9, 30000)}});
  // old1 is served and old3 is not. The message must name old3 and must not mention old1 at all.
  Ran unserved = RunZtrx({"verify", "--old", dir / "old1", "--old", dir / "old3", "--new", dir / "new",
                          dir / "update.pkg"});
  EXPECT_EQ(unserved.status, 1);
  EXPECT_NE(unserved.err.find("from " + (dir / "old3") + ": the installer asked"), std::string::npos) << unserved.err;
  EXPECT_EQ(unserved.err.find("from " + (dir / "old1")), std::string::npos) << unserved.err;

  // Pointers avoid copying the two 30000-byte strings into an initializer_list. The target is
  // removed first so that no file from the previous round stays behind.
  for (const std::string* old : {&first, &second}) {
    std::filesystem::remove_all(dir / "target");
    WriteTree(dir / "target", {{"app.exe", *old}});
    // Either old version in the target must give `latest` with status 0, whichever alternative it
    // needs.
    Ran applied = RunZtrx({"apply", "--no", dir / "update.pkg", dir / "target"});
    EXPECT_EQ(applied.status, 0) << applied.out << applied.err;
    EXPECT_EQ(ReadTree(dir / "target").at("app.exe"), latest);
  }
  // Only --old may be given more than once.
  Ran twice = RunZtrx({"build", "--old", dir / "old1", "--new", dir / "new", "--new", dir / "new", "-o",
                       dir / "x.pkg"});
  // Status 2 is the usage status: a second --new is refused, although a second --old is accepted
  // above.
  EXPECT_EQ(twice.status, 2) << twice.err;
}

// Method 2 (LZMA) is the default, --method 1 makes NRV2E blocks; list, verify
// and apply take both, and --lzma changes the encoder's settings.
TEST_F(BuildVerifyTest, BothCompressionMethodsRoundTrip) {
  WriteTree(dir / "old", {{"app.exe", ProgramLike(1, 9000)}});
  // new.txt exists only in the new tree, so each round must also create it in the target.
  WriteTree(dir / "new", {{"app.exe", ProgramLike(2, 9000)}, {"new.txt", "fresh"}});
  // Each case pairs extra build options with the compression method expected in the package's
  // first byte.
  const struct {
    std::vector<std::string> options;
    char method;
  } cases[] = {{{}, 2}, {{"--method", "1"}, 1}, {{"--method", "2", "--lzma", "lc=0,pb=0,fb=64"}, 2}};
  for (const auto& c : cases) {
    // The char is widened to int so the trace prints 1 or 2 as a number, not as a control
    // character.
    SCOPED_TRACE(int{c.method});
    std::vector<std::string> build = {"build", "--old", dir / "old", "--new", dir / "new", "-o", dir / "update.pkg"};
    build.insert(build.end(), c.options.begin(), c.options.end());
    Ran built = RunZtrx(build);
    ASSERT_EQ(built.status, 0) << built.err;
    // .at(0) throws if the package is empty, so an empty output fails here instead of reading past
    // the end.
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
  // lc=9 is outside LZMA's literal-context range of 0 to 8, and "nice" is a key the option does
  // not accept. Both are usage errors.
  Ran bad = RunZtrx({"build", "--old", dir / "old", "--new", dir / "new", "--lzma", "lc=9", "-o", dir / "x.pkg"});
  EXPECT_EQ(bad.status, 2) << bad.err;
  Ran unknown = RunZtrx({"build", "--old", dir / "old", "--new", dir / "new", "--lzma", "nice=9", "-o", dir / "x.pkg"});
  EXPECT_EQ(unknown.status, 2) << unknown.err;
  // Neither refused build leaves x.pkg behind.
  EXPECT_FALSE(Exists("x.pkg"));
}

// Every entry is checked by default; --for-old-stubs (earlier --exact-deltas)
// writes neither checks nor approximate deltas, which older stubs refuse.
TEST_F(BuildVerifyTest, ChecksEveryEntryUnlessForOldStubs) {
  const std::string old_program = ProgramLike(1, 20000);
  // A recompiled variant of the old program, so the default build can choose an approximate delta.
  // That shows up as exactly one "approx-" entry in the listing.
  const std::string new_program = packer::testing::Recompiled(old_program, 0x10, 64, 22);
  WriteTree(dir / "old", {{"app.exe", old_program}});
  WriteTree(dir / "new", {{"app.exe", new_program}, {"new.txt", "fresh"}});
  // The search restarts one past each hit, so overlapping matches count. For example, "aa" in
  // "aaa" counts 2.
  auto count = [](const std::string& text, const std::string& word) {
    std::size_t found = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++found;
    return found;
  };
  const struct {
    std::vector<std::string> options;
    bool checked;
  } cases[] = {{{}, true}, {{"--for-old-stubs"}, false}, {{"--exact-deltas"}, false}};
  // Holds the bytes of the first unchecked build. The --exact-deltas build must then write exactly
  // those bytes.
  std::string old_stub_package;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "default" : c.options[0]);
    std::vector<std::string> build = {"build", "--old", dir / "old", "--new", dir / "new", "--version", "2", "--json",
                                      "-o", dir / "update.pkg"};
    build.insert(build.end(), c.options.begin(), c.options.end());
    Ran built = RunZtrx(build);
    ASSERT_EQ(built.status, 0) << built.err;
    // The trailing comma keeps "\"checked\": 3" from also matching a larger count such as 30. 3 is
    // the number of entries these trees give.
    EXPECT_NE(built.out.find(c.checked ? "\"checked\": 3," : "\"checked\": 0,"), std::string::npos) << built.out;
    Ran listed = RunZtrx({"list", "--json", dir / "update.pkg"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(count(listed.out, "\"checked\": true"), c.checked ? 3u : 0u) << listed.out;
    EXPECT_EQ(count(listed.out, "\"checked\": false"), c.checked ? 0u : 3u) << listed.out;
    // Only the checked, default build contains an approximate kind. The unchecked build for older
    // stubs has none.
    EXPECT_EQ(count(listed.out, "approx-"), c.checked ? 1u : 0u) << listed.out;
    if (!c.checked && old_stub_package.empty()) old_stub_package = Read("update.pkg");
    if (!c.checked) EXPECT_EQ(Read("update.pkg"), old_stub_package);  // the earlier name does the same
    // verify accepts the package in all three forms.
    Ran verified = RunZtrx({"verify", "--old", dir / "old", "--new", dir / "new", dir / "update.pkg"});
    EXPECT_EQ(verified.status, 0) << verified.err;
  }
}

// verify names a check that is not of the new tree's file.
TEST_F(BuildVerifyTest, VerifyComparesEachCheckWithTheNewTree) {
  WriteTree(dir / "old", {{"a.txt", "old"}});
  WriteTree(dir / "new", {{"a.txt", "new"}});
  // The package is consistent with itself: the check and the inner entry both describe "now". Only
  // comparing the check with the new tree's a.txt, which holds "new", can find the mismatch.
  Bytes entry = writer::CheckedEntry("a.txt", writer::AsSpan("now"), {writer::WholeFileEntry("a.txt", writer::AsSpan("now"))});
  // StoredPackage wraps the content uncompressed, so the entry reaches verify exactly as written.
  std::string path = Write("wrong-check.pkg", writer::StoredPackage(writer::AsSpan(entry)));
  Ran verified = RunZtrx({"verify", "--old", dir / "old", "--new", dir / "new", path});
  EXPECT_EQ(verified.status, 1);
  EXPECT_NE(verified.err.find("the check (NewSize, NewHash) is not of the new file a.txt"), std::string::npos)
      << verified.err;
}

// `build -o NAME.exe` without --stub takes the stub installed with the program:
// share/ztrx/installer.exe beside its bin/ folder, or installer.exe beside it.
TEST_F(BuildVerifyTest, FindsTheStubInstalledWithTheProgram) {
  // Skipped when the program under test is the Windows build.
  if (TestingWindowsProgram()) GTEST_SKIP() << "the Windows program is tested in its unpacked zip";
  WriteTree(dir / "old", {{"a.txt", "old"}});
  WriteTree(dir / "new", {{"a.txt", "new"}});
  std::filesystem::create_directories(dir / "prefix/bin");
  // A copy of the program under prefix/bin, so it can look for its stub relative to that prefix.
  std::filesystem::copy_file(ProgramUnderTest(), dir / "prefix/bin/ztrx");
  std::vector<std::string> build = {"build", "--old", dir / "old", "--new", dir / "new", "-o", dir / "setup.exe"};

  // Points ZTRX_TEST_PROGRAM at the copy, replacing any earlier value. The expectations that
  // follow name paths under dir/prefix.
  setenv("ZTRX_TEST_PROGRAM", (dir / "prefix/bin/ztrx").c_str(), 1);
  Ran missing = RunZtrx(build);
  // Status 4 means a file cannot be read. The message must name the stub path that was looked for,
  // and no setup.exe may be written.
  EXPECT_EQ(missing.status, 4);
  EXPECT_NE(missing.err.find(dir / "prefix/share/ztrx/installer.exe"), std::string::npos) << missing.err;
  EXPECT_FALSE(Exists("setup.exe"));

  // Write creates prefix/share/ztrx first, so the stub lands where the previous run looked for it.
  Write("prefix/share/ztrx/installer.exe", Stub());
  Ran found = RunZtrx(build);
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_TRUE(StartsWithStub("setup.exe"));
  // Any other name gets the bare package.
  Ran bare = RunZtrx({"build", "--old", dir / "old", "--new", dir / "new", "-o", dir / "update.pkg"});
  EXPECT_EQ(bare.status, 0) << bare.err;
  // Windows images begin with "MZ", so a package without a stub must not start with those two
  // bytes.
  EXPECT_NE(Read("update.pkg").substr(0, 2), "MZ");
  // Clears the variable so that it does not stay set for later tests run in this process.
  unsetenv("ZTRX_TEST_PROGRAM");
}

}  // namespace
}  // namespace ztrx::cli::testing

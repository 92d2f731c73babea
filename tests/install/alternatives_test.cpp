// A Checked entry with several inner entries: alternatives, tried in order.
// The first whose old version is there and rebuilds the checked file is
// used, the others are passed over without a question, and only when none
// fits is the "old version not found" question asked, once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "install/install_run.h"
#include "tests/install/faulty_file_system.h"
#include "tests/install/install_test_support.h"
#include "tools/package_writer/package_writer.h"

namespace ztrx {
namespace {

using namespace testing;  // the install tests' folders, users and questions
using writer::Bytes;
using Tree = std::vector<std::pair<std::string, std::string>>;

std::string Pattern(std::size_t size, char seed) {
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(seed)) % 26);
  return text;
}

// Three old versions: the second has the first's size and checksum (two bits
// flipped 128 bytes apart, which the checksum's rotation cancels), the third
// another size.
const std::string kFirst = Pattern(200, 1);
const std::string kSecond = [] {
  std::string text = kFirst;
  text[10] ^= 0x01;
  text[138] ^= 0x01;
  return text;
}();
const std::string kThird = Pattern(150, 3);
const std::string kOther = Pattern(200, 5);
const std::string kNew = kFirst + "+new";

// An ApproxFromSame entry that makes kNew from `old_version`: one copy of it
// with the bytes that differ from kFirst put right, then "+new".
Bytes DeltaFrom(const std::string& old_version) {
  writer::ApproxDeltaBuilder delta;
  if (old_version.size() == kFirst.size()) {
    std::string differences(kFirst.size(), '\0');
    for (std::size_t i = 0; i < kFirst.size(); ++i) differences[i] = static_cast<char>(kFirst[i] - old_version[i]);
    delta.Add(0, kFirst.size(), false, SpanOf(differences), SpanOf("+new"));
  } else {
    delta.Add(0, 0, true, {}, SpanOf(kNew));
  }
  writer::EntryFields fields{EntryKind::ApproxFromSame, "app.exe", "", static_cast<std::uint32_t>(old_version.size()),
                             writer::OldVersionChecksum(SpanOf(old_version)), delta.Finish()};
  return writer::EncodeEntry(fields);
}

Bytes Package(const std::vector<Bytes>& alternatives) {
  writer::ContentBuilder content;
  content.Add(writer::AsSpan(writer::CheckedEntry("app.exe", SpanOf(kNew), alternatives)));
  content.AddWholeFile("after.txt", SpanOf("a"));
  return writer::StoredPackage(writer::AsSpan(content.bytes()));
}

struct Installed {
  InstallRunResult result;
  testing::ScriptedUser user;
  Tree tree;
};

Installed Install(const std::vector<FileFixture>& before, const Bytes& package, std::vector<bool> answers,
                  testing::FaultRules faults = {}) {
  MemoryFileSystem files;
  testing::Populate(files, before);
  testing::FaultyFileSystem faulty(files, std::move(faults));
  Installed installed{{}, testing::ScriptedUser(std::move(answers), true), {}};
  Stream stream = CreateMemoryStream(*ByteBuffer::CopyOf(writer::AsSpan(package)));
  installed.result = RunInstall(testing::kTarget, stream, faulty, installed.user);
  installed.tree = files.Snapshot(testing::kTarget);
  return installed;
}

struct AlternativeCase {
  const char* what;
  std::vector<FileFixture> before;
  std::vector<bool> answers;
  std::vector<std::string> questions;  // kinds, in order
  Tree after;
  bool stopped = false;
};

void PrintTo(const AlternativeCase& c, std::ostream* out) { *out << c.what; }

class Alternatives : public ::testing::TestWithParam<AlternativeCase> {};

// Alternatives from the first, second and third old version, then a whole file.
TEST_P(Alternatives, TheFirstThatFitsIsUsedWithoutAQuestion) {
  const AlternativeCase& c = GetParam();
  SCOPED_TRACE(c.what);
  Installed run = Install(c.before, Package({DeltaFrom(kFirst), DeltaFrom(kSecond), DeltaFrom(kThird)}), c.answers);
  EXPECT_EQ(QuestionKinds(run.user), c.questions);
  EXPECT_EQ(run.tree, c.after);
  EXPECT_EQ(run.result.stopped_early, c.stopped);
  // The bar follows the package content forward, whichever alternative is used.
  EXPECT_TRUE(std::is_sorted(run.user.progress_steps.begin(), run.user.progress_steps.end()));
  // An old version that does not fit is no damage.
  std::vector<std::string> messages = run.user.Messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), messages::kMessageInvalidUpdateFile), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Alternatives,
    ::testing::Values(
        AlternativeCase{"the first old version", {{"app.exe", kFirst}}, {}, {},
                        {{"after.txt", "a"}, {"app.exe", kNew}, {"app.exe.000.old", kFirst}}},
        AlternativeCase{"the second, of the first's size and checksum: one rebuild fails, the next fits",
                        {{"app.exe", kSecond}}, {}, {},
                        {{"after.txt", "a"}, {"app.exe", kNew}, {"app.exe.000.old", kSecond}}},
        AlternativeCase{"the third, of another size", {{"app.exe", kThird}}, {}, {},
                        {{"after.txt", "a"}, {"app.exe", kNew}, {"app.exe.000.old", kThird}}},
        AlternativeCase{"already the new version: left alone", {{"app.exe", kNew}}, {}, {},
                        {{"after.txt", "a"}, {"app.exe", kNew}}},
        AlternativeCase{"the third in a backup", {{"app.exe", kOther}, {"app.exe.000.old", kThird}}, {}, {},
                        {{"after.txt", "a"}, {"app.exe", kNew}, {"app.exe.000.old", kThird},
                         {"app.exe.001.old", kOther}}},
        AlternativeCase{"the second standing before a backup of the first", {{"app.exe", kSecond}, {"app.exe.000.old", kFirst}},
                        {}, {},
                        {{"after.txt", "a"}, {"app.exe", kNew}, {"app.exe.000.old", kFirst},
                         {"app.exe.001.old", kSecond}}},
        AlternativeCase{"none fits: asked once, Yes skips the file", {{"app.exe", kOther}}, {true}, {"find"},
                        {{"after.txt", "a"}, {"app.exe", kOther}}},
        AlternativeCase{"none fits: No stops the run", {{"app.exe", kOther}}, {false}, {"find"},
                        {{"app.exe", kOther}}, true},
        AlternativeCase{"no file at all: asked once", {}, {true}, {"find"}, {{"after.txt", "a"}}}));

TEST(AlternativesTest, TheQuestionNamesTheFirstAlternativesBase) {
  writer::EntryFields moved{EntryKind::DeltaFromOther, "app.exe", "old\\app.exe",
                            static_cast<std::uint32_t>(kFirst.size()), writer::OldVersionChecksum(SpanOf(kFirst)),
                            writer::EncodeDelta({writer::Instruction::Insert(kNew)})};
  Installed run = Install({}, Package({writer::EncodeEntry(moved), DeltaFrom(kThird)}), {true});
  ASSERT_EQ(run.user.Questions().size(), 1u);
  EXPECT_EQ(run.user.Questions()[0].find("(old\\app.exe)"), run.user.Questions()[0].find('(')) << run.user.Questions()[0];
}

// A whole file among the alternatives fits every folder; its bytes must match
// the check, else the package is damaged.
TEST(AlternativesTest, AWholeFileFitsAnyFolderAndIsChecked) {
  Installed whole = Install({{"app.exe", kOther}}, Package({DeltaFrom(kFirst), writer::WholeFileEntry("app.exe", SpanOf(kNew))}), {});
  EXPECT_TRUE(whole.user.Questions().empty());
  EXPECT_EQ(whole.tree, (Tree{{"after.txt", "a"}, {"app.exe", kNew}, {"app.exe.000.old", kOther}}));

  Installed damaged = Install({{"app.exe", kOther}},
                              Package({DeltaFrom(kFirst), writer::WholeFileEntry("app.exe", SpanOf(kNew + "?"))}), {});
  EXPECT_TRUE(damaged.user.Questions().empty());
  EXPECT_EQ(damaged.user.Messages().front(), messages::kMessageInvalidUpdateFile);
  EXPECT_EQ(damaged.tree, (Tree{{"app.exe", kOther}}));
  EXPECT_TRUE(damaged.result.stopped_early);
  EXPECT_EQ(damaged.result.problems, std::vector<std::string>{"app.exe"});
}

// Which candidates an alternative reads, and what "cannot open" answered Yes
// does: the candidates in listing order up to the first that agrees with the
// checksum (none after it is opened); Yes ends that alternative's search, and
// the next alternative is tried.
TEST(AlternativesTest, CandidatesAreReadUpToTheFirstThatAgrees) {
  const struct {
    const char* what;
    std::vector<FileFixture> before;
    const char* unopenable;
    std::vector<Bytes> alternatives;
    std::vector<std::string> questions;
    Tree after;
  } cases[] = {
      {"the backup after an agreeing file is never opened", {{"app.exe", kFirst}, {"app.exe.000.old", kOther}},
       "app.exe.000.old", {DeltaFrom(kFirst), DeltaFrom(kThird)}, {},
       {{"after.txt", "a"}, {"app.exe", kNew}, {"app.exe.000.old", kOther}, {"app.exe.001.old", kFirst}}},
      {"an agreeing wrong file ends the alternative before the backup", {{"app.exe", kSecond}, {"app.exe.000.old", kOther}},
       "app.exe.000.old", {DeltaFrom(kFirst), DeltaFrom(kSecond)}, {},
       {{"after.txt", "a"}, {"app.exe", kNew}, {"app.exe.000.old", kOther}, {"app.exe.001.old", kSecond}}},
      {"Yes to cannot open passes over the alternative's later candidates", {{"app.exe", kOther}, {"app.exe.000.old", kFirst}},
       "app.exe", {DeltaFrom(kFirst), DeltaFrom(kThird)}, {"open", "find"},
       {{"after.txt", "a"}, {"app.exe", kOther}, {"app.exe.000.old", kFirst}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FaultRules faults;
    faults.cannot_open = {c.unopenable};
    Installed run = Install(c.before, Package(c.alternatives), {true, true}, faults);
    EXPECT_EQ(QuestionKinds(run.user), c.questions);
    EXPECT_EQ(run.tree, c.after);
  }
}

// Every alternative's header is read before anything else: a malformed one
// refuses the entry even when the file already is the new version.
TEST(AlternativesTest, AMalformedAlternativeIsRefusedEvenForANewFile) {
  Installed run = Install({{"app.exe", kNew}}, Package({DeltaFrom(kFirst), writer::WholeFileEntry("other.exe", SpanOf(kNew))}), {});
  EXPECT_EQ(run.user.Messages().front(), messages::kMessageInvalidUpdateFile);
  EXPECT_TRUE(run.result.stopped_early);
  EXPECT_TRUE(run.result.problems.empty());
  EXPECT_EQ(run.tree, (Tree{{"app.exe", kNew}}));
}

// An alternative whose instructions cannot be executed on its old version is
// a damaged package, not a wrong old version.
TEST(AlternativesTest, AnInvalidAlternativeStopsTheRun) {
  writer::EntryFields broken{EntryKind::DeltaFromSame, "app.exe", "", static_cast<std::uint32_t>(kFirst.size()),
                             writer::OldVersionChecksum(SpanOf(kFirst)),
                             writer::EncodeDelta({writer::Instruction::CopyForward(500, 0)})};
  Installed run = Install({{"app.exe", kFirst}}, Package({writer::EncodeEntry(broken), DeltaFrom(kFirst)}), {});
  EXPECT_TRUE(run.user.Questions().empty());
  EXPECT_EQ(run.user.Messages().front(), messages::kMessageInvalidUpdateFile);
  EXPECT_EQ(run.tree, (Tree{{"app.exe", kFirst}}));
  EXPECT_EQ(run.result.problems, std::vector<std::string>{"app.exe"});
}

}  // namespace
}  // namespace ztrx

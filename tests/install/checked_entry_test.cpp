// Checked entries in the install run: the rebuilt file must have NewSize
// bytes of NewHash before anything of it is written. Wrong old versions of the
// right size are passed over, a file already new stays without a question,
// and a package whose own bytes do not match is refused.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "install/install_run.h"
#include "tests/install/faulty_file_system.h"
#include "tests/install/install_test_support.h"
#include "tools/package_writer/package_writer.h"

namespace ztrx {
namespace {

using testing::FileFixture;
using testing::QuestionKinds;
using testing::SpanOf;
using writer::Bytes;
using writer::ContentBuilder;
using writer::Instruction;
using Tree = std::vector<std::pair<std::string, std::string>>;

// Three versions of one size, and one that differs from the right one in one byte.
const std::string kRightOld = "version 7 of the app!";
const std::string kWrongOld = "version 5 of the app!";
const std::string kDamagedOld = "version 7 of the app?";
// The delta copies the whole old version and appends "+8": rebuilt from any
// other old version of this size, it gives other bytes of the same size.
const std::string kNew = kRightOld + "+8";

std::vector<Instruction> AppendEight() {
  return {Instruction::CopyForward(static_cast<std::uint32_t>(kRightOld.size()), 0), Instruction::Insert("+8")};
}

Bytes CheckedDelta(const std::string& name = "app.exe") {
  Bytes inner = writer::DeltaFromSameEntry(name, SpanOf(kRightOld), writer::AsSpan(writer::EncodeDelta(AppendEight())));
  return writer::CheckedEntry(name, SpanOf(kNew), {inner});
}

Bytes Stored(const std::vector<Bytes>& entries) {
  ContentBuilder content;
  for (const Bytes& entry : entries) content.Add(writer::AsSpan(entry));
  return writer::StoredPackage(writer::AsSpan(content.bytes()));
}

// Counts how often each file is opened for reading.
class CountingFileSystem : public MemoryFileSystem {
 public:
  Stream OpenForReading(std::string_view path) override {
    ++opened[std::string(path.substr(testing::kTarget.size()))];
    return MemoryFileSystem::OpenForReading(path);
  }
  std::map<std::string, int> opened;
};

struct Installed {
  InstallRunResult result;
  testing::ScriptedUser user;
  Tree tree;
  std::map<std::string, int> opened;
};

Installed Install(const std::vector<FileFixture>& before, const Bytes& package, std::vector<bool> answers = {},
                  testing::FaultRules faults = {}) {
  CountingFileSystem memory;
  testing::Populate(memory, before);
  memory.opened.clear();
  testing::FaultyFileSystem files(memory, std::move(faults));
  Installed installed{{}, testing::ScriptedUser(std::move(answers), true), {}, {}};
  Stream stream = CreateMemoryStream(*ByteBuffer::CopyOf(writer::AsSpan(package)));
  installed.result = RunInstall(testing::kTarget, stream, files, installed.user);
  installed.tree = memory.Snapshot(testing::kTarget);
  installed.opened = memory.opened;
  return installed;
}

std::string ReportOf(std::string_view intro, const std::string& name) { return std::string(intro) + "\r\n" + name; }

struct CandidateCase {
  const char* what;
  std::vector<FileFixture> before;
  std::vector<bool> answers;
  std::vector<std::string> questions;  // kinds, in order
  Tree after;
  std::vector<std::string> updated;
  std::vector<std::string> problems;
  bool stopped = false;
};

void PrintTo(const CandidateCase& c, std::ostream* out) { *out << c.what; }

class CheckedCandidates : public ::testing::TestWithParam<CandidateCase> {};

// The checked delta of app.exe, then a whole file: which old version rebuilds
// the file, what the user is asked, and what stands on disk afterwards.
TEST_P(CheckedCandidates, OnlyTheRightOldVersionIsUsed) {
  const CandidateCase& c = GetParam();
  Installed run = Install(c.before, Stored({CheckedDelta(), writer::WholeFileEntry("after.txt", SpanOf("a"))}), c.answers);
  EXPECT_EQ(QuestionKinds(run.user), c.questions);
  EXPECT_EQ(run.tree, c.after);
  EXPECT_EQ(run.result.updated, c.updated);
  EXPECT_EQ(run.result.problems, c.problems);
  EXPECT_EQ(run.result.stopped_early, c.stopped);
  // No message but the report: a wrong old version is no damage.
  std::vector<std::string> messages = run.user.Messages();
  ASSERT_FALSE(messages.empty());
  if (!c.problems.empty()) EXPECT_EQ(messages.front(), ReportOf(messages::kReportProblems, c.problems.front()));
  // Every backup is read once, however many are wrong; the file itself at
  // most once more, when the new version is compared with it before writing.
  for (const auto& [name, count] : run.opened) EXPECT_LE(count, name.ends_with(".old") ? 1 : 2) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckedCandidates,
    ::testing::Values(
        CandidateCase{"the right old version", {{"app.exe", kRightOld}}, {}, {},
                      {{"after.txt", "a"}, {"app.exe", kNew}, {"app.exe.000.old", kRightOld}},
                      {"app.exe", "after.txt"}, {}},
        CandidateCase{"another version of the same size, answered Yes",
                      {{"app.exe", kWrongOld}}, {true}, {"find"},
                      {{"after.txt", "a"}, {"app.exe", kWrongOld}}, {"after.txt"}, {"app.exe"}},
        CandidateCase{"another version of the same size, answered No",
                      {{"app.exe", kWrongOld}}, {false}, {"find"},
                      {{"app.exe", kWrongOld}}, {}, {}, true},
        CandidateCase{"the right version with one byte changed",
                      {{"app.exe", kDamagedOld}}, {true}, {"find"},
                      {{"after.txt", "a"}, {"app.exe", kDamagedOld}}, {"after.txt"}, {"app.exe"}},
        CandidateCase{"a wrong file and a wrong backup", {{"app.exe", kWrongOld}, {"app.exe.000.old", kDamagedOld}},
                      {true}, {"find"},
                      {{"after.txt", "a"}, {"app.exe", kWrongOld}, {"app.exe.000.old", kDamagedOld}},
                      {"after.txt"}, {"app.exe"}},
        CandidateCase{"the right one among the backups",
                      {{"app.exe", kWrongOld}, {"app.exe.000.old", kDamagedOld}, {"app.exe.001.old", kRightOld},
                       {"app.exe.002.old", kWrongOld}},
                      {}, {},
                      {{"after.txt", "a"}, {"app.exe", kNew}, {"app.exe.000.old", kDamagedOld},
                       {"app.exe.001.old", kRightOld}, {"app.exe.002.old", kWrongOld}, {"app.exe.003.old", kWrongOld}},
                      {"app.exe", "after.txt"}, {}},
        CandidateCase{"the right file before a wrong backup", {{"app.exe", kRightOld}, {"app.exe.000.old", kWrongOld}},
                      {}, {},
                      {{"after.txt", "a"}, {"app.exe", kNew}, {"app.exe.000.old", kWrongOld},
                       {"app.exe.001.old", kRightOld}},
                      {"app.exe", "after.txt"}, {}},
        CandidateCase{"the file is already the new version", {{"app.exe", kNew}}, {}, {},
                      {{"after.txt", "a"}, {"app.exe", kNew}}, {"after.txt"}, {}},
        CandidateCase{"already new, with a wrong backup of the old size",
                      {{"app.exe", kNew}, {"app.exe.000.old", kWrongOld}}, {}, {},
                      {{"after.txt", "a"}, {"app.exe", kNew}, {"app.exe.000.old", kWrongOld}}, {"after.txt"}, {}},
        CandidateCase{"the new size with other bytes is no new version", {{"app.exe", kWrongOld + "+8"}}, {true},
                      {"find"}, {{"after.txt", "a"}, {"app.exe", kWrongOld + "+8"}}, {"after.txt"}, {"app.exe"}}));

// The same package without its checks rebuilds whatever old version has the
// size: the checks are what keeps the wrong one.
TEST(CheckedEntryTest, WithoutTheCheckTheWrongVersionIsRebuilt) {
  Bytes unchecked = writer::DeltaFromSameEntry("app.exe", SpanOf(kRightOld), writer::AsSpan(writer::EncodeDelta(AppendEight())));
  Installed run = Install({{"app.exe", kWrongOld}}, Stored({unchecked}));
  EXPECT_EQ(run.result.updated, std::vector<std::string>{"app.exe"});
  EXPECT_EQ(run.tree, (Tree{{"app.exe", kWrongOld + "+8"}, {"app.exe.000.old", kWrongOld}}));
}

// "Cannot open" ends the search as it always did; "cannot read" passes on to the next candidate.
TEST(CheckedEntryTest, CandidatesThatCannotBeReadAreAskedAbout) {
  const std::vector<FileFixture> before = {{"app.exe", kRightOld}, {"app.exe.000.old", kRightOld}};
  testing::FaultRules cannot_open;
  cannot_open.cannot_open = {"app.exe"};
  Installed opened = Install(before, Stored({CheckedDelta()}), {true}, cannot_open);
  EXPECT_EQ(QuestionKinds(opened.user), std::vector<std::string>{"open"});
  EXPECT_EQ(opened.result.problems, std::vector<std::string>{"app.exe"});
  EXPECT_EQ(opened.tree, (Tree{{"app.exe", kRightOld}, {"app.exe.000.old", kRightOld}}));

  testing::FaultRules short_read;
  short_read.short_read = {"app.exe"};
  Installed read = Install(before, Stored({CheckedDelta()}), {true}, short_read);
  EXPECT_EQ(QuestionKinds(read.user), std::vector<std::string>{"read"});
  EXPECT_TRUE(read.result.problems.empty());
  EXPECT_EQ(read.tree, (Tree{{"app.exe", kNew}, {"app.exe.000.old", kRightOld}, {"app.exe.001.old", kRightOld}}));
}

// A checked file whose own bytes in the package are not the file: the package
// is damaged. The entry is a problem, nothing of it is written, the run stops.
TEST(CheckedEntryTest, BytesThatDoNotMatchTheirCheckAreADamagedPackage) {
  Bytes whole_other = writer::CheckedEntry("app.exe", SpanOf(kNew), {writer::WholeFileEntry("app.exe", SpanOf(kNew + "!"))});
  Bytes whole_flipped = writer::CheckedEntry("app.exe", SpanOf(kNew), {writer::WholeFileEntry("app.exe", SpanOf(kWrongOld + "+8"))});
  writer::EntryFields empty_base{EntryKind::DeltaFromOther, "app.exe", "", 3, 0, writer::Bytes(kWrongOld.begin(), kWrongOld.end())};
  Bytes as_is_other = writer::CheckedEntry("app.exe", SpanOf(kNew), {writer::EncodeEntry(empty_base)});
  // The delta makes two bytes more than NewSize, whichever old version it reads.
  Bytes longer = writer::CheckedEntry(
      "app.exe", SpanOf(kNew),
      {writer::DeltaFromSameEntry("app.exe", SpanOf(kRightOld),
                                  writer::AsSpan(writer::EncodeDelta({Instruction::CopyForward(21, 0), Instruction::Insert("+8+8")})))});
  for (const Bytes& damaged : {whole_other, whole_flipped, as_is_other, longer}) {
    Installed run = Install({{"app.exe", kRightOld}},
                            Stored({writer::WholeFileEntry("before.txt", SpanOf("b")), damaged,
                                    writer::WholeFileEntry("after.txt", SpanOf("a"))}));
    EXPECT_TRUE(run.user.Questions().empty());
    EXPECT_EQ(run.user.Messages(),
              (std::vector<std::string>{std::string(messages::kMessageInvalidUpdateFile),
                                        ReportOf(messages::kReportProblems, "app.exe"),
                                        ReportOf(messages::kReportUpdated, "before.txt")}));
    EXPECT_EQ(run.tree, (Tree{{"app.exe", kRightOld}, {"before.txt", "b"}}));
    EXPECT_TRUE(run.result.stopped_early);
  }
}

// A Checked entry that breaks its form stops the run like any malformed entry.
TEST(CheckedEntryTest, MalformedCheckedEntriesStopTheRun) {
  Bytes whole = writer::WholeFileEntry("app.exe", SpanOf(kNew));
  const std::vector<Bytes> malformed = {
      writer::CheckedEntry("app.exe", SpanOf(kNew), {}),
      writer::CheckedEntry("app.exe", SpanOf(kNew), {whole, writer::WholeFileEntry("other.exe", SpanOf(kNew))}),
      writer::CheckedEntry("app.exe", SpanOf(kNew), {writer::CheckedEntry("app.exe", SpanOf(kNew), {whole})}),
      writer::CheckedEntry("app.exe", SpanOf(kNew), {writer::WholeFileEntry("other.exe", SpanOf(kNew))}),
      writer::CheckedEntry("app.exe", SpanOf(kNew), {Bytes(whole.begin(), whole.end() - 1)}),
  };
  for (const Bytes& entry : malformed) {
    Installed run = Install({{"app.exe", kRightOld}},
                            Stored({writer::WholeFileEntry("before.txt", SpanOf("b")), entry,
                                    writer::WholeFileEntry("after.txt", SpanOf("a"))}));
    EXPECT_EQ(run.user.Messages(), (std::vector<std::string>{std::string(messages::kMessageInvalidUpdateFile),
                                                             ReportOf(messages::kReportUpdated, "before.txt")}));
    EXPECT_EQ(run.tree, (Tree{{"app.exe", kRightOld}, {"before.txt", "b"}}));
  }
}

// A leading VERSION entry that is already in place still names the backups.
TEST(CheckedEntryTest, AVersionEntryAlreadyInPlaceStillTagsTheBackups) {
  Bytes version = writer::CheckedEntry("VERSION", SpanOf("8.0"), {writer::WholeFileEntry("VERSION", SpanOf("8.0"))});
  Installed run = Install({{"VERSION", "8.0"}, {"app.exe", kRightOld}}, Stored({version, CheckedDelta()}));
  EXPECT_EQ(run.tree, (Tree{{"app.exe", kNew}, {"app.exe.8.0-000.old", kRightOld}, {"VERSION", "8.0"}}));
}

// Either delta form, and a base of another name, work inside a Checked entry.
TEST(CheckedEntryTest, EveryDeltaKindCanBeChecked) {
  writer::ApproxDeltaBuilder approximate;
  approximate.Add(0, kRightOld.size(), true, {}, SpanOf("+8"));
  Bytes stream = approximate.Finish();
  writer::EntryFields fields{EntryKind::ApproxFromOther, "app.exe", "base.dll", static_cast<std::uint32_t>(kRightOld.size()),
                             writer::OldVersionChecksum(SpanOf(kRightOld)), stream};
  Bytes entry = writer::CheckedEntry("app.exe", SpanOf(kNew), {writer::EncodeEntry(fields)});
  Installed right = Install({{"base.dll", kRightOld}}, Stored({entry}));
  EXPECT_EQ(right.tree, (Tree{{"app.exe", kNew}, {"base.dll", kRightOld}}));
  Installed wrong = Install({{"base.dll", kWrongOld}}, Stored({entry}), {true});
  EXPECT_EQ(QuestionKinds(wrong.user), std::vector<std::string>{"find"});
  EXPECT_EQ(wrong.tree, (Tree{{"base.dll", kWrongOld}}));
}

}  // namespace
}  // namespace ztrx

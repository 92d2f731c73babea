// ReplaceFile: its four outcomes, the backup move, writing through a
// temporary file, and what stays on disk when something fails.
#include <gtest/gtest.h>

#include "install/replace_file.h"
#include "tests/install/faulty_file_system.h"
#include "tests/install/install_test_support.h"

namespace ztrx {
namespace {

using testing::FaultRules;
using testing::FileFixture;

// One row of the table: the files before the call, the entry to write with its tag and
// leading-VERSION flag, the faults to inject, the user's answers, and what the call must return,
// ask and leave on disk.
struct ReplaceCase {
  const char* what;
  std::vector<FileFixture> files;
  std::string name;
  std::string content;
  std::string tag;
  // True only in the VERSION rows whose expected folder holds no VERSION backup, both when the
  // write succeeds and when it fails.
  bool leading_version;
  FaultRules faults;
  // Taken in order by ScriptedUser; once they run out, every further question is answered Yes.
  std::vector<bool> answers;
  ReplaceOutcome outcome;
  bool continue_run;
  // Compared with QuestionKinds(user), so these are kinds such as "backup" and "write", not the
  // full question texts.
  std::vector<std::string> questions;
  // Compared pair by pair with Snapshot, so rows must list names in the order Snapshot returns
  // them.
  std::vector<FileFixture> after;  // the whole target folder afterwards
};

// gtest prints a parameter through this overload, so a failing row is named by its description
// instead of a dump of its bytes.
void PrintTo(const ReplaceCase& c, std::ostream* out) { *out << c.what; }

class ReplaceFileTable : public ::testing::TestWithParam<ReplaceCase> {};

// Each row builds a fresh folder, so no row sees files that another row left behind.
TEST_P(ReplaceFileTable, OutcomeAndFolder) {
  const ReplaceCase& c = GetParam();
  MemoryFileSystem memory;
  testing::Populate(memory, c.files);
  // Faults wrap the memory file system, but the checks below read `memory` directly, so they see
  // what actually reached it rather than what the wrapper reports.
  testing::FaultyFileSystem files(memory, c.faults);
  testing::ScriptedUser user(c.answers);
  // The last argument numbers the temporary file: with 1 it is "~ztrx001.tmp", which the reuse row
  // expects to disappear while "~ztrx000.tmp" and "~ztrx01.tmp" stay.
  ReplaceResult result =
      ReplaceFile(files, user, testing::kTarget, c.name, testing::SpanOf(c.content), c.tag, c.leading_version, 1);
  EXPECT_EQ(result.outcome, c.outcome) << c.what;
  EXPECT_EQ(result.continue_run, c.continue_run) << c.what;
  EXPECT_EQ(testing::QuestionKinds(user), c.questions) << c.what;
  std::vector<std::pair<std::string, std::string>> expected;
  for (const FileFixture& file : c.after) expected.emplace_back(file.name, file.content);
  EXPECT_EQ(memory.Snapshot(testing::kTarget), expected) << c.what;
}

// Default rules: no operation is made to fail.
const FaultRules kNoFaults{};

// Backup names follow the rows: "a.txt" becomes "a.txt.000.old", and with tag "2.4" it becomes
// "a.txt.2.4-000.old" even when "a.txt.000.old" already exists.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceFileTable,
    ::testing::Values(
        ReplaceCase{"identical: nothing happens", {{"a.txt", "same"}}, "a.txt", "same", "", false, kNoFaults, {},
                    ReplaceOutcome::Unchanged, true, {}, {{"a.txt", "same"}}},
        ReplaceCase{"new empty file", {}, "a.txt", "", "", false, kNoFaults, {}, ReplaceOutcome::Written, true, {},
                    {{"a.txt", ""}}},
        ReplaceCase{"changed: backup, then the new version", {{"a.txt", "old"}}, "a.txt", "new", "", false, kNoFaults,
                    {}, ReplaceOutcome::Written, true, {}, {{"a.txt", "new"}, {"a.txt.000.old", "old"}}},
        ReplaceCase{"backup carries the tag", {{"a.txt", "old"}, {"a.txt.000.old", "older"}}, "a.txt", "new", "2.4",
                    false, kNoFaults, {}, ReplaceOutcome::Written, true, {},
                    {{"a.txt", "new"}, {"a.txt.000.old", "older"}, {"a.txt.2.4-000.old", "old"}}},
        ReplaceCase{"unreadable file: no unchanged check, backup made", {{"a.txt", "same"}}, "a.txt", "same", "",
                    false, FaultRules{.cannot_open = {"a.txt"}}, {}, ReplaceOutcome::Written, true, {},
                    {{"a.txt", "same"}, {"a.txt.000.old", "same"}}},
        ReplaceCase{"short unchanged check counts as changed", {{"a.txt", "same"}}, "a.txt", "same", "", false,
                    FaultRules{.short_read = {"a.txt"}}, {}, ReplaceOutcome::Written, true, {},
                    {{"a.txt", "same"}, {"a.txt.000.old", "same"}}},
        ReplaceCase{"backup fails, Yes: replaced in place", {{"a.txt", "old"}}, "a.txt", "new", "", false,
                    FaultRules{.move_fails = {"a.txt"}}, {true}, ReplaceOutcome::Written, true, {"backup"},
                    {{"a.txt", "new"}}},
        ReplaceCase{"backup fails, No: refused, file untouched", {{"a.txt", "old"}}, "a.txt", "new", "", false,
                    FaultRules{.move_fails = {"a.txt"}}, {false}, ReplaceOutcome::BackupRefused, false, {"backup"},
                    {{"a.txt", "old"}}},
        ReplaceCase{"a tag with a separator: backup refused", {{"a.txt", "old"}}, "a.txt", "new", "..\\x", false,
                    kNoFaults, {false}, ReplaceOutcome::BackupRefused, false, {"backup"}, {{"a.txt", "old"}}},
        ReplaceCase{"leading VERSION is never backed up", {{"VERSION", "1.0"}}, "VERSION", "2.0", "2.0", true,
                    kNoFaults, {}, ReplaceOutcome::Written, true, {}, {{"VERSION", "2.0"}}},
        ReplaceCase{"VERSION elsewhere is backed up", {{"VERSION", "1.0"}}, "VERSION", "2.0", "", false, kNoFaults,
                    {}, ReplaceOutcome::Written, true, {}, {{"VERSION", "2.0"}, {"VERSION.000.old", "1.0"}}},
        ReplaceCase{"a folder at the name: write fails", {{"a.txt\\", ""}}, "a.txt", "new", "", false, kNoFaults,
                    {true}, ReplaceOutcome::WriteFailed, true, {"write"}, {}},
        ReplaceCase{"write fails after the backup: no partial file", {{"a.txt", "old"}}, "a.txt", "new content", "",
                    false, FaultRules{.write_fails = {"*"}}, {false}, ReplaceOutcome::WriteFailed, false, {"write"},
                    {{"a.txt.000.old", "old"}}},
        ReplaceCase{"write fails without a backup: the old file stays", {{"a.txt", "old"}}, "a.txt", "new content",
                    "", false, FaultRules{.move_fails = {"a.txt"}, .write_fails = {"*"}}, {true, true},
                    ReplaceOutcome::WriteFailed, true, {"backup", "write"}, {{"a.txt", "old"}}},
        ReplaceCase{"VERSION write fails: the old file stays", {{"VERSION", "1.0"}}, "VERSION", "2.0", "2.0", true,
                    FaultRules{.write_fails = {"*"}}, {true}, ReplaceOutcome::WriteFailed, true, {"write"},
                    {{"VERSION", "1.0"}}},
        ReplaceCase{"missing folder: write fails", {}, "sub\\a.txt", "new", "", false, kNoFaults, {false},
                    ReplaceOutcome::WriteFailed, false, {"write"}, {}},
        ReplaceCase{"what an ended run left under the entry's temporary name is reused; other names are kept",
                    {{"~ztrx001.tmp", "left"}, {"~ztrx000.tmp", "other entry"}, {"~ztrx01.tmp", "mine"}}, "a.txt",
                    "new", "", false, kNoFaults, {}, ReplaceOutcome::Written, true, {},
                    {{"a.txt", "new"}, {"~ztrx000.tmp", "other entry"}, {"~ztrx01.tmp", "mine"}}},
        ReplaceCase{"a file named like the temporary one", {}, "~ZTRX000.TMP", "new", "", false, kNoFaults, {},
                    ReplaceOutcome::Written, true, {}, {{"~ZTRX000.TMP", "new"}}},
        ReplaceCase{"subfolder: backup in its own folder", {{"sub\\a.txt", "old"}}, "sub\\a.txt", "new", "", false,
                    kNoFaults, {}, ReplaceOutcome::Written, true, {},
                    {{"sub\\a.txt", "new"}, {"sub\\a.txt.000.old", "old"}}}));

// When all thousand backup numbers are taken there is no name left to move the old file to, so the
// backup question comes up, and No leaves every file as it was.
TEST(ReplaceFile, AllBackupNumbersTakenAsksTheBackupQuestion) {
  MemoryFileSystem memory;
  testing::Populate(memory, {{"a.txt", "old"}});
  // "%03d" gives 000 through 999, so this loop fills the whole three-digit range.
  for (int n = 0; n <= 999; ++n) {
    char bare[32];
    std::snprintf(bare, sizeof bare, "a.txt.%03d.old", n);
    // kTarget and the bare name are joined with no separator between them, matching how the
    // helpers address files.
    ASSERT_TRUE(memory.CreateAndWrite(std::string(testing::kTarget) + bare, testing::SpanOf("b")));
  }
  testing::ScriptedUser user({false});
  ReplaceResult result = ReplaceFile(memory, user, testing::kTarget, "a.txt", testing::SpanOf("new"), "", false, 1);
  EXPECT_EQ(result.outcome, ReplaceOutcome::BackupRefused);
  // The question is the fixed prefix, the entry name and the fixed suffix, and it is the only
  // question asked.
  EXPECT_EQ(user.Questions(), std::vector<std::string>{std::string(messages::kQuestionCannotBackUp) + "a.txt" +
                                                       std::string(messages::kQuestionNoBackupSuffix)});
  EXPECT_EQ(testing::ContentAt(memory, "a.txt"), "old");
  EXPECT_EQ(testing::ContentAt(memory, "a.txt.999.old"), "b");
}

// A folder listing that fails must not lead to backup number 000 being reused: the existing "000"
// and "001" backups survive and the old file goes to "002".
TEST(ReplaceFile, AFailingListingNeverOverwritesABackup) {
  MemoryFileSystem memory;
  testing::Populate(memory, {{"a.txt", "old"}, {"a.txt.000.old", "first"}, {"a.txt.001.old", "second"}});
  // The "app" rule makes the listing of the target folder fail, while reads and moves still
  // succeed.
  testing::FaultyFileSystem files(memory, {.list_fails = {"app"}});
  testing::ScriptedUser user;
  ReplaceResult result = ReplaceFile(files, user, testing::kTarget, "a.txt", testing::SpanOf("new"), "", false, 1);
  EXPECT_EQ(result.outcome, ReplaceOutcome::Written);
  EXPECT_EQ(testing::ContentAt(memory, "a.txt.000.old"), "first");
  EXPECT_EQ(testing::ContentAt(memory, "a.txt.001.old"), "second");
  EXPECT_EQ(testing::ContentAt(memory, "a.txt.002.old"), "old");
  EXPECT_EQ(testing::ContentAt(memory, "a.txt"), "new");
}

// The missing "sub" folder makes the write fail, and the question shows the entry's full relative
// path, not only "a.txt".
TEST(ReplaceFile, TheWriteQuestionNamesTheEntry) {
  MemoryFileSystem memory;
  testing::Populate(memory, {});
  testing::ScriptedUser user({true});
  ReplaceFile(memory, user, testing::kTarget, "sub\\a.txt", testing::SpanOf("x"), "", false, 1);
  EXPECT_EQ(user.Questions(), std::vector<std::string>{std::string(messages::kQuestionCannotWriteNew) + "sub\\a.txt" +
                                                       std::string(messages::kQuestionFileSkippedSuffix)});
}

// A file whose path fits the longest Windows path, in a folder too deep for a
// temporary name beside it: the temporary file goes to the target folder.
TEST(ReplaceFile, ATemporaryNameNeverMakesAFittingPathFail) {
  // 7 characters of "C:\app\" plus 242 + 1 gives 250, so "a" and "abcdefghi" make paths of 251 and
  // 259, under 260, while a 12-character temporary name such as "~ztrx007.tmp" beside them would
  // reach 262.
  const std::string folder = std::string(242, 'd') + "\\";  // "C:\app\" + folder: 250 characters
  for (const std::string bare : {"a", "abcdefghi"}) {
    SCOPED_TRACE(bare);
    MemoryFileSystem memory;
    // The trailing backslash makes a folder entry, and VERSION is added so the final snapshot has
    // a known third file.
    testing::Populate(memory, {{folder, ""}, {"VERSION", "1"}});
    testing::ScriptedUser user;
    ReplaceResult result =
        ReplaceFile(memory, user, testing::kTarget, folder + bare, testing::SpanOf("new"), "", false, 7);
    EXPECT_EQ(result.outcome, ReplaceOutcome::Written);
    EXPECT_EQ(testing::ContentAt(memory, folder + bare), "new");
    // The waiting route of new files takes the same way.
    PendingMoves pending(testing::kTarget);
    // Replacing the first character with "z" keeps the path length the same but gives a different
    // name, so the queued file does not collide with the one just written.
    ASSERT_EQ(QueueFile(memory, folder + "z" + bare.substr(1), testing::SpanOf("n2"), 8, pending),
              QueueOutcome::Queued);
    EXPECT_TRUE(testing::ContentAt(memory, "~ztrx008.tmp") == "n2");
    // One move completes, and the empty box list shows that it needed no question or message.
    EXPECT_EQ(CompletePendingMoves(memory, user, pending).size(), 1u);
    EXPECT_EQ(testing::ContentAt(memory, folder + "z" + bare.substr(1)), "n2");
    EXPECT_TRUE(user.boxes.empty());
    EXPECT_EQ(memory.Snapshot(testing::kTarget).size(), 3u);  // VERSION and the two files: nothing left behind
  }
  // Where even the target folder has no room, the new version is written straight to its name.
  EXPECT_EQ(TemporaryPath(std::string(250, 't') + "\\", std::string(250, 't') + "\\a", 1), std::nullopt);
}

// Which names must wait for the queued moves: the name itself, a name below a
// waiting one, and the old copies and backups of either (letter case ignored).
TEST(PendingMoves, InteractsWithTheNamesItsMovesMayChange) {
  // Before any Add, no name waits on a queued move.
  PendingMoves pending(testing::kTarget);
  EXPECT_FALSE(pending.Interacts("a.txt"));
  // Each waiting name is queued together with its temporary name; the cases below then check
  // matches with letter case ignored.
  pending.Add("sub\\Lib.dll", "t1");
  pending.Add("tool", "t2");
  pending.Add("data\\b.txt.2.old", "t3");
  // Each case pairs a name with whether it must wait: the waiting names, names below them, and
  // their ".old" copies match, while prefixes, siblings and parent folders do not.
  const struct {
    const char* name;
    bool interacts;
  } cases[] = {
      {"SUB\\lib.DLL", true},          // the waiting name itself
      {"sub\\lib.dll.1.old", true},    // one of its backups
      {"sub\\lib", true},              // its old copies are "lib.*.old"
      {"tool\\x.txt", true},           // below a waiting name
      {"tool.1.old", true},              // a backup of a waiting name without a dot
      {"data\\b.txt", true},           // a waiting name among its backups
      {"data\\b", true},
      {"sub\\lib.dl", false},
      {"sub\\other.dll", false},
      {"sub", false},                   // a folder above a waiting name is not changed by its move
      {"toolbox", false},
      {"tool.d\\x", false},            // a dot of a folder's name starts no backup
      {"data\\c.txt", false},
  };
  // The name is streamed into the failure message so that a failing case shows which entry it was.
  for (const auto& c : cases) EXPECT_EQ(pending.Interacts(c.name), c.interacts) << c.name;
}

}  // namespace
}  // namespace ztrx

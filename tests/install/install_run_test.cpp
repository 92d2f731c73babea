// Install runs end to end on temporary directories, with scripted answers:
// stops, the version entry, backups used by later entries, folders, the
// report texts, refusals and progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "install/install_run.h"
#include "package/content_hash.h"
#include "tests/address_sanitizer.h"
#include "tools/package_writer/package_writer.h"
#include "tests/install/faulty_file_system.h"
#include "tests/install/install_test_support.h"
#include "tests/install/temp_directory.h"

namespace ztrx {
namespace {

using writer::Bytes;
using writer::ContentBuilder;
using writer::Instruction;
using Files = std::map<std::string, std::string>;

// Lets Bytes buffers be passed where the run and the builders take a ByteSpan; the
// using-declaration below keeps testing::SpanOf's overloads for strings and literals visible next
// to it.
ByteSpan SpanOf(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }
using testing::SpanOf;

// Builds a report box's text the way the run shows it: the introduction, then each name after a
// CRLF. With no names it is the introduction alone, which is how kReportNothingUpdated is compared
// elsewhere.
std::string Report(std::string_view intro, const std::vector<std::string>& names) {
  std::string text(intro);
  for (const std::string& name : names) text += "\r\n" + name;
  return text;
}

// Holds one temporary target folder, a real POSIX file system and a scripted user. Tests may call
// Run several times, and the folder persists between those runs, so later runs see what earlier
// ones wrote.
class InstallRunTest : public ::testing::Test {
 protected:
  // Runs a stored package of `content` against the temporary directory.
  InstallRunResult Run(const Bytes& content, std::vector<bool> answers = {}, bool otherwise = true) {
    // Wraps the content in the stored method, so the package needs no decompression and only the
    // entries themselves are under test.
    return RunPackage(writer::StoredPackage(SpanOf(content)), std::move(answers), otherwise);
  }
  InstallRunResult RunPackage(const Bytes& package, std::vector<bool> answers = {}, bool otherwise = true) {
    // Replaces the user on every run, so Messages(), boxes and quit_requests describe only the
    // latest run even when a test runs several packages against the same folder.
    user = testing::ScriptedUser(std::move(answers), otherwise);
    Stream stream = CreateMemoryStream(*ByteBuffer::CopyOf(SpanOf(package)));
    // The target is passed as the Windows form of the temporary folder's path, since entry names
    // use backslashes and the run resolves them under that path.
    return RunInstall(dir.WindowsPath(), stream, files, user);
  }

  testing::TempDirectory dir;
  PosixFileSystem files;
  testing::ScriptedUser user;
};

// An empty content still gets a report: one "nothing updated" box and exactly one quit request,
// with result.reported set and nothing created.
TEST_F(InstallRunTest, AnEmptyPackageReportsThatNothingWasUpdated) {
  InstallRunResult result = Run({});
  EXPECT_EQ(user.Messages(), std::vector<std::string>{std::string(messages::kReportNothingUpdated)});
  EXPECT_EQ(user.quit_requests, 1);
  EXPECT_TRUE(result.reported);
  EXPECT_TRUE(dir.Files().empty());
}

// Four runs on the same folder walk through the report combinations; each run's expected message
// list depends on the files the earlier runs left.
TEST_F(InstallRunTest, ReportTextsForTheFourListCombinations) {
  // Only updates.
  Run(ContentBuilder().AddWholeFile("a.txt", SpanOf("a")).AddWholeFile("b.dll", SpanOf("b")).Take());
  EXPECT_EQ(user.Messages(), std::vector<std::string>{Report(messages::kReportUpdated, {"a.txt", "b.dll"})});
  // Nothing: the same files again are unchanged.
  Run(ContentBuilder().AddWholeFile("a.txt", SpanOf("a")).AddWholeFile("b.dll", SpanOf("b")).Take());
  EXPECT_EQ(user.Messages(), std::vector<std::string>{std::string(messages::kReportNothingUpdated)});
  // Only problems: two deltas whose old versions are missing, answered Yes.
  Bytes missing = ContentBuilder()
                      .AddDeltaFromSame("a.txt", SpanOf("zzz"), {Instruction::Insert("x")})
                      .AddDeltaFromSame("b.dll", SpanOf("zzz"), {Instruction::Insert("y")})
                      .Take();
  // "zzz" is in neither file, so each delta's old version cannot be found; answering Yes to both
  // find questions records both as problems and leaves them unwritten.
  Run(missing, {true, true});
  EXPECT_EQ(user.Messages(), std::vector<std::string>{Report(messages::kReportProblems, {"a.txt", "b.dll"})});
  // Both: two boxes, the problems first.
  Run(ContentBuilder()
          .AddDeltaFromSame("a.txt", SpanOf("zzz"), {Instruction::Insert("x")})
          .AddWholeFile("c.txt", SpanOf("c"))
          .Take(),
      {true});
  // With both lists non-empty, two boxes appear, problems first, then updated; a.txt keeps its "a"
  // because its delta was never applied.
  EXPECT_EQ(user.Messages(), (std::vector<std::string>{Report(messages::kReportProblems, {"a.txt"}),
                                                        Report(messages::kReportUpdated, {"c.txt"})}));
  // The introduction is Russian, the list of names is in the names' code page.
  const Text& report = user.boxes.back().parts;
  ASSERT_EQ(report.part_count(), 2);
  EXPECT_EQ(report.code(0), TextCode::Russian);
  EXPECT_EQ(report.code(1), TextCode::Name);
  EXPECT_EQ(report.part(1), "\r\nc.txt");
  EXPECT_EQ(dir.Files(), (Files{{"a.txt", "a"}, {"b.dll", "b"}, {"c.txt", "c"}}));
}

// The third entry's old version "old" is not on disk, so the run asks the find question there; the
// first answer script decides whether the run stops or goes on.
TEST_F(InstallRunTest, AStopAtTheThirdOfFiveEntriesKeepsTheFirstTwo) {
  Bytes content = ContentBuilder()
                      .AddWholeFile("one.txt", SpanOf("1"))
                      .AddWholeFile("two.txt", SpanOf("2"))
                      .AddDeltaFromSame("three.txt", SpanOf("old"), {Instruction::Insert("3")})
                      .AddWholeFile("four.txt", SpanOf("4"))
                      .AddWholeFile("five.txt", SpanOf("5"))
                      .Take();
  // No to the find question stops the run: the first two files are already written, and the last
  // two are never reached.
  InstallRunResult result = Run(content, {false});
  EXPECT_EQ(testing::QuestionKinds(user), std::vector<std::string>{"find"});
  EXPECT_TRUE(result.stopped_early);
  EXPECT_EQ(result.updated, (std::vector<std::string>{"one.txt", "two.txt"}));
  EXPECT_TRUE(result.problems.empty());  // a No is not recorded as a problem
  EXPECT_EQ(user.Messages(), std::vector<std::string>{Report(messages::kReportUpdated, {"one.txt", "two.txt"})});
  EXPECT_EQ(dir.Files(), (Files{{"one.txt", "1"}, {"two.txt", "2"}}));

  // Answered Yes, the third is a problem and the run goes on.
  result = Run(content, {true});
  EXPECT_FALSE(result.stopped_early);
  EXPECT_EQ(result.problems, std::vector<std::string>{"three.txt"});
  EXPECT_EQ(result.updated, (std::vector<std::string>{"four.txt", "five.txt"}));
}

// A VERSION entry placed first supplies the tag "2.0" that goes into the names of backups made
// later in the same run.
TEST_F(InstallRunTest, TheLeadingVersionEntryTagsLaterBackups) {
  dir.Write("VERSION", "1.0");
  dir.Write("main.exe", "old main");
  Bytes content = ContentBuilder()
                      .AddWholeFile("VERSION", SpanOf("2.0"))
                      .AddWholeFile("main.exe", SpanOf("new main"))
                      .AddWholeFile("VERSION", SpanOf("3.0"))
                      .Take();
  InstallRunResult result = Run(content);
  // VERSION appears twice in the updated list because both VERSION entries wrote it.
  EXPECT_EQ(result.updated, (std::vector<std::string>{"VERSION", "main.exe", "VERSION"}));
  // The expected folder holds no backup of "1.0", so the leading VERSION entry replaced it without
  // one; the later VERSION entry is handled as an ordinary file and backs up "2.0" with the tag.
  EXPECT_EQ(dir.Files(), (Files{{"VERSION", "3.0"},
                                {"VERSION.2.0-000.old", "2.0"},  // the later VERSION is an ordinary file
                                {"main.exe", "new main"},
                                {"main.exe.2.0-000.old", "old main"}}));
}

// VERSION already holds "2.0", so it is not listed as updated, yet main.exe's backup still carries
// the "2.0" tag.
TEST_F(InstallRunTest, TheVersionTagIsSetAlsoWhenTheVersionFileIsUnchanged) {
  dir.Write("VERSION", "2.0");
  dir.Write("main.exe", "old");
  InstallRunResult result =
      Run(ContentBuilder().AddWholeFile("VERSION", SpanOf("2.0")).AddWholeFile("main.exe", SpanOf("new")).Take());
  EXPECT_EQ(result.updated, std::vector<std::string>{"main.exe"});
  EXPECT_EQ(dir.Files(), (Files{{"VERSION", "2.0"}, {"main.exe", "new"}, {"main.exe.2.0-000.old", "old"}}));
}

// Here VERSION comes after main.exe, so no tag is used: both backups take the plain .000.old form,
// and VERSION's old "1.0" is backed up like any file.
TEST_F(InstallRunTest, AVersionEntryThatIsNotFirstGivesNoTag) {
  dir.Write("VERSION", "1.0");
  dir.Write("main.exe", "old");
  Run(ContentBuilder().AddWholeFile("main.exe", SpanOf("new")).AddWholeFile("VERSION", SpanOf("2.0")).Take());
  EXPECT_EQ(dir.Files(), (Files{{"VERSION", "2.0"},
                                {"VERSION.000.old", "1.0"},
                                {"main.exe", "new"},
                                {"main.exe.000.old", "old"}}));
}

// Between the two entries built on base.dat, the middle entry replaces base.dat. The last entry's
// old version v1 then survives only in base.dat.000.old, and the run must find it there without
// asking.
TEST_F(InstallRunTest, ALaterEntryUsesTheBackupAnEarlierOneLeft) {
  const std::string v1 = "base version one";
  // Because v1 and v2 have the same size, size alone cannot pick the old version; the backup has
  // to be told apart from the current base.dat.
  const std::string v2 = "BASE VERSION TWO";  // the same size: the backup comes later in the listing
  dir.Write("base.dat", v1);
  // Two entries built on base.dat, and between them one that replaces it.
  Bytes content = ContentBuilder()
                      .AddDeltaFromOther("first.dat", "base.dat", SpanOf(v1), {Instruction::CopyForward(4, 0)})
                      .AddDeltaFromSame("base.dat", SpanOf(v1), {Instruction::Insert(v2)})
                      .AddDeltaFromOther("other.dat", "base.dat", SpanOf(v1),
                                         {Instruction::CopyForward(4, 0), Instruction::Insert("!")})
                      .Take();
  InstallRunResult result = Run(content);
  EXPECT_TRUE(user.Questions().empty());
  EXPECT_EQ(result.updated, (std::vector<std::string>{"first.dat", "base.dat", "other.dat"}));
  // first.dat copies the first four bytes of v1 ("base"), and other.dat adds "!" to them; both
  // results show that v1 was read, not v2.
  EXPECT_EQ(dir.Files(),
            (Files{{"base.dat", v2}, {"base.dat.000.old", v1}, {"first.dat", "base"}, {"other.dat", "base!"}}));
}

// The entry names a folder that does not exist yet; the run creates it, and the backslash name
// shows up as sub/new.txt on the host.
TEST_F(InstallRunTest, ANewFileInAFolderCreatesTheFolder) {
  InstallRunResult result = Run(ContentBuilder().AddWholeFile("sub\\new.txt", SpanOf("hi")).Take());
  EXPECT_EQ(result.updated, std::vector<std::string>{"sub\\new.txt"});
  EXPECT_EQ(dir.Files(), (Files{{"sub/new.txt", "hi"}}));
}

TEST_F(InstallRunTest, NamesInMissingFoldersCreateEveryFolder) {
  InstallRunResult result = Run(ContentBuilder().AddWholeFile("sub\\deeper\\new.txt", SpanOf("hi")).Take());
  EXPECT_EQ(result.updated, std::vector<std::string>{"sub\\deeper\\new.txt"});
  EXPECT_EQ(dir.Files(), (Files{{"sub/deeper/new.txt", "hi"}}));
}

// The disk has "Sub/Tool.dll" and the entry says "sub\\tool.dll": the old version is found despite
// the case difference. The rebuilt file keeps the folder's case but takes the entry's file name.
TEST_F(InstallRunTest, DeltasOfFilesInSubfoldersFindTheirOldVersion) {
  dir.Write("Sub/Tool.dll", "tool v1");
  Bytes content = ContentBuilder()
                      .AddDeltaFromSame("sub\\tool.dll", SpanOf("tool v1"),
                                        {Instruction::CopyForward(6, 0), Instruction::Insert("2")})
                      .Take();
  InstallRunResult result = Run(content);
  EXPECT_TRUE(user.Questions().empty());
  EXPECT_EQ(dir.Files(), (Files{{"Sub/tool.dll", "tool v2"}, {"Sub/tool.dll.000.old", "tool v1"}}));
}

// sub/x is written only so that sub exists; joining the base name onto the host path would then
// reach secret.txt. The run still does not find it and asks the find question, which is answered
// Yes, leaving copy.txt unwritten as a problem.
TEST_F(InstallRunTest, ABaseNameLeadingOutOfTheTargetFindsNothing) {
  dir.Write("secret.txt", "abc");
  dir.Write("sub/x", "");
  Bytes content = ContentBuilder()
                      .AddDeltaFromOther("copy.txt", "sub\\..\\secret.txt", SpanOf("abc"),
                                         {Instruction::CopyForward(3, 0)})
                      .Take();
  InstallRunResult result = Run(content, {true});
  EXPECT_EQ(testing::QuestionKinds(user), std::vector<std::string>{"find"});
  EXPECT_EQ(result.problems, std::vector<std::string>{"copy.txt"});
  EXPECT_EQ(dir.Files().count("copy.txt"), 0u);
}

// Each refused entry sits between two whole files. The run must show the refusal's message, stop
// there, keep first.txt and never write later.txt.
TEST_F(InstallRunTest, RefusedEntriesStopWithTheirMessage) {
  struct Refusal {
    const char* what;
    Bytes entry;
    std::string_view message;
  };
  // Overwrites the byte that follows the four-byte entry length, the byte the refusal below labels
  // the entry's kind.
  Bytes unknown_kind = writer::WholeFileEntry("bad.txt", SpanOf("x"));
  unknown_kind[4] = 0x22;
  const Refusal refusals[] = {
      {"path rule", writer::WholeFileEntry("..\\evil.txt", SpanOf("x")), messages::kMessageInvalidPath},
      {"device name", writer::WholeFileEntry("sub\\nul.txt", SpanOf("x")), messages::kMessageInvalidPath},
      {"unknown kind", unknown_kind, messages::kMessageInvalidUpdateFile},
      // A Checked entry: the path rule comes before its inner entries are read.
      {"checked entry breaking the path rule, with no inner entry", writer::CheckedEntry("..\\evil.txt", SpanOf("x"), {}),
       messages::kMessageInvalidPath},
      {"checked entry whose inner EntryLength is under 5", writer::CheckedEntry("c.txt", SpanOf("x"), {Bytes{4, 0, 0, 0}}),
       messages::kMessageInvalidUpdateFile},
      {"checked entry whose inner name runs to the inner entry's end",
       writer::CheckedEntry("c.txt", SpanOf("x"), {Bytes{9, 0, 0, 0, '!', 'c', '.', 't', 'x'}}),
       messages::kMessageInvalidUpdateFile},
      {"copy outside the old version",
       writer::DeltaFromSameEntry("a.txt", SpanOf("old"), SpanOf(writer::EncodeDelta({Instruction::CopyForward(9, 0)}))),
       messages::kMessageInvalidUpdateFile},
  };
  // a.txt gives the delta refusal a real old version, so that refusal comes from the copy and not
  // from a missing file; every case must leave it untouched.
  dir.Write("a.txt", "old");
  for (const Refusal& refusal : refusals) {
    Bytes content = ContentBuilder()
                        .AddWholeFile("first.txt", SpanOf("1"))
                        .Add(SpanOf(refusal.entry))
                        .AddWholeFile("later.txt", SpanOf("2"))
                        .Take();
    InstallRunResult result = Run(content);
    EXPECT_TRUE(result.stopped_early) << refusal.what;
    // A refused entry may also have been listed as a problem, which adds a problems box before the
    // updated report; the count allows for that.
    ASSERT_EQ(user.Messages().size(), 2u + (result.problems.empty() ? 0 : 1)) << refusal.what;
    EXPECT_EQ(user.Messages()[0], refusal.message) << refusal.what;
    EXPECT_EQ(user.Messages().back(), Report(messages::kReportUpdated, {"first.txt"})) << refusal.what;
    EXPECT_EQ(dir.Files(), (Files{{"a.txt", "old"}, {"first.txt", "1"}})) << refusal.what;
    // Removing first.txt makes the next case's first.txt new again, so it is written and listed;
    // otherwise it would match and drop out of the report.
    std::filesystem::remove(dir.path() / "first.txt");
  }
}

// A copy of four bytes from the three-byte "old" cannot be rebuilt. As the only entry it becomes a
// problem with the invalid-update message, and a.txt is kept as it was.
TEST_F(InstallRunTest, AnInvalidDeltaIsAProblemAndWritesNothing) {
  dir.Write("a.txt", "old");
  Bytes content = ContentBuilder()
                      .Add(SpanOf(writer::DeltaFromSameEntry(
                          "a.txt", SpanOf("old"), SpanOf(writer::EncodeDelta({Instruction::CopyForward(4, 0)})))))
                      .Take();
  InstallRunResult result = Run(content);
  EXPECT_EQ(result.problems, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(user.Messages(), (std::vector<std::string>{std::string(messages::kMessageInvalidUpdateFile),
                                                        Report(messages::kReportProblems, {"a.txt"})}));
  EXPECT_EQ(dir.Files(), (Files{{"a.txt", "old"}}));
}

// A method the run refuses gets exactly one box, owned by the application window in the
// foreground, and no quit request, unlike runs that reach the report.
TEST_F(InstallRunTest, AnUnknownMethodShowsItsBoxOnly) {
  InstallRunResult result = RunPackage({0x07, 0x00});
  EXPECT_TRUE(result.method_refused);
  ASSERT_EQ(user.boxes.size(), 1u);
  EXPECT_EQ(user.boxes[0].text, messages::kMessageUnknownMethod);
  EXPECT_EQ(user.boxes[0].owner, MessageOwner::ApplicationWindowInForeground);
  EXPECT_EQ(user.quit_requests, 0);
}

// Cutting the compressed package to three bytes leaves it unable to produce its content. The run
// reports a load failure, shows the invalid-update text and then "nothing updated", and writes
// nothing.
TEST_F(InstallRunTest, APackageThatCannotBeProducedWritesNothing) {
  Bytes package = writer::CompressedPackage(SpanOf(ContentBuilder().AddWholeFile("a.txt", SpanOf("a")).Take()));
  package.resize(3);  // UnpackedSize cut short
  InstallRunResult result = RunPackage(package);
  EXPECT_TRUE(result.load_failed);
  EXPECT_EQ(user.Messages(), (std::vector<std::string>{std::string(messages::kMessageInvalidUpdateFile),
                                                        std::string(messages::kReportNothingUpdated)}));
  EXPECT_EQ(user.quit_requests, 1);
  EXPECT_TRUE(dir.Files().empty());
}

// A method-2 stream cut before its UnpackedSize fails as a damaged method-1
// block does: the same text, nothing written.
TEST_F(InstallRunTest, ACutLzmaStreamWritesNothing) {
  // A large, very compressible file keeps the LZMA stream long enough that halving it cuts into
  // the data.
  const std::string big(200000, 'z');
  Bytes package = writer::LzmaPackage(SpanOf(ContentBuilder().AddWholeFile("a.txt", SpanOf(big)).Take()));
  package.resize(package.size() / 2);
  InstallRunResult result = RunPackage(package);
  EXPECT_TRUE(result.load_failed);
  EXPECT_EQ(user.Messages(), (std::vector<std::string>{std::string(messages::kMessageInvalidUpdateFile),
                                                        std::string(messages::kReportNothingUpdated)}));
  EXPECT_TRUE(dir.Files().empty());
}

// 200000 bytes of 'z' compress to far fewer, so the run must unpack before installing; the result
// matches a stored package's.
TEST_F(InstallRunTest, ACompressedPackageInstallsTheSameWay) {
  const std::string big(200000, 'z');
  Bytes content = ContentBuilder().AddWholeFile("big.bin", SpanOf(big)).AddWholeFile("a.txt", SpanOf("a")).Take();
  InstallRunResult result = RunPackage(writer::CompressedPackage(SpanOf(content)));
  EXPECT_EQ(result.updated, (std::vector<std::string>{"big.bin", "a.txt"}));
  EXPECT_EQ(dir.Files(), (Files{{"a.txt", "a"}, {"big.bin", big}}));
}

TEST_F(InstallRunTest, AnLzmaPackageInstallsTheSameWay) {
  const std::string big(200000, 'z');
  Bytes content = ContentBuilder().AddWholeFile("big.bin", SpanOf(big)).AddWholeFile("a.txt", SpanOf("a")).Take();
  InstallRunResult result = RunPackage(writer::LzmaPackage(SpanOf(content)));
  EXPECT_EQ(result.updated, (std::vector<std::string>{"big.bin", "a.txt"}));
  EXPECT_EQ(dir.Files(), (Files{{"a.txt", "a"}, {"big.bin", big}}));
}

// The entry is a delta from another file but names no base. The run takes the entry's data "data"
// as the file itself and writes it to new.txt.
TEST_F(InstallRunTest, AnEmptyBaseNameTakesTheDataAsTheFile) {
  Bytes entry = writer::EncodeEntry({EntryKind::DeltaFromOther, "new.txt", "", 5, 0, Bytes{'d', 'a', 't', 'a'}});
  InstallRunResult result = Run(ContentBuilder().Add(SpanOf(entry)).Take());
  EXPECT_EQ(result.updated, std::vector<std::string>{"new.txt"});
  EXPECT_EQ(dir.Files(), (Files{{"new.txt", "data"}}));
}

// WholePercent must equal floor(position * 100 / size), including positions and sizes near 2^32,
// where position * 100 needs more than 32 bits.
TEST(WholePercentTest, RoundsDownLikeTheExactQuotient) {
  struct Case {
    std::uint64_t position, size;
    int percent;
  };
  // Size zero gives 0. For the 0x28F5C28F/0x28F5C290 pair: 687194767 * 100 = 68719476700 is below
  // 16 * 4294967295 = 68719476720, so it gives 15, while one more (68719476800) reaches 16.
  const Case cases[] = {
      {0, 0, 0},        {0, 7, 0},   {1, 3, 33},   {2, 3, 66},  {3, 3, 100}, {99, 100, 99}, {100, 100, 100},
      {1, 101, 0},      {2, 101, 1}, {100, 101, 99}, {0xFFFFFFFFu, 0x100000000u, 99},
      {0x28F5C28Fu, 0xFFFFFFFFu, 15}, {0x28F5C290u, 0xFFFFFFFFu, 16}, {0xFFFFFFFFu, 0xFFFFFFFFu, 100},
  };
  for (const Case& c : cases) EXPECT_EQ(c.percent, WholePercent(c.position, c.size)) << c.position << " of " << c.size;
  // Every position of a few sizes, against the plain division.
  for (std::uint64_t size : {1u, 7u, 99u, 100u, 101u, 1000u, 4099u}) {
    for (std::uint64_t position = 0; position <= size; ++position) {
      ASSERT_EQ(static_cast<int>(position * 100 / size), WholePercent(position, size)) << position << " of " << size;
    }
  }
}

// 300 pairs of an eight-byte insert and a one-byte copy rebuild 2700 bytes across 600
// instructions, enough for many whole-percent steps.
TEST_F(InstallRunTest, ProgressRisesInWholePercentsAndIsSetOnlyOnChange) {
  std::vector<Instruction> inserts;
  for (int i = 0; i < 300; ++i) {
    inserts.push_back(Instruction::Insert("abcdefgh"));
    // Each CopyForward(1, 0) takes the next byte of the old version, so the 300 copies use up the
    // 300 'q's exactly.
    inserts.push_back(Instruction::CopyForward(1, 0));
  }
  dir.Write("a.txt", std::string(300, 'q'));
  InstallRunResult result = Run(ContentBuilder().AddDeltaFromSame("a.txt", SpanOf(std::string(300, 'q')), inserts).Take());
  ASSERT_EQ(result.updated, std::vector<std::string>{"a.txt"});
  ASSERT_FALSE(user.progress_steps.empty());
  // Each reported value must be strictly above the one before, so the same percent is never set
  // twice and progress never goes back.
  for (std::size_t i = 1; i < user.progress_steps.size(); ++i) {
    EXPECT_LT(user.progress_steps[i - 1], user.progress_steps[i]);
  }
  EXPECT_LE(user.progress_steps.back(), 100);
  EXPECT_GE(user.progress_steps.back(), 99);
  // The user is dispatched once when the entry starts and once before each of the 600
  // instructions.
  EXPECT_EQ(user.dispatches, 1 + 600);  // once for the entry, once before each instruction
}

// The chain of two updates of a file whose size does not change: the second
// update must be rebuilt from the current file, not from the stale backup the
// first one left (which has the same size).
TEST_F(InstallRunTest, AChainOfSameSizeUpdatesRebuildsFromTheRightVersion) {
  // Runs once without a VERSION entry and once with the tag "7.1", since the tag changes the
  // backup names that have to be told apart.
  for (const std::string tag : {"", "7.1"}) {
    SCOPED_TRACE("tag '" + tag + "'");
    // Clears the folder so the tagged pass starts from v1 again, without the untagged pass's
    // backups.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    // Each update rotates the file by one byte: rebuilt from the wrong version, it gives the wrong bytes.
    const std::string v1 = "abcdefgh12345678";
    // v1 is sixteen bytes, so v2 is "bcdefgh12345678a" and v3 "cdefgh12345678ab", all the same
    // size.
    const std::string v2 = v1.substr(1) + v1[0];
    const std::string v3 = v2.substr(1) + v2[0];
    dir.Write("app.exe", v1);
    // The target content is unused: the instructions are the same rotation for every step, and
    // only the old version `from` changes.
    auto update = [&](const std::string& from, const std::string& /*to*/, const std::string& version) {
      ContentBuilder builder;
      if (!tag.empty()) builder.AddWholeFile("VERSION", SpanOf(version));
      const auto size = static_cast<std::uint32_t>(from.size());
      // With size 16, CopyForward(15, 1) starts one past the cursor and copies bytes 1..15,
      // leaving the cursor at 16. CopyBackward(1, 14) then starts at 16 - 1 - 14 - 1 = 0 and
      // copies byte 0 to the end: a rotation by one.
      builder.AddDeltaFromSame("app.exe", SpanOf(from),
                               {Instruction::CopyForward(size - 1, 1), Instruction::CopyBackward(1, size - 2)});
      return builder.Take();
    };
    Run(update(v1, v2, tag));
    ASSERT_EQ(dir.Files()["app.exe"], v2);
    InstallRunResult second = Run(update(v2, v3, tag));
    EXPECT_EQ(second.updated, std::vector<std::string>{"app.exe"});
    EXPECT_EQ(dir.Files()["app.exe"], v3);
    std::string backup_prefix = tag.empty() ? "app.exe." : "app.exe." + tag + "-";
    // The first run backed up v1 as 000; the second must take the next number, 001, for v2. In the
    // tagged pass the prefix carries "7.1-", since VERSION leads each package.
    EXPECT_EQ(dir.Files()[backup_prefix + "000.old"], v1);
    EXPECT_EQ(dir.Files()[backup_prefix + "001.old"], v2);
  }
}

// The installer file is a minimal PE image with a compressed package appended. The run is started
// from the image's size and the file's total size, and it must install from its own file in its
// own folder.
TEST(InstallRun, InstallsTheInstallersOwnPackageIntoItsFolder) {
  testing::TempDirectory dir;
  Bytes image = writer::MinimalPeImage({{".text", 0, 0x600}, {".data", 0, 0x200}});
  Bytes package = writer::CompressedPackage(SpanOf(ContentBuilder().AddWholeFile("new.txt", SpanOf("fresh")).Take()));
  const Bytes installer_bytes = writer::AppendPackage(SpanOf(image), SpanOf(package));
  dir.Write("setup.exe", std::string(installer_bytes.begin(), installer_bytes.end()));
  PosixFileSystem files;
  testing::ScriptedUser user;
  const std::string installer = dir.WindowsPath() + "setup.exe";
  InstallRunResult result =
      InstallRun(installer, {static_cast<std::uint32_t>(image.size()), installer_bytes.size()}, files, user);
  EXPECT_TRUE(result.source_resolved);
  EXPECT_EQ(result.updated, std::vector<std::string>{"new.txt"});
  EXPECT_EQ(dir.Files()["new.txt"], "fresh");
  EXPECT_EQ(user.quit_requests, 1);

  // A missing installer file: its message, the quit request, nothing else.
  testing::ScriptedUser missing_user;
  // A missing installer gives only the file-not-found message with its path, no report, but still
  // one quit request.
  result = InstallRun(dir.WindowsPath() + "gone.exe", {0, 0}, files, missing_user);
  EXPECT_FALSE(result.source_resolved);
  EXPECT_FALSE(result.reported);
  EXPECT_EQ(missing_user.Messages(),
            std::vector<std::string>{std::string(messages::kMessageFileNotFound) + dir.WindowsPath() + "gone.exe"});
  EXPECT_EQ(missing_user.quit_requests, 1);
}

// The installer reads its own file with 64-bit positions: a package that
// starts 3 GiB into it (a sparse file: no disk is used) installs as any other.
TEST(InstallRun, ReadsAPackageThatLiesPastTwoGibibytesOfTheInstaller) {
  testing::TempDirectory dir;
  constexpr std::uint32_t kOffset = 0xC0000000u;
  Bytes image = writer::MinimalPeImage({{".text", 0, 0x600}});
  // The one section's raw data runs up to the package offset.
  const std::size_t section = LoadLittleEndian32(image.data() + 0x3C) + 4 + 244;
  const std::uint32_t raw_start = LoadLittleEndian32(image.data() + section + 20);
  const std::uint32_t raw_size = kOffset - raw_start;
  for (int i = 0; i < 4; ++i) image[section + 16 + i] = static_cast<std::uint8_t>(raw_size >> (8 * i));
  // Confirms the patched image places the package at kOffset before building the 3 GiB file.
  ASSERT_EQ(std::optional<std::uint32_t>(kOffset), ComputePackageOffset(SpanOf(image)));
  const Bytes package = writer::StoredPackage(SpanOf(ContentBuilder().AddWholeFile("far.txt", SpanOf("far away")).Take()));
  const std::filesystem::path host = dir.path() / "setup.exe";
  dir.Write("setup.exe", std::string(image.begin(), image.end()));
  std::error_code sparse;
  // Extending the file to kOffset without writing keeps it sparse; file systems that refuse this
  // skip the test rather than fail it.
  std::filesystem::resize_file(host, kOffset, sparse);
  if (sparse) GTEST_SKIP() << "the temporary folder takes no 3 GiB sparse file";
  std::ofstream(host, std::ios::binary | std::ios::app)
      .write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
  const std::uint64_t size = std::filesystem::file_size(host);
  // The file must be exactly the image area plus the package, so the package ends at the file's
  // end.
  ASSERT_EQ(std::uint64_t{kOffset} + package.size(), size);
  std::optional<PackageLocation> location = LocatePackage(SpanOf(image), size);
  ASSERT_TRUE(location.has_value());

  PosixFileSystem files;
  testing::ScriptedUser user;
  InstallRunResult result = InstallRun(dir.WindowsPath() + "setup.exe", *location, files, user);
  EXPECT_EQ(result.updated, std::vector<std::string>{"far.txt"});
  EXPECT_EQ(user.Messages(), std::vector<std::string>{Report(messages::kReportUpdated, {"far.txt"})});
  // setup.exe lives in the target folder, so it is removed before the folder listing is compared
  // with the installed files.
  std::filesystem::remove(host);
  EXPECT_EQ((Files{{"far.txt", "far away"}}), dir.Files());
}

// Faults of the disk, injected over the POSIX file operations.
struct DiskFault {
  const char* what;
  Files before;
  std::vector<std::string> folders;
  Bytes content;
  testing::FaultRules faults;
  std::vector<bool> answers;
  std::vector<std::string> questions;
  std::vector<std::string> updated;
  std::vector<std::string> problems;
  Files after;  // the whole folder afterwards (folders not listed)
};

// Lets GoogleTest print a row by its description rather than by its bytes.
void PrintTo(const DiskFault& fault, std::ostream* out) { *out << fault.what; }

class DiskFaults : public ::testing::TestWithParam<DiskFault> {};

TEST_P(DiskFaults, AreAskedAboutAndLoseNothing) {
  const DiskFault& c = GetParam();
  testing::TempDirectory dir;
  for (const auto& [name, content] : c.before) dir.Write(name, content);
  for (const std::string& folder : c.folders) std::filesystem::create_directories(dir.path() / folder);
  PosixFileSystem posix;
  testing::FaultyFileSystem files(posix, c.faults);
  // Questions beyond the scripted answers are answered No.
  testing::ScriptedUser user(c.answers, false);
  Stream stream = CreateMemoryStream(*ByteBuffer::CopyOf(SpanOf(writer::StoredPackage(SpanOf(c.content)))));
  InstallRunResult result = RunInstall(dir.WindowsPath(), stream, files, user);
  EXPECT_EQ(testing::QuestionKinds(user), c.questions);
  EXPECT_EQ(result.updated, c.updated);
  EXPECT_EQ(result.problems, c.problems);
  EXPECT_EQ(dir.Files(), c.after);
}

// A delta that rebuilds app.dat from "v1" into "v1+", so it needs the old file opened and read in
// full.
const Bytes kDeltaOfV1 =
    ContentBuilder().AddDeltaFromSame("app.dat", SpanOf("v1"), {Instruction::CopyForward(2, 0), Instruction::Insert("+")}).Take();
// Replaces a.txt with "new" and adds z.txt. With a.txt present, that needs a backup of a.txt and
// two written temporary files.
const Bytes kNewA = ContentBuilder().AddWholeFile("a.txt", SpanOf("new")).AddWholeFile("z.txt", SpanOf("z")).Take();

// In the write-failure rows the script's Yes covers the first question and the No default the
// second. Where a backup was already made, "old" survives only in a.txt.000.old. In the folder
// row, the folder at a.txt makes its write fail while z.txt still goes in.
INSTANTIATE_TEST_SUITE_P(
    Table, DiskFaults,
    ::testing::Values(
        DiskFault{"old version cannot be opened, Yes", {{"app.dat", "v1"}}, {}, kDeltaOfV1,
                  {.cannot_open = {"app.dat"}}, {true}, {"open"}, {}, {"app.dat"}, {{"app.dat", "v1"}}},
        DiskFault{"old version delivers fewer bytes, Yes, Yes", {{"app.dat", "v1"}}, {}, kDeltaOfV1,
                  {.short_read = {"app.dat"}}, {true, true}, {"read", "find"}, {}, {"app.dat"}, {{"app.dat", "v1"}}},
        DiskFault{"backup move fails, No", {{"a.txt", "old"}}, {}, kNewA, {.move_fails = {"a.txt"}}, {false},
                  {"backup"}, {}, {"a.txt"}, {{"a.txt", "old"}}},
        DiskFault{"backup move fails, Yes", {{"a.txt", "old"}}, {}, kNewA, {.move_fails = {"a.txt"}}, {true},
                  {"backup"}, {"a.txt", "z.txt"}, {}, {{"a.txt", "new"}, {"z.txt", "z"}}},
        DiskFault{"every write fails midway: Yes, then No", {{"a.txt", "old"}}, {}, kNewA,
                  {.write_fails = {"~ztrx001.tmp", "~ztrx002.tmp"}}, {true}, {"write", "write"}, {}, {"a.txt", "z.txt"},
                  {{"a.txt.000.old", "old"}}},
        DiskFault{"write fails midway without a backup: the old file stays", {{"a.txt", "old"}}, {}, kNewA,
                  {.move_fails = {"a.txt"}, .write_fails = {"~ztrx001.tmp"}}, {true, false}, {"backup", "write"}, {},
                  {"a.txt"}, {{"a.txt", "old"}}},
        DiskFault{"a folder stands at the name", {}, {"a.txt/inside"}, kNewA, {}, {true}, {"write"}, {"z.txt"},
                  {"a.txt"}, {{"z.txt", "z"}}},
        // The replacement waits with the new file for one flush, whose failure fails both.
        DiskFault{"the flush of a replacement fails: asked, the backup stays", {{"a.txt", "old"}}, {}, kNewA,
                  {.flush_fails = {"~ztrx001.tmp"}}, {true, true}, {"write", "write"}, {}, {"a.txt", "z.txt"},
                  {{"a.txt.000.old", "old"}}},
        DiskFault{"the flush of waiting new files fails: none is moved in, each is asked about in order", {}, {},
                  kNewA, {.flush_fails = {"~ztrx002.tmp"}}, {true, true}, {"write", "write"}, {}, {"a.txt", "z.txt"},
                  {}}));

// With all thousand backup numbers of a.txt taken, no backup can be made. The backup question is
// answered No, a.txt stays a problem, and none of the existing backups is overwritten.
TEST(DiskFaults, AllThousandBackupNumbersTaken) {
  testing::TempDirectory dir;
  dir.Write("a.txt", "old");
  for (int n = 0; n <= 999; ++n) {
    char bare[32];
    // %03d gives 000 through 999, the same three-digit numbers the run's own backups use.
    std::snprintf(bare, sizeof bare, "a.txt.%03d.old", n);
    dir.Write(bare, "b");
  }
  PosixFileSystem files;
  testing::ScriptedUser user({false});
  Stream stream = CreateMemoryStream(*ByteBuffer::CopyOf(SpanOf(writer::StoredPackage(SpanOf(kNewA)))));
  InstallRunResult result = RunInstall(dir.WindowsPath(), stream, files, user);
  EXPECT_EQ(testing::QuestionKinds(user), std::vector<std::string>{"backup"});
  EXPECT_EQ(result.problems, std::vector<std::string>{"a.txt"});
  Files after = dir.Files();
  // a.txt plus the thousand backups, and no new file.
  EXPECT_EQ(after.size(), 1001u);
  EXPECT_EQ(after["a.txt"], "old");
  EXPECT_EQ(after["a.txt.999.old"], "b");
}

// Files larger than the address space. Each run happens in a child process
// whose address space is limited to 512 MiB (as a 32-bit Windows process is
// limited; AddressSanitizer needs a huge one: skipped there). A whole file in
// a package content read forward, a rebuilt file, an old version and a
// checked file in place each pass that space, and are written, read or
// hashed in pieces: no shortage, no question. What must still be held whole
// (a delta entry's own bytes) and cannot be makes the user be told "not
// enough memory" and stops the run: nothing of the entry, nor anything after
// it, is written; what earlier entries wrote stays.
TEST_F(InstallRunTest, FilesLargerThanTheAddressSpaceInstallInPieces) {
#ifdef ZTRX_UNDER_ASAN
  GTEST_SKIP() << "address space limits do not work under AddressSanitizer";
#else
  // The sizes are chosen against the child's 512 MiB limit: 576 MiB exceeds it, and 768 MiB
  // exceeds it further.
  constexpr std::uint32_t kMiB = 1u << 20;
  constexpr std::uint32_t kLarge = 576 * kMiB;  // more than the child's whole address space
  const Bytes base(kMiB, 0x5A);  // the old version of the rebuilt file
  // Copies the whole old version, then the old version again 575 times.
  std::vector<Instruction> repeat = {Instruction::CopyForward(kMiB, 0)};
  // After the first full copy, each pair copies the old version again. CopyBackward(kMiB - 1, 0)
  // starts at kMiB - 1 - 0 - (kMiB - 1) = 0 and leaves the cursor at kMiB - 1, and CopyForward(1,
  // 0) takes that last byte. That makes 575 more MiB, 576 in all.
  for (std::uint32_t i = 1; i < kLarge / kMiB; ++i) {
    repeat.push_back(Instruction::CopyBackward(kMiB - 1, 0));
    repeat.push_back(Instruction::CopyForward(1, 0));
  }
  // Rebuilds big.bin from huge.bin, declared 768 MiB long, with a one-byte insert. The old version
  // is larger than the child can hold, yet only its size and check need to be met.
  writer::EntryFields huge_old_version{EntryKind::DeltaFromOther, "big.bin", "huge.bin", 768 * kMiB, 0,
                                       writer::EncodeDelta({Instruction::Insert("x")})};
  // A Checked entry for 768 MiB of zeros, made from an old version that is nowhere.
  ContentHasher zeros;
  const Bytes zero_mib(kMiB, 0);
  for (int i = 0; i < 768; ++i) zeros.Add(SpanOf(zero_mib));
  writer::EntryFields huge_in_place{EntryKind::Checked, "huge.bin", "", 0, 0,
                                    writer::EncodeEntry({EntryKind::DeltaFromSame, "huge.bin", "", 5, 0,
                                                         writer::EncodeDelta({Instruction::Insert("x")})}),
                                    768 * kMiB, zeros.Digest()};
  // A stored package: a.txt, big.bin (kLarge zero bytes, sparse in the package file), c.txt.
  const auto write_whole_file_package = [&](const std::string& package_path) {
    Bytes head = writer::StoredPackage(SpanOf(ContentBuilder().AddWholeFile("a.txt", SpanOf("a")).Take()));
    // The length counts its own four bytes plus the nine bytes of kind and name ("!big.bin" with
    // its terminator) plus kLarge data bytes.
    writer::AppendU32(head, 4 + 1 + 8 + kLarge);
    for (char byte : std::string_view("!big.bin", 9)) head.push_back(static_cast<std::uint8_t>(byte));
    writer::WriteFileBytes(package_path, SpanOf(head));
    // Growing the file by kLarge after the head leaves big.bin's data as sparse zeros on disk, so
    // no 576 MiB buffer is ever built.
    std::filesystem::resize_file(package_path, head.size() + kLarge);
    // c.txt's entry follows the sparse data, so the run must stream past all of it to reach the
    // last entry.
    const Bytes tail = ContentBuilder().AddWholeFile("c.txt", SpanOf("c")).Take();
    std::ofstream(package_path, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  };
  const std::string updated_abc = Report(messages::kReportUpdated, {"a.txt", "big.bin", "c.txt"});
  struct Case {
    const char* what;
    std::function<void(const testing::TempDirectory&, const std::string& package_path)> prepare;
    std::vector<std::string> messages;
    std::vector<std::string> files;  // every file afterwards, by name
    std::uint64_t big_size = 0;      // of big.bin, when it is written
  };
  const Case cases[] = {
      {"a rebuilt file larger than the address space",
       [&](const testing::TempDirectory& target, const std::string& package_path) {
         // base.bin is the one-MiB old version that the repeat instructions copy 576 times over.
         target.Write("base.bin", std::string(base.begin(), base.end()));
         writer::WriteFileBytes(package_path, writer::StoredPackage(SpanOf(
             ContentBuilder()
                 .AddWholeFile("a.txt", SpanOf("a"))
                 .AddDeltaFromOther("big.bin", "base.bin", SpanOf(base), repeat)
                 .AddWholeFile("c.txt", SpanOf("c"))
                 .Take())));
       },
       {updated_abc},
       {"a.txt", "base.bin", "big.bin", "c.txt"},
       kLarge},
      {"a whole file larger than the address space, in a package content read forward",
       [&](const testing::TempDirectory&, const std::string& package_path) { write_whole_file_package(package_path); },
       {updated_abc},
       {"a.txt", "big.bin", "c.txt"},
       kLarge},
      {"an old version of 768 MiB, read in pieces",
       [&](const testing::TempDirectory& target, const std::string& package_path) {
         // A sparse 768 MiB huge.bin serves as the old version that must be read in pieces.
         target.Write("huge.bin", "");
         std::filesystem::resize_file(target.path() / "huge.bin", 768 * kMiB);  // sparse
         writer::WriteFileBytes(package_path, writer::StoredPackage(SpanOf(
             ContentBuilder()
                 .AddWholeFile("a.txt", SpanOf("a"))
                 .Add(SpanOf(writer::EncodeEntry(huge_old_version)))
                 .AddWholeFile("c.txt", SpanOf("c"))
                 .Take())));
       },
       {updated_abc},
       {"a.txt", "big.bin", "c.txt", "huge.bin"},
       1},
      {"a checked file of 768 MiB already in place",
       [&](const testing::TempDirectory& target, const std::string& package_path) {
         // The file is already the checked content: 768 MiB of zeros matching the digest. The
         // Checked entry should find it and leave it alone.
         target.Write("huge.bin", "");
         std::filesystem::resize_file(target.path() / "huge.bin", 768 * kMiB);  // zeros, sparse
         writer::WriteFileBytes(package_path, writer::StoredPackage(SpanOf(
             ContentBuilder()
                 .AddWholeFile("a.txt", SpanOf("a"))
                 .Add(SpanOf(writer::EncodeEntry(huge_in_place)))
                 .AddWholeFile("c.txt", SpanOf("c"))
                 .Take())));
       },
       {Report(messages::kReportUpdated, {"a.txt", "c.txt"})},  // checked in pieces: no question, nothing written
       {"a.txt", "c.txt", "huge.bin"}},
      {"a delta entry larger than the address space, which is held whole",
       [&](const testing::TempDirectory& target, const std::string& package_path) {
         // big.bin must still hold "old" (three bytes) afterwards, since the entry that would
         // replace it cannot be held in memory.
         target.Write("big.bin", "old");
         writer::WriteFileBytes(package_path, writer::StoredPackage(SpanOf(
             ContentBuilder()
                 .AddWholeFile("a.txt", SpanOf("a"))
                 .AddDeltaFromSame("big.bin", SpanOf("old"), {Instruction::Insert(Bytes(kLarge, 0x33))})
                 .AddWholeFile("c.txt", SpanOf("c"))
                 .Take())));
       },
       {std::string(messages::kMessageOutOfMemory), Report(messages::kReportUpdated, {"a.txt"})},
       {"a.txt", "big.bin"},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDirectory target;
    testing::TempDirectory outside;
    // The package lies outside the target so it never appears in the target's file listing.
    const std::string package_path = (outside.path() / "update.package").string();
    c.prepare(target, package_path);
    int pipe_ends[2];
    // The child sends its results through this pipe, since the limited process cannot share memory
    // with the test.
    ASSERT_EQ(0, pipe(pipe_ends));
    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
      close(pipe_ends[0]);
      // Limits the child's whole address space, so any attempt to hold a large file whole fails
      // there and not in the test process.
      rlimit limit{512u * kMiB, 512u * kMiB};
      // Exit code 3 tells the parent the limit could not be set, which the exit status check below
      // turns into a failure.
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
      PosixFileSystem host;
      Stream package = host.OpenForReading(WindowsPathOfHostDirectory(outside.path().string()).value_or("") +
                                           "update.package");
      testing::ScriptedUser told({}, true);
      InstallRunResult result = RunInstall(target.WindowsPath(), package, host, told);
      // Encodes the quit count, whether a report was shown, and each message after a \x01
      // separator, so the parent can compare one string.
      std::string report = std::to_string(told.quit_requests) + (result.reported ? "R" : "-");
      for (const std::string& message : told.Messages()) report += '\x01' + message;
      // _exit skips the inherited test framework's exit handlers in the forked child. Exit code 4
      // marks a short write of the report.
      _exit(write(pipe_ends[1], report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 4);
    }
    // The parent closes its copy of the write end; otherwise read would never see end of file and
    // would wait forever once the child exits.
    close(pipe_ends[1]);
    std::string report;
    char chunk[4096];
    for (ssize_t got; (got = read(pipe_ends[0], chunk, sizeof chunk)) > 0;) report.append(chunk, got);
    close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // A child killed for lack of memory does not exit normally, so this catches a run that tried
    // to hold something whole.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    // Every case must end with one quit request and a shown report.
    std::string expected = "1R";
    for (const std::string& message : c.messages) expected += '\x01' + message;
    EXPECT_EQ(report, expected);
    std::vector<std::string> names;
    // The recursive listing includes any folders too; these cases create none, so only file names
    // are compared.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(target.path())) {
      names.push_back(std::filesystem::relative(entry.path(), target.path()).string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.files);
    // Sizes are checked through the file system, so sparse files count at their full length; cases
    // that leave no big.bin keep big_size at zero and skip the check.
    if (c.big_size != 0) EXPECT_EQ(std::filesystem::file_size(target.path() / "big.bin"), c.big_size);
  }
#endif
}

}  // namespace
}  // namespace ztrx

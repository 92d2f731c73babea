// New files written in pieces under their temporary names (NewFileWriter) and
// put in place (PlaceNewFile, QueueNewFile): the outcomes, questions and
// folders of every replacement, a full disk at every point of a file, crash
// points of streamed installs, and the writer's memory.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "install/new_file_writer.h"
#include "install/replace_file.h"
#include "package/content_hash.h"
#include "tests/address_sanitizer.h"
#include "tests/install/crash_points.h"
#include "tests/install/faulty_file_system.h"
#include "tests/install/install_test_support.h"
#include "tests/install/temp_directory.h"

namespace ztrx {
namespace {

using testing::FaultRules;
using testing::FileFixture;
using testing::SpanOf;

// The writer's buffer in these tests, and the pieces the producer hands it:
// a file of a dozen bytes takes several writes, and pieces cross the buffer's end.
constexpr std::size_t kSmallBuffer = 5;
constexpr std::size_t kPiece = 3;

struct StreamedWrite {
  bool complete = false;
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
};

// Writes `content` in pieces through a NewFileWriter at `temporary`, as a
// producer does: it stops at the first refused piece, and the file is always
// ended before it is placed.
StreamedWrite WriteInPieces(FileSystem& files, const std::string& temporary, std::string_view content) {
  NewFileWriter writer(files, temporary, kSmallBuffer);
  if (writer.Start() != NewFileStart::Started) return {};
  bool taken = true;
  for (std::size_t at = 0; at < content.size() && taken; at += kPiece) {
    taken = writer.Write(SpanOf(content.substr(at, kPiece)));
  }
  const bool finished = writer.Finish(false);
  return {taken && finished, writer.size(), writer.hash()};
}

// The new version of `name` (entry `number`) written under its temporary
// name and placed; with `pending`, queued where it can wait.
struct Streamed {
  ReplaceResult result;
  bool queued = false;
  StreamedWrite write;
};

Streamed WriteAndPlace(FileSystem& files, UserInterface& user, std::string_view name, std::string_view content,
                       std::string_view tag, bool leading, std::uint32_t number, PendingMoves* pending = nullptr) {
  const std::string path = std::string(testing::kTarget) + std::string(name);
  const std::string temporary = TemporaryPath(testing::kTarget, path, number).value();
  Streamed done;
  files.CreateDirectoryWithParents(DirectoryPart(path));
  if (!IsOwnTemporary(temporary, path)) done.write = WriteInPieces(files, temporary, content);
  if (pending != nullptr && !leading) {
    QueueOutcome queued = QueueNewFile(files, name, temporary, done.write.complete, *pending);
    if (queued == QueueOutcome::Unchanged) return done;
    done.queued = queued == QueueOutcome::Queued;
    if (done.queued) return done;
  }
  done.result = PlaceNewFile(files, user, testing::kTarget, name, temporary, done.write.complete, tag, leading);
  return done;
}

struct PlaceCase {
  const char* what;
  std::vector<FileFixture> files;
  std::string name;
  bool leading_version;
  FaultRules faults;
  std::vector<bool> answers;
  ReplaceOutcome outcome;
  bool continue_run;
  std::vector<std::string> questions;
  std::vector<FileFixture> after;  // the whole target folder afterwards
};

void PrintTo(const PlaceCase& c, std::ostream* out) { *out << c.what; }

const std::string kNew = "new content!";  // 12 bytes
const std::string kTemp = "~ztrx001.tmp";

FaultRules DiskFullAfter(std::uint64_t room) { return {.write_fails = {kTemp}, .room_before_full = room}; }

class PlaceNewFileTable : public ::testing::TestWithParam<PlaceCase> {};

// Each case placed at once and through the queue of waiting moves: the same
// questions and the same folder; at once also the outcome.
TEST_P(PlaceNewFileTable, OutcomeQuestionsAndFolder) {
  const PlaceCase& c = GetParam();
  std::vector<std::pair<std::string, std::string>> expected;
  for (const FileFixture& file : c.after) expected.emplace_back(file.name, file.content);
  for (bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "through the queue" : "at once");
    MemoryFileSystem memory;
    testing::Populate(memory, c.files);
    testing::FaultyFileSystem files(memory, c.faults);
    testing::ScriptedUser user(c.answers);
    PendingMoves pending(testing::kTarget);
    Streamed done =
        WriteAndPlace(files, user, c.name, kNew, c.leading_version ? kNew : "", c.leading_version, 1, queued ? &pending : nullptr);
    if (queued) {
      CompletePendingMoves(files, user, pending);
    } else {
      EXPECT_EQ(done.result.outcome, c.outcome);
      EXPECT_EQ(done.result.continue_run, c.continue_run);
    }
    if (done.write.complete) {
      EXPECT_EQ(done.write.size, kNew.size());
      EXPECT_EQ(done.write.hash, ContentHash(SpanOf(kNew)));
    }
    EXPECT_EQ(testing::QuestionKinds(user), c.questions);
    EXPECT_EQ(memory.Snapshot(testing::kTarget), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlaceNewFileTable,
    ::testing::Values(
        PlaceCase{"identical: the temporary file deleted, no backup", {{"a.txt", kNew}}, "a.txt", false, {}, {},
                  ReplaceOutcome::Unchanged, true, {}, {{"a.txt", kNew}}},
        PlaceCase{"identical but unreadable: counted as changed", {{"a.txt", kNew}}, "a.txt", false,
                  {.cannot_open = {"a.txt"}}, {}, ReplaceOutcome::Written, true, {},
                  {{"a.txt", kNew}, {"a.txt.000.old", kNew}}},
        PlaceCase{"new file", {}, "sub\\a.txt", false, {}, {}, ReplaceOutcome::Written, true, {},
                  {{"sub\\a.txt", kNew}}},
        PlaceCase{"replacing: backup, then the new version", {{"a.txt", "old"}}, "a.txt", false, {}, {},
                  ReplaceOutcome::Written, true, {}, {{"a.txt", kNew}, {"a.txt.000.old", "old"}}},
        PlaceCase{"the leading VERSION replaced in place", {{"VERSION", "1.0"}}, "VERSION", true, {}, {},
                  ReplaceOutcome::Written, true, {}, {{"VERSION", kNew}}},
        PlaceCase{"a VERSION elsewhere backed up", {{"VERSION", "1.0"}}, "VERSION", false, {}, {},
                  ReplaceOutcome::Written, true, {}, {{"VERSION", kNew}, {"VERSION.000.old", "1.0"}}},
        PlaceCase{"backup refused: the old file at its name, the temporary file deleted", {{"a.txt", "old"}}, "a.txt",
                  false, {.move_fails = {"a.txt"}}, {false}, ReplaceOutcome::BackupRefused, false, {"backup"},
                  {{"a.txt", "old"}}},
        PlaceCase{"backup fails, Yes: replaced in place", {{"a.txt", "old"}}, "a.txt", false,
                  {.move_fails = {"a.txt"}}, {true}, ReplaceOutcome::Written, true, {"backup"}, {{"a.txt", kNew}}},
        PlaceCase{"the disk full at the first byte: backup, then the question", {{"a.txt", "old"}}, "a.txt", false,
                  DiskFullAfter(0), {false}, ReplaceOutcome::WriteFailed, false, {"write"},
                  {{"a.txt.000.old", "old"}}},
        PlaceCase{"the disk full in the middle", {{"a.txt", "old"}}, "a.txt", false, DiskFullAfter(7), {true},
                  ReplaceOutcome::WriteFailed, true, {"write"}, {{"a.txt.000.old", "old"}}},
        PlaceCase{"the disk full at the last byte", {{"a.txt", "old"}}, "a.txt", false, DiskFullAfter(11), {true},
                  ReplaceOutcome::WriteFailed, true, {"write"}, {{"a.txt.000.old", "old"}}},
        PlaceCase{"room for exactly the file", {{"a.txt", "old"}}, "a.txt", false, DiskFullAfter(12), {},
                  ReplaceOutcome::Written, true, {}, {{"a.txt", kNew}, {"a.txt.000.old", "old"}}},
        PlaceCase{"the end of the file fails", {{"a.txt", "old"}}, "a.txt", false, {.finish_fails = {kTemp}}, {true},
                  ReplaceOutcome::WriteFailed, true, {"write"}, {{"a.txt.000.old", "old"}}},
        PlaceCase{"the flush fails", {{"a.txt", "old"}}, "a.txt", false, {.flush_fails = {kTemp}}, {true},
                  ReplaceOutcome::WriteFailed, true, {"write"}, {{"a.txt.000.old", "old"}}},
        PlaceCase{"the temporary file cannot be created", {{"a.txt", "old"}}, "a.txt", false,
                  {.create_fails = {kTemp}}, {true}, ReplaceOutcome::WriteFailed, true, {"write"},
                  {{"a.txt.000.old", "old"}}},
        PlaceCase{"the move into place fails", {{"a.txt", "old"}}, "a.txt", false, {.move_fails = {kTemp}}, {true},
                  ReplaceOutcome::WriteFailed, true, {"write"}, {{"a.txt.000.old", "old"}}},
        PlaceCase{"the disk full and no backup: the old file stays at its name", {{"a.txt", "old"}}, "a.txt", false,
                  {.move_fails = {"a.txt"}, .write_fails = {kTemp}, .room_before_full = 5}, {true, true},
                  ReplaceOutcome::WriteFailed, true, {"backup", "write"}, {{"a.txt", "old"}}},
        PlaceCase{"the leading VERSION on a full disk: the old one stays", {{"VERSION", "1.0"}}, "VERSION", true,
                  DiskFullAfter(3), {true}, ReplaceOutcome::WriteFailed, true, {"write"}, {{"VERSION", "1.0"}}},
        PlaceCase{"a new file on a full disk: nothing left", {}, "a.txt", false, DiskFullAfter(6), {false},
                  ReplaceOutcome::WriteFailed, false, {"write"}, {}},
        PlaceCase{"a folder at the name", {{"a.txt\\", ""}}, "a.txt", false, {}, {true}, ReplaceOutcome::WriteFailed,
                  true, {"write"}, {}},
        PlaceCase{"a name that is its own temporary name: backed up, never written", {{kTemp, "old"}}, kTemp, false,
                  {}, {true}, ReplaceOutcome::WriteFailed, true, {"write"}, {{kTemp + ".000.old", "old"}}}));

// The writer alone: size and hash on the way, Finish with a flush, Discard.
TEST(NewFileWriter, HashesOnTheWayFlushesWhenAskedAndDeletesOnlyItsOwnFile) {
  MemoryFileSystem memory;
  testing::Populate(memory, {{"kept.txt", "someone's"}});
  ASSERT_TRUE(memory.FlushFiles(std::vector<std::string>{std::string(testing::kTarget) + "kept.txt"}));
  const std::string path = std::string(testing::kTarget) + "~ztrx001.tmp";
  {
    NewFileWriter writer(memory, path, 4);
    ASSERT_EQ(writer.Start(), NewFileStart::Started);
    EXPECT_EQ(writer.Start(), NewFileStart::CannotCreate);  // once only
    for (std::string_view piece : {"ab", "", "cdefghij", "k"}) EXPECT_TRUE(writer.Write(SpanOf(piece)));
    EXPECT_EQ(writer.size(), 11u);
    EXPECT_EQ(writer.hash(), ContentHash(SpanOf("abcdefghijk")));
    EXPECT_EQ(testing::ContentAt(memory, "~ztrx001.tmp"), "abcdefgh");  // whole buffers only, so far
    const std::uint64_t flushes = memory.flush_calls();
    EXPECT_TRUE(writer.Finish(true));
    EXPECT_EQ(memory.flush_calls(), flushes + 1);
    EXPECT_FALSE(writer.Write(SpanOf("more")));  // finished
    EXPECT_FALSE(writer.Finish(true));
  }
  memory.CutPower();  // flushed: kept
  EXPECT_EQ(testing::ContentAt(memory, "~ztrx001.tmp"), "abcdefghijk");
  {
    NewFileWriter writer(memory, path, 4);
    ASSERT_EQ(writer.Start(), NewFileStart::Started);
    EXPECT_TRUE(writer.Write(SpanOf("partial file")));
    writer.Discard();
    EXPECT_FALSE(writer.Write(SpanOf("x")));
  }
  EXPECT_EQ(testing::ContentAt(memory, "~ztrx001.tmp"), "<none>");
  // A writer that created nothing deletes nothing, not even a file of its name.
  testing::FaultyFileSystem refusing(memory, {.create_fails = {"kept.txt"}});
  NewFileWriter writer(refusing, std::string(testing::kTarget) + "kept.txt");
  EXPECT_EQ(writer.Start(), NewFileStart::CannotCreate);
  EXPECT_FALSE(writer.Write(SpanOf("x")));
  EXPECT_FALSE(writer.Finish(false));
  writer.Discard();
  EXPECT_EQ(testing::ContentAt(memory, "kept.txt"), "someone's");
  EXPECT_EQ(refusing.deletions, 0);
}

// A full disk: the write that meets it and every later one are refused, so the producer stops.
TEST(NewFileWriter, AFullDiskRefusesTheRest) {
  MemoryFileSystem memory(6);
  testing::Populate(memory, {});
  NewFileWriter writer(memory, std::string(testing::kTarget) + "f", 4);
  ASSERT_EQ(writer.Start(), NewFileStart::Started);
  EXPECT_TRUE(writer.Write(SpanOf("abcd")));  // one buffer written
  EXPECT_TRUE(writer.Write(SpanOf("ef")));    // held in the buffer
  EXPECT_FALSE(writer.Write(SpanOf("gh")));   // the second buffer meets the full disk
  EXPECT_FALSE(writer.intact());
  EXPECT_FALSE(writer.Write(SpanOf("i")));
  EXPECT_FALSE(writer.Finish(false));
  EXPECT_EQ(testing::ContentAt(memory, "f"), "abcdef");  // what fitted; the caller deletes it
}

// Installs `entries` the streamed way: each new version written in pieces
// under its temporary name, then placed at once or, where new files wait,
// queued; the leading VERSION entry names the backups after it.
struct StreamedEntry {
  std::string name;
  std::string content;
};

void StreamedInstall(FileSystem& files, testing::ScriptedUser& user, const std::vector<StreamedEntry>& entries,
                     bool wait) {
  PendingMoves pending(testing::kTarget);
  std::string tag;
  auto complete = [&] {
    bool go_on = true;
    for (const CompletedMove& done : CompletePendingMoves(files, user, pending, tag)) go_on = done.continue_run;
    return go_on;
  };
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    const StreamedEntry& entry = entries[i];
    const bool leading = i == 0 && entry.name == "VERSION";
    if (wait && (pending.Interacts(entry.name) || pending.full()) && !complete()) return;
    Streamed done = WriteAndPlace(files, user, entry.name, entry.content, tag, leading, i + 1,
                                  wait && !leading ? &pending : nullptr);
    if (leading) tag = entry.content;
    if (!done.result.continue_run) return;  // a queued or identical file goes on
  }
  complete();
}

struct StreamedScenario {
  const char* what;
  testing::CrashCase c;
  std::vector<StreamedEntry> entries;
};

void PrintTo(const StreamedScenario& s, std::ostream* out) { *out << s.what; }

class StreamedCrashPoints : public ::testing::TestWithParam<StreamedScenario> {};

// Every file operation of streamed installs (each creation, write, end,
// flush, move and deletion) as the last one before an ended process or a
// power cut: nothing lost, no name holding a part, and a rerun finishes.
TEST_P(StreamedCrashPoints, LoseNothingAndFinishOnTheNextRun) {
  for (bool wait : {true, false}) {
    SCOPED_TRACE(wait ? "new files wait for one flush" : "every file moves in at once");
    const StreamedScenario& s = GetParam();
    const int cuts = testing::CheckEveryCrashPoint(
        s.c, [&](FileSystem& files, testing::ScriptedUser& user) { StreamedInstall(files, user, s.entries, wait); });
    EXPECT_GT(cuts, 10);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, StreamedCrashPoints,
    ::testing::Values(
        StreamedScenario{"new, replaced and unchanged files after a leading VERSION",
                         {{{"VERSION", "1.0"}, {"a.txt", "old a"}, {"same.txt", "same content"}, {"sub\\k", "k"}}},
                         {{"VERSION", "2.0"},
                          {"a.txt", "new content of a"},
                          {"same.txt", "same content"},
                          {"sub\\b.txt", "b, a new file"},
                          {"sub\\deep\\c.txt", "c"},
                          {"d.txt", ""}}},
        StreamedScenario{"the backup move fails and the user goes on without one",
                         {{{"a.txt", "old a"}, {"b.txt", "old b"}}, {}, {.move_fails = {"a.txt"}}, {true}},
                         {{"a.txt", "new content of a"}, {"b.txt", "new content of b"}}},
        StreamedScenario{"the disk fills in the middle of a file, which is skipped",
                         {{{"a.txt", "old a"}, {"b.txt", "old b"}},
                          {},
                          {.write_fails = {"~ztrx002.tmp"}, .room_before_full = 7},
                          {true}},
                         {{"a.txt", "new content of a"}, {"b.txt", "new content of b"}, {"c.txt", "new c"}}},
        StreamedScenario{"a No on a full disk stops the run",
                         {{{"a.txt", "old a"}, {"b.txt", "old b"}},
                          {},
                          {.write_fails = {"~ztrx001.tmp"}, .room_before_full = 4},
                          {false}},
                         {{"a.txt", "new content of a"}, {"b.txt", "new content of b"}}}));

// 256 MiB through the writer onto the disk, in an address space of 64 MiB
// more than the process had: the file never sits in memory. A buffer that
// cannot be had is refused cleanly, before any file is created.
TEST(NewFileWriter, ALargeFileKeepsItsMemoryAtTheBuffer) {
#if defined(ZTRX_UNDER_ASAN)
  GTEST_SKIP() << "the address space cannot be limited under AddressSanitizer";
#else
  constexpr std::uint64_t kMiB = 1u << 20;
  constexpr std::uint64_t kFileSize = 256 * kMiB;
  testing::TempDirectory folder;
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    if (pages <= 0) _exit(3);
    const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + 64 * kMiB;
    rlimit limit{room, room};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    PosixFileSystem host;
    const std::string path = folder.WindowsPath() + "~ztrx001.tmp";
    NewFileWriter greedy(host, path, 128 * kMiB);
    if (greedy.Start() != NewFileStart::OutOfMemory || host.FileExists(path)) _exit(4);
    NewFileWriter writer(host, path);
    if (writer.Start() != NewFileStart::Started) _exit(5);
    // Pieces of 48 KiB, each a different pattern.
    std::uint8_t piece[48 * 1024];
    ContentHasher expected;
    for (std::uint64_t done = 0, n = 0; done < kFileSize; ++n) {
      const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, kFileSize - done));
      for (std::size_t i = 0; i < size; ++i) piece[i] = static_cast<std::uint8_t>(n * 31 + i * 7);
      if (!writer.Write({piece, size})) _exit(6);
      expected.Add({piece, size});
      done += size;
    }
    if (!writer.Finish(true)) _exit(7);
    if (writer.size() != kFileSize || writer.hash() != expected.Digest()) _exit(8);
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(child, &status, 0, &usage), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // A figure for the record, not a check: the resident peak includes what the child shared with this process.
  std::printf("the writing process's resident peak: %ld KiB\n", usage.ru_maxrss);
  EXPECT_EQ(std::filesystem::file_size(folder.path() / "~ztrx001.tmp"), kFileSize);
  // The last piece as the child wrote it.
  std::ifstream written(folder.path() / "~ztrx001.tmp", std::ios::binary);
  written.seekg(static_cast<std::streamoff>(kFileSize - 1));
  const std::uint64_t last_piece = (kFileSize - 1) / (48 * 1024);
  const std::uint64_t last_offset = (kFileSize - 1) % (48 * 1024);
  EXPECT_EQ(written.get(), static_cast<std::uint8_t>(last_piece * 31 + last_offset * 7));
#endif
}

}  // namespace
}  // namespace ztrx

// The install run's folder index against fresh listings: random packages over
// random folders full of same-stem names, backups under several tags and
// names that differ only in letter case, run once with the index and once
// asking the file system every time, on the in-memory and the POSIX file
// systems. Every answer the index gives is checked against a fresh listing at
// the moment it is given, and both runs must end alike: the same files, the
// same questions and messages, the same lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <tuple>
#include <map>
#include <random>

#include "install/folder_names.h"
#include "install/indexed_file_system.h"
#include "install/install_run.h"
#include "platform/names.h"
#include "tests/install/install_test_support.h"
#include "tests/install/temp_directory.h"
#include "tools/package_writer/package_writer.h"

namespace ztrx {
namespace {

using writer::Instruction;

// Forwards everything to the index and checks each of its answers against the
// file system beneath it.
class CheckedIndex final : public FileSystem {
 public:
  explicit CheckedIndex(FileSystem& files) : files_(files), index_(files) {}

  bool FileExists(std::string_view path) override {
    bool answer = index_.FileExists(path);
    EXPECT_EQ(answer, files_.FileExists(path)) << "FileExists " << path;
    return answer;
  }
  bool DirectoryExists(std::string_view path) override {
    bool answer = index_.DirectoryExists(path);
    EXPECT_EQ(answer, files_.DirectoryExists(path)) << "DirectoryExists " << path;
    return answer;
  }
  std::uint64_t FileSize(std::string_view path) override { return index_.FileSize(path); }
  Stream OpenForReading(std::string_view path) override { return index_.OpenForReading(path); }
  bool CreateAndWrite(std::string_view path, ByteSpan content) override { return index_.CreateAndWrite(path, content); }
  Stream CreateForWriting(std::string_view path) override { return index_.CreateForWriting(path); }
  bool MoveWithoutReplacing(std::string_view from, std::string_view to) override {
    return index_.MoveWithoutReplacing(from, to);
  }
  bool MoveReplacing(std::string_view from, std::string_view to) override { return index_.MoveReplacing(from, to); }
  bool FlushFiles(std::span<const std::string> paths) override { return index_.FlushFiles(paths); }
  bool NewFilesMayWait() const override { return index_.NewFilesMayWait(); }
  bool DeleteOwnFile(std::string_view path) override { return index_.DeleteOwnFile(path); }
  bool CreateDirectoryWithParents(std::string_view path) override { return index_.CreateDirectoryWithParents(path); }
  std::vector<DirectoryEntry> ListDirectory(std::string_view directory) override {
    return index_.ListDirectory(directory);
  }
  std::vector<DirectoryEntry> ListNameAndOldCopies(std::string_view directory, std::string_view bare) override {
    std::vector<DirectoryEntry> answer = index_.ListNameAndOldCopies(directory, bare);
    std::vector<DirectoryEntry> fresh = files_.ListNameAndOldCopies(directory, bare);
    EXPECT_EQ(Describe(answer), Describe(fresh)) << "candidates of " << bare << " in " << directory;
    ++questions;
    return answer;
  }

  int questions = 0;

 private:
  // The listing in the run's order, as the run sees it (creation times apart,
  // which only break ties between names the file system tells apart by case).
  static std::vector<std::string> Describe(std::vector<DirectoryEntry> entries) {
    SortListing(entries);
    std::vector<std::string> out;
    for (const DirectoryEntry& entry : entries) {
      out.push_back(entry.name + (entry.is_directory ? "/" : "") + " " + std::to_string(entry.size));
    }
    return out;
  }

  FileSystem& files_;
  IndexedFileSystem index_;
};

// Names that share stems: "a" is a stem of "a.txt.000.old" as well as of "a.1.old".
const std::vector<std::string> kNames = {"a", "a.txt", "A.TXT.000.old", "a.txt.2-004.old", "a.txt.x.old",
                                         "b.dat", "sub\\c.bin", "sub\\c.bin.1.0-000.old", "sub\\C.BIN.7.old"};
// A tag with a backslash makes no backup name: the file is then replaced in place.
const std::vector<std::string> kTags = {"", "2", "1.0", "x\\y"};

struct Scenario {
  std::map<std::string, std::string> before;  // relative name ('\\') -> content
  std::vector<std::string> folders;           // relative folders to create, possibly named like files
  writer::Bytes package;
};

Scenario MakeScenario(unsigned seed) {
  std::mt19937 random(seed);
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  auto content = [&] { return std::string(std::size_t{4} << below(2), static_cast<char>('a' + below(3))); };
  Scenario scenario;
  for (const std::string& name : kNames) {
    if (below(3) != 0) scenario.before[name] = content();
  }
  if (below(4) == 0) scenario.folders.push_back("b.dat.5.old");  // a folder among the candidates
  writer::ContentBuilder builder;
  const std::string tag = kTags[below(kTags.size())];
  if (!tag.empty()) builder.AddWholeFile("VERSION", testing::SpanOf(tag));
  std::map<std::string, std::string> now = scenario.before;
  for (std::size_t entries = 2 + below(10); entries > 0; --entries) {
    const std::string& name = kNames[below(kNames.size())];
    const std::string& base = below(2) == 0 ? name : kNames[below(kNames.size())];
    const std::size_t kind = below(3);
    std::string old_version = now.count(base) != 0 && below(4) != 0 ? now[base] : content();
    std::string next = content() + std::to_string(entries);
    if (kind == 0) {
      builder.AddWholeFile(name, testing::SpanOf(next));
    } else if (kind == 1) {
      builder.AddDeltaFromSame(name, testing::SpanOf(old_version), {Instruction::Insert(next)});
    } else {
      builder.AddDeltaFromOther(name, base, testing::SpanOf(old_version), {Instruction::Insert(next)});
    }
    now[name] = next;
  }
  scenario.package = writer::StoredPackage(writer::AsSpan(builder.bytes()));
  return scenario;
}

// Runs `scenario` with the checked index and without any index.
// Gives the number of questions the index answered.
template <typename MakeFiles>
int CompareBothWays(const Scenario& scenario, MakeFiles make_files) {
  auto [checked_target, checked_files, checked_snapshot] = make_files();
  auto [fresh_target, fresh_files, fresh_snapshot] = make_files();
  CheckedIndex checked(*checked_files);
  testing::ScriptedUser checked_user({}, true), fresh_user({}, true);
  Stream first = CreateMemoryStream(*ByteBuffer::CopyOf(writer::AsSpan(scenario.package)));
  InstallRunResult with_index = RunInstallWithFreshListings(checked_target, first, checked, checked_user);
  Stream second = CreateMemoryStream(*ByteBuffer::CopyOf(writer::AsSpan(scenario.package)));
  InstallRunResult without = RunInstallWithFreshListings(fresh_target, second, *fresh_files, fresh_user);
  EXPECT_EQ(with_index.updated, without.updated);
  EXPECT_EQ(with_index.problems, without.problems);
  EXPECT_EQ(checked_user.Questions(), fresh_user.Questions());
  EXPECT_EQ(checked_user.Messages(), fresh_user.Messages());
  EXPECT_EQ(checked_snapshot(), fresh_snapshot());
  return checked.questions;
}

TEST(FolderIndex, GivesTheAnswersOfFreshListingsInMemory) {
  int questions = 0;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Scenario scenario = MakeScenario(seed);
    std::vector<std::unique_ptr<MemoryFileSystem>> keep;
    questions += CompareBothWays(scenario, [&] {
      auto memory = std::make_unique<MemoryFileSystem>();
      memory->CreateDirectoryWithParents(testing::kTarget);
      for (const auto& [name, content] : scenario.before) {
        std::string path = std::string(testing::kTarget) + name;
        memory->CreateDirectoryWithParents(DirectoryPart(path));
        memory->CreateAndWrite(path, testing::SpanOf(content));
      }
      for (const std::string& folder : scenario.folders) {
        memory->CreateDirectoryWithParents(std::string(testing::kTarget) + folder);
      }
      MemoryFileSystem* files = memory.get();
      keep.push_back(std::move(memory));
      return std::make_tuple(std::string(testing::kTarget), static_cast<FileSystem*>(files),
                             std::function<std::vector<std::pair<std::string, std::string>>()>(
                                 [files] { return files->Snapshot(testing::kTarget); }));
    });
  }
  EXPECT_GT(questions, 300);  // the index was asked, and often
}

TEST(FolderIndex, GivesTheAnswersOfFreshListingsOnPosix) {
  int questions = 0;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Scenario scenario = MakeScenario(seed);
    std::vector<std::unique_ptr<testing::TempDirectory>> keep;
    PosixFileSystem posix;
    questions += CompareBothWays(scenario, [&] {
      auto dir = std::make_unique<testing::TempDirectory>();
      for (const auto& [name, content] : scenario.before) {
        std::string host = name;
        std::replace(host.begin(), host.end(), '\\', '/');
        dir->Write(host, content);
      }
      // Names that only the host tells apart by letter case.
      if (seed % 3 == 0) dir->Write("B.DAT", "case twin");
      for (const std::string& folder : scenario.folders) std::filesystem::create_directories(dir->path() / folder);
      testing::TempDirectory* kept = dir.get();
      keep.push_back(std::move(dir));
      return std::make_tuple(kept->WindowsPath(), static_cast<FileSystem*>(&posix),
                             std::function<std::map<std::string, std::string>()>([kept] { return kept->Files(); }));
    });
  }
  EXPECT_GT(questions, 60);
}

// Windows finds a file by its short 8.3 alias as well, though a listing shows
// only the long name: here "LONGNA~1.TXT" stands for "longname.txt".
class WithShortAlias final : public MemoryFileSystem {
 public:
  bool FileExists(std::string_view path) override { return MemoryFileSystem::FileExists(Long(path)); }
  bool CreateAndWrite(std::string_view path, ByteSpan content) override {
    return MemoryFileSystem::CreateAndWrite(Long(path), content);
  }
  std::vector<DirectoryEntry> ListDirectory(std::string_view directory) override {
    ++listings;
    return MemoryFileSystem::ListDirectory(directory);
  }

  int listings = 0;

 private:
  static std::string Long(std::string_view path) {
    std::string_view name = NamePart(path);
    if (CompareNamesIgnoringCase(name, "longna~1.txt") != 0) return std::string(path);
    return std::string(DirectoryPart(path)) + "longname.txt";
  }
};

// Puts one file of one byte into C:\\app on `files` and has `index` list that folder.
void IndexAppFolderWithOneFile(MemoryFileSystem& files, IndexedFileSystem& index, std::string_view bare) {
  ASSERT_TRUE(files.CreateDirectoryWithParents("C:\\app"));
  ASSERT_TRUE(files.CreateAndWrite("C:\\app\\" + std::string(bare), testing::SpanOf("1")));
  ASSERT_EQ(index.ListNameAndOldCopies("C:\\app\\", bare).size(), 1u);
}

TEST(FolderIndex, LeavesNamesThatMayBeShortAliasesToTheFileSystem) {
  WithShortAlias files;
  IndexedFileSystem index(files);
  ASSERT_NO_FATAL_FAILURE(IndexAppFolderWithOneFile(files, index, "longname.txt"));
  EXPECT_TRUE(index.FileExists("C:\\app\\LONGNA~1.TXT"));
  ASSERT_TRUE(index.CreateAndWrite("C:\\app\\LONGNA~1.TXT", testing::SpanOf("22")));
  std::vector<DirectoryEntry> listed = index.ListNameAndOldCopies("C:\\app\\", "longname.txt");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].size, 2u);  // the write through the alias changed the long-named file
  EXPECT_FALSE(index.FileExists("C:\\app\\LONGNA~2.TXT"));
  // The run's own temporary names are no aliases: the index keeps answering through them.
  const int listings = files.listings;
  ASSERT_TRUE(index.CreateAndWrite("C:\\app\\~ztrx001.tmp", testing::SpanOf("333")));
  ASSERT_TRUE(index.MoveReplacing("C:\\app\\~ztrx001.tmp", "C:\\app\\longname.txt"));
  listed = index.ListNameAndOldCopies("C:\\app\\", "longname.txt");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].size, 3u);
  EXPECT_EQ(files.listings, listings);
}

// A file written through a stream grows after the index recorded it: the
// name it is moved to carries the size it reached, without a listing.
TEST(FolderIndex, AFileWrittenThroughAStreamMovesInWithItsFinalSize) {
  WithShortAlias files;
  IndexedFileSystem index(files);
  ASSERT_NO_FATAL_FAILURE(IndexAppFolderWithOneFile(files, index, "a.txt"));
  const int listings = files.listings;
  for (std::string_view content : {"12345", "1234567"}) {
    Stream written = index.CreateForWriting("C:\\app\\~ztrx002.tmp");
    ASSERT_TRUE(written.is_open());
    EXPECT_TRUE(index.FileExists("C:\\app\\~ztrx002.tmp"));
    ASSERT_EQ(written.Write(content.data(), static_cast<std::int32_t>(content.size())),
              static_cast<std::int32_t>(content.size()));
    ASSERT_TRUE(written.Finish());
    ASSERT_TRUE(index.MoveReplacing("C:\\app\\~ztrx002.tmp", "C:\\app\\a.txt"));
    std::vector<DirectoryEntry> listed = index.ListNameAndOldCopies("C:\\app\\", "a.txt");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].size, content.size());
    EXPECT_FALSE(index.FileExists("C:\\app\\~ztrx002.tmp"));
  }
  // Written and deleted: gone from the index too.
  Stream abandoned = index.CreateForWriting("C:\\app\\~ztrx003.tmp");
  abandoned.Close();
  ASSERT_TRUE(index.DeleteOwnFile("C:\\app\\~ztrx003.tmp"));
  EXPECT_FALSE(index.FileExists("C:\\app\\~ztrx003.tmp"));
  EXPECT_EQ(files.listings, listings);
}

// A folder whose listing shows a name whose full path is longer than the
// system's calls accept (made by other means): those calls fail for it.
class ListsATooLongName final : public MemoryFileSystem {
 public:
  std::vector<DirectoryEntry> ListDirectory(std::string_view directory) override {
    std::vector<DirectoryEntry> entries = MemoryFileSystem::ListDirectory(directory);
    entries.push_back({kLongName, false, 1, 0});
    return entries;
  }
  static inline const std::string kLongName = std::string(250, 'n') + ".txt";
};

TEST(FolderIndex, LeavesPathsTooLongForTheSystemToTheFileSystem) {
  ListsATooLongName files;
  IndexedFileSystem index(files);
  ASSERT_NO_FATAL_FAILURE(IndexAppFolderWithOneFile(files, index, "a.txt"));
  const std::string long_path = "C:\\app\\" + ListsATooLongName::kLongName;
  EXPECT_FALSE(files.FileExists(long_path));
  EXPECT_FALSE(index.FileExists(long_path));
  EXPECT_TRUE(index.FileExists("C:\\app\\A.TXT"));
}

TEST(FolderNames, FindsANameAndItsOldCopiesUnderEveryStem) {
  FolderNames names;
  FolderNames::Slot file = names.Add({"Main.Exe", false, 3, 0});
  FolderNames::Slot backup = names.Add({"MAIN.EXE.2.0-001.OLD", false, 3, 0});
  names.Add({"main.exe.old", false, 3, 0});  // no middle dot: not an old copy of main.exe
  names.Add({"main.exe.txt", false, 3, 0});
  auto sorted = [](std::vector<FolderNames::Slot> slots) {
    std::sort(slots.begin(), slots.end());
    return slots;
  };
  EXPECT_EQ(sorted(names.NameAndOldCopies("main.exe")), (std::vector<FolderNames::Slot>{file, backup}));
  EXPECT_EQ(sorted(names.NameAndOldCopies("main")), (std::vector<FolderNames::Slot>{backup, 2}));
  EXPECT_EQ(names.NameAndOldCopies("main.exe.2"), (std::vector<FolderNames::Slot>{backup}));
  names.Rename(file, "main.exe.2.0-002.old");
  EXPECT_TRUE(names.Named("main.exe").empty());
  EXPECT_EQ(sorted(names.NameAndOldCopies("main.exe")), (std::vector<FolderNames::Slot>{file, backup}));
  names.Remove(backup);
  EXPECT_EQ(names.NameAndOldCopies("main.exe"), (std::vector<FolderNames::Slot>{file}));
  EXPECT_EQ(names.Add({"x", false, 0, 0}), backup);  // the slot is reused
}

}  // namespace
}  // namespace ztrx

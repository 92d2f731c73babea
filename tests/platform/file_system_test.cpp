// The Windows rules that the in-memory and the POSIX file systems share, run
// against both, plus what only the POSIX one does (UTF-8 on disk, the mapping
// of host directories).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/memory_file_system.h"
#include "platform/posix/posix_file_system.h"
#include "platform/windows_names.h"

namespace ztrx {
namespace {

ByteSpan SpanOf(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

std::string ReadAll(FileSystem& files, std::string_view path) {
  Stream stream = files.OpenForReading(path);
  if (!stream.is_open()) return "<cannot open>";
  std::string bytes(stream.GetSize(), '\0');
  std::int64_t got = ReadFully(stream, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

// A file system with an empty root folder for one test.
struct Sandbox {
  virtual ~Sandbox() = default;
  virtual FileSystem& files() = 0;
  virtual std::string root() = 0;  // ends with a backslash
};

struct MemorySandbox : Sandbox {
  MemorySandbox() { memory.CreateDirectoryWithParents("C:\\root"); }
  FileSystem& files() override { return memory; }
  std::string root() override { return "C:\\root\\"; }
  MemoryFileSystem memory;
};

struct PosixSandbox : Sandbox {
  PosixSandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ztrx-fs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) host = pattern;
  }
  ~PosixSandbox() override {
    std::error_code ignored;
    std::filesystem::remove_all(host, ignored);
  }
  FileSystem& files() override { return posix; }
  std::string root() override { return WindowsPathOfHostDirectory(host).value_or("?"); }
  std::string host;
  PosixFileSystem posix;
};

template <typename T>
class FileSystemContract : public ::testing::Test {
 protected:
  T sandbox;
  FileSystem& files = sandbox.files();
  std::string root = sandbox.root();
  std::string At(std::string_view relative) { return root + std::string(relative); }
};

using Sandboxes = ::testing::Types<MemorySandbox, PosixSandbox>;
TYPED_TEST_SUITE(FileSystemContract, Sandboxes);

TYPED_TEST(FileSystemContract, WritesReadsAndSizesFiles) {
  FileSystem& files = this->files;
  ASSERT_TRUE(files.CreateAndWrite(this->At("a.txt"), SpanOf("hello")));
  EXPECT_TRUE(files.FileExists(this->At("a.txt")));
  EXPECT_FALSE(files.DirectoryExists(this->At("a.txt")));
  EXPECT_EQ(files.FileSize(this->At("a.txt")), 5u);
  EXPECT_EQ(ReadAll(files, this->At("a.txt")), "hello");
  ASSERT_TRUE(files.CreateAndWrite(this->At("a.txt"), SpanOf("hi")));  // replaces
  EXPECT_EQ(ReadAll(files, this->At("a.txt")), "hi");
  EXPECT_FALSE(files.FileExists(this->At("b.txt")));
  EXPECT_EQ(files.FileSize(this->At("b.txt")), 0u);
  EXPECT_FALSE(files.OpenForReading(this->At("b.txt")).is_open());
}

TYPED_TEST(FileSystemContract, LooksUpNamesIgnoringCaseWithEitherSeparator) {
  FileSystem& files = this->files;
  ASSERT_TRUE(files.CreateDirectoryWithParents(this->At("Sub\\Deeper")));
  // "Файл.TXT" in code page 1251.
  ASSERT_TRUE(files.CreateAndWrite(this->At("Sub\\Deeper\\\xD4\xE0\xE9\xEB.TXT"), SpanOf("x")));
  EXPECT_TRUE(files.FileExists(this->At("sub\\deeper\\\xF4\xE0\xE9\xEB.txt")));
  EXPECT_TRUE(files.FileExists(this->At("SUB/DEEPER/\xD4\xC0\xC9\xCB.txt")));
  EXPECT_TRUE(files.DirectoryExists(this->At("sub\\deeper\\")));
  // Writing under another case keeps the one name.
  ASSERT_TRUE(files.CreateAndWrite(this->At("sub\\deeper\\\xF4\xE0\xE9\xEB.txt"), SpanOf("y")));
  std::vector<DirectoryEntry> listing = files.ListDirectory(this->At("SUB\\deeper"));
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].name, "\xD4\xE0\xE9\xEB.TXT");
  EXPECT_EQ(listing[0].size, 1u);
}

TYPED_TEST(FileSystemContract, NamesWindowsCannotCreateFail) {
  FileSystem& files = this->files;
  for (std::string_view bad : {"a<b", "a>b", "a|b", "a\"b", "a?b", "a*b", "x:y", "tab\tname", "nul", "NUL.txt",
                               "com1", "Lpt9.log", "con .txt", "..."}) {
    EXPECT_FALSE(files.CreateAndWrite(this->At(bad), SpanOf("x"))) << bad;
    EXPECT_FALSE(files.CreateDirectoryWithParents(this->At(std::string(bad) + "\\d"))) << bad;
    EXPECT_FALSE(files.FileExists(this->At(bad))) << bad;
  }
  EXPECT_TRUE(files.ListDirectory(this->root).empty());
  // Trailing dots and spaces are dropped, as Windows drops them.
  ASSERT_TRUE(files.CreateAndWrite(this->At("name. ."), SpanOf("x")));
  EXPECT_TRUE(files.FileExists(this->At("name")));
  EXPECT_TRUE(files.CreateAndWrite(this->At("com10"), SpanOf("x")));  // not a device
}

TYPED_TEST(FileSystemContract, FoldersAndFilesStayApart) {
  FileSystem& files = this->files;
  ASSERT_TRUE(files.CreateDirectoryWithParents(this->At("dir\\inner")));
  EXPECT_TRUE(files.CreateDirectoryWithParents(this->At("dir\\inner")));  // already there
  EXPECT_FALSE(files.CreateAndWrite(this->At("dir"), SpanOf("x")));
  EXPECT_FALSE(files.OpenForReading(this->At("dir")).is_open());
  EXPECT_FALSE(files.FileExists(this->At("dir")));
  ASSERT_TRUE(files.CreateAndWrite(this->At("file"), SpanOf("x")));
  EXPECT_FALSE(files.CreateDirectoryWithParents(this->At("file\\below")));
  EXPECT_FALSE(files.CreateAndWrite(this->At("missing\\x.txt"), SpanOf("x")));
  EXPECT_TRUE(files.ListDirectory(this->At("missing")).empty());

  std::vector<DirectoryEntry> listing = files.ListDirectory(this->root);
  ASSERT_EQ(listing.size(), 2u);
  std::sort(listing.begin(), listing.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  EXPECT_EQ(listing[0].name, "dir");
  EXPECT_TRUE(listing[0].is_directory);
  EXPECT_EQ(listing[1].name, "file");
  EXPECT_FALSE(listing[1].is_directory);
}

TYPED_TEST(FileSystemContract, MovesNeverReplaceUnlessAsked) {
  FileSystem& files = this->files;
  ASSERT_TRUE(files.CreateAndWrite(this->At("a"), SpanOf("A")));
  ASSERT_TRUE(files.CreateAndWrite(this->At("b"), SpanOf("B")));
  ASSERT_TRUE(files.CreateDirectoryWithParents(this->At("d")));
  EXPECT_FALSE(files.MoveWithoutReplacing(this->At("a"), this->At("B")));  // exists under another case
  EXPECT_FALSE(files.MoveWithoutReplacing(this->At("a"), this->At("d")));
  EXPECT_FALSE(files.MoveWithoutReplacing(this->At("a"), this->At("a.000.old\\x")));
  EXPECT_FALSE(files.MoveWithoutReplacing(this->At("a"), ""));
  EXPECT_FALSE(files.MoveWithoutReplacing(this->At("missing"), this->At("c")));
  EXPECT_FALSE(files.MoveReplacing(this->At("a"), this->At("d")));
  EXPECT_EQ(ReadAll(files, this->At("a")), "A");
  EXPECT_EQ(ReadAll(files, this->At("b")), "B");

  ASSERT_TRUE(files.MoveWithoutReplacing(this->At("a"), this->At("a.000.old")));
  EXPECT_FALSE(files.FileExists(this->At("a")));
  EXPECT_EQ(ReadAll(files, this->At("a.000.old")), "A");
  ASSERT_TRUE(files.MoveReplacing(this->At("a.000.old"), this->At("b")));
  EXPECT_EQ(ReadAll(files, this->At("b")), "A");
  EXPECT_FALSE(files.FileExists(this->At("a.000.old")));
  ASSERT_TRUE(files.MoveReplacing(this->At("b"), this->At("c")));  // no file there: a plain move
  EXPECT_EQ(ReadAll(files, this->At("c")), "A");
  EXPECT_TRUE(files.FlushFiles(std::vector<std::string>{this->At("c")}));
  EXPECT_TRUE(files.FlushFiles(std::vector<std::string>{}));
  EXPECT_FALSE(files.FlushFiles(std::vector<std::string>{this->At("c"), this->At("missing")}));
  EXPECT_FALSE(files.FlushFiles(std::vector<std::string>{this->At("d")}));  // a folder is not a file
  EXPECT_TRUE(files.DeleteOwnFile(this->At("C")));
  EXPECT_FALSE(files.FileExists(this->At("c")));
  EXPECT_FALSE(files.DeleteOwnFile(this->At("d")));  // never a folder
  EXPECT_TRUE(files.DirectoryExists(this->At("d")));
}

// A file written in order: readable while written, replacing what was there,
// ended by Finish; no stream where CreateAndWrite would fail.
TYPED_TEST(FileSystemContract, WritesAFileInPiecesThroughAStream) {
  FileSystem& files = this->files;
  ASSERT_TRUE(files.CreateAndWrite(this->At("a.txt"), SpanOf("an older and longer file")));
  Stream written = files.CreateForWriting(this->At("A.TXT"));  // the existing file, replaced
  ASSERT_TRUE(written.is_open());
  EXPECT_EQ(ReadAll(files, this->At("a.txt")), "");
  EXPECT_EQ(written.Write("new ", 4), 4);
  EXPECT_EQ(ReadAll(files, this->At("a.txt")), "new ");  // others may read meanwhile
  EXPECT_EQ(written.Write("bytes", 5), 5);
  EXPECT_EQ(written.GetSize(), 9u);
  EXPECT_EQ(written.Read(nullptr, 0), 0);
  char none[1];
  EXPECT_EQ(written.Read(none, 1), -1);  // write-only
  EXPECT_TRUE(written.Finish());
  EXPECT_FALSE(written.is_open());
  EXPECT_FALSE(written.Finish());  // "no stream"
  EXPECT_EQ(ReadAll(files, this->At("a.txt")), "new bytes");
  EXPECT_EQ(files.FileSize(this->At("a.txt")), 9u);
  // Abandoned: the file stays as far as written.
  {
    Stream abandoned = files.CreateForWriting(this->At("b.txt"));
    ASSERT_TRUE(abandoned.is_open());
    EXPECT_EQ(abandoned.Write("half", 4), 4);
  }
  EXPECT_EQ(ReadAll(files, this->At("b.txt")), "half");
  ASSERT_TRUE(files.CreateDirectoryWithParents(this->At("dir")));
  EXPECT_FALSE(files.CreateForWriting(this->At("dir")).is_open());
  EXPECT_FALSE(files.CreateForWriting(this->At("missing\\x.txt")).is_open());
  EXPECT_FALSE(files.CreateForWriting(this->At("a<b")).is_open());
  EXPECT_FALSE(files.FileExists(this->At("a<b")));
}

// A full disk: the write takes what fits, then fails; what was taken stays.
TEST(MemoryFileSystem, AStreamMeetsAFullDiskAsAShortWrite) {
  MemoryFileSystem memory(10);
  ASSERT_TRUE(memory.CreateDirectoryWithParents("C:\\"));
  ASSERT_TRUE(memory.CreateAndWrite("C:\\other", SpanOf("1234")));
  Stream written = memory.CreateForWriting("C:\\new");
  ASSERT_TRUE(written.is_open());
  EXPECT_EQ(written.Write("abcd", 4), 4);
  EXPECT_EQ(written.Write("efghij", 6), 2);
  EXPECT_EQ(written.Write("ij", 2), -1);
  EXPECT_EQ(memory.used_bytes(), 10u);
  EXPECT_TRUE(written.Finish());
  EXPECT_EQ(ReadAll(memory, "C:\\new"), "abcdef");
  // Unflushed bytes written through a stream are lost in a power cut, as any others.
  memory.CutPower();
  EXPECT_EQ(ReadAll(memory, "C:\\new"), "");
  // A file moved away while written takes no more bytes.
  Stream moving = memory.CreateForWriting("C:\\moving");
  ASSERT_TRUE(memory.MoveWithoutReplacing("C:\\moving", "C:\\moved"));
  EXPECT_EQ(moving.Write("x", 1), -1);
}

TEST(MemoryFileSystem, APowerCutEmptiesWhatWasWrittenButNotFlushed) {
  MemoryFileSystem memory;
  ASSERT_TRUE(memory.CreateDirectoryWithParents("C:\\"));
  ASSERT_TRUE(memory.CreateAndWrite("C:\\kept", SpanOf("kept")));
  ASSERT_TRUE(memory.CreateAndWrite("C:\\moved.tmp", SpanOf("moved")));
  ASSERT_TRUE(memory.FlushFiles(std::vector<std::string>{"C:\\kept", "C:\\moved.tmp"}));
  ASSERT_TRUE(memory.MoveWithoutReplacing("C:\\moved.tmp", "C:\\moved"));  // a flushed file keeps its bytes on the move
  ASSERT_TRUE(memory.CreateAndWrite("C:\\lost.tmp", SpanOf("lost")));
  ASSERT_TRUE(memory.MoveWithoutReplacing("C:\\lost.tmp", "C:\\lost"));  // the move stays, the bytes do not
  ASSERT_TRUE(memory.CreateAndWrite("C:\\kept", SpanOf("rewritten")));   // written again after its flush
  EXPECT_EQ(memory.flush_calls(), 1u);
  memory.CutPower();
  using Tree = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(memory.Snapshot("C:\\"), (Tree{{"kept", ""}, {"lost", ""}, {"moved", "moved"}}));
  EXPECT_EQ(memory.used_bytes(), 5u);
}

TEST(MemoryFileSystem, PathsLongerThanWindowsAllowsFail) {
  MemoryFileSystem memory;
  const std::string folder = "C:\\" + std::string(250, 'f') + "\\";  // 254 characters
  ASSERT_TRUE(memory.CreateDirectoryWithParents(folder));
  EXPECT_TRUE(memory.CreateAndWrite(folder + "abcde", SpanOf("fits")));  // 259 characters
  EXPECT_FALSE(memory.CreateAndWrite(folder + "abcdef", SpanOf("too long")));
  EXPECT_FALSE(memory.CreateDirectoryWithParents(folder + "abcdef"));
  EXPECT_FALSE(memory.MoveWithoutReplacing(folder + "abcde", folder + "abcdef"));
  EXPECT_TRUE(memory.FileExists(folder + "abcde"));
}

TEST(PosixFileSystem, FlushesManyFilesAtOnce) {
  PosixSandbox sandbox;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i <= PosixFileSystem::kFlushFileByFileLimit; ++i) {
    paths.push_back(sandbox.root() + (i % 2 == 0 ? "" : "sub\\") + "f" + std::to_string(i));
    ASSERT_TRUE(sandbox.posix.CreateDirectoryWithParents(DirectoryPart(paths.back())));
    ASSERT_TRUE(sandbox.posix.CreateAndWrite(paths.back(), SpanOf("x")));
  }
  EXPECT_TRUE(sandbox.posix.FlushFiles(paths));
  // Only the folders matter to one flush of the file system: a file gone
  // meanwhile fails its own move later, a missing folder fails the flush.
  paths.push_back(sandbox.root() + "missing");
  EXPECT_TRUE(sandbox.posix.FlushFiles(paths));
  paths.push_back(sandbox.root() + "no folder\\f");
  EXPECT_FALSE(sandbox.posix.FlushFiles(paths));
}

TEST(PosixFileSystem, StoresCodePage1251NamesAsUtf8AndMapsHostDirectories) {
  PosixSandbox sandbox;
  PosixFileSystem& files = sandbox.posix;
  const std::string root = sandbox.root();
  std::string expected_root = sandbox.host;
  std::replace(expected_root.begin(), expected_root.end(), '/', '\\');
  EXPECT_EQ(root, expected_root + "\\");

  ASSERT_TRUE(files.CreateAndWrite(root + "\xEF\xE0\xEF\xEA\xE0\\x", SpanOf("x")) == false);  // folder missing
  ASSERT_TRUE(files.CreateDirectoryWithParents(root + "\xEF\xE0\xEF\xEA\xE0"));                  // "папка"
  ASSERT_TRUE(files.CreateAndWrite(root + "\xEF\xE0\xEF\xEA\xE0\\\xF4.txt", SpanOf("x")));      // "ф.txt"
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(sandbox.host) / "папка" / "ф.txt"));

  // Names no code page 1251 name can reach are left out of listings.
  std::ofstream(std::filesystem::path(sandbox.host) / "日本.txt") << "x";
  std::ofstream(std::filesystem::path(sandbox.host) / "a:b") << "x";
  std::vector<DirectoryEntry> listing = files.ListDirectory(root);
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].name, "\xEF\xE0\xEF\xEA\xE0");

  EXPECT_FALSE(WindowsPathOfHostDirectory(sandbox.host + "/missing"));
  std::filesystem::create_directories(std::filesystem::path(sandbox.host) / "back\\slash");
  EXPECT_FALSE(WindowsPathOfHostDirectory(sandbox.host + "/back\\slash"));
}

// Names are looked up ignoring case from a record of each folder; the record
// follows the file system's own changes, and others' changes once the folder's
// times show them (set here by hand: the clock may not have moved yet).
TEST(PosixFileSystem, LooksUpNamesIgnoringCaseThroughItsOwnAndOthersChanges) {
  PosixSandbox sandbox;
  PosixFileSystem& files = sandbox.posix;
  const std::string root = sandbox.root();
  const std::filesystem::path host(sandbox.host);
  auto touch_folder = [&](long seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, sandbox.host.c_str(), times, 0), 0);
  };

  ASSERT_TRUE(files.CreateAndWrite(root + "Alpha.txt", SpanOf("a")));
  EXPECT_TRUE(files.FileExists(root + "ALPHA.TXT"));
  EXPECT_FALSE(files.FileExists(root + "beta.txt"));
  ASSERT_TRUE(files.MoveWithoutReplacing(root + "alpha.txt", root + "Beta.txt"));
  EXPECT_FALSE(files.FileExists(root + "ALPHA.TXT"));
  EXPECT_TRUE(files.FileExists(root + "BETA.TXT"));
  EXPECT_TRUE(std::filesystem::exists(host / "Beta.txt"));
  ASSERT_TRUE(files.CreateAndWrite(root + "BETA.txt", SpanOf("bb")));  // the existing file, not a second one
  EXPECT_EQ(files.FileSize(root + "beta.TXT"), 2u);
  ASSERT_TRUE(files.DeleteOwnFile(root + "beta.TXT"));
  EXPECT_FALSE(files.FileExists(root + "Beta.txt"));
  ASSERT_TRUE(files.CreateDirectoryWithParents(root + "Sub\\Deep"));
  EXPECT_TRUE(files.DirectoryExists(root + "SUB\\deep"));

  std::ofstream(host / "Gamma.txt") << "g";
  touch_folder(1000000000);
  EXPECT_TRUE(files.FileExists(root + "GAMMA.TXT"));
  std::filesystem::remove(host / "Gamma.txt");
  touch_folder(1000000001);
  EXPECT_FALSE(files.FileExists(root + "GAMMA.TXT"));
  EXPECT_EQ(files.ListDirectory(root).size(), 1u);  // Sub
  // A name the record lacks, spelled exactly, once another process made it.
  std::ofstream(host / "delta.txt") << "d";
  touch_folder(1000000002);
  EXPECT_TRUE(files.FileExists(root + "delta.txt"));
}

TEST(WindowsNames, DevicesAndForbiddenCharacters) {
  for (std::string_view device : {"CON", "prn", "Aux", "nul.txt", "COM1", "com9.dat", "lpt1", "LPT5.x.y", "nul ",
                                  "com\xB9"}) {
    EXPECT_TRUE(IsReservedDeviceName(device)) << device;
    EXPECT_FALSE(IsCreatableWindowsName(device)) << device;
  }
  for (std::string_view name : {"console", "com0", "lpt10", "nul_", "a.nul", "auxiliary.txt"}) {
    EXPECT_FALSE(IsReservedDeviceName(name)) << name;
    EXPECT_TRUE(IsCreatableWindowsName(name)) << name;
  }
  EXPECT_EQ(SplitWindowsPath("\\a\\\\b/c\\.\\d\\"), (std::vector<std::string_view>{"a", "b", "c", "d"}));
}

}  // namespace
}  // namespace ztrx

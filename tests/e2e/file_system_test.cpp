// The Windows file system and read-only file stream against the rules the
// install run relies on, on a real (Wine) file system, in a fresh folder under
// the current directory. Prints "ok: ..." / "FAIL: ..."; exit status 1 on a failure.

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/win32/file_stream.h"
#include "platform/win32/handle.h"
#include "platform/win32/win32_file_system.h"

namespace {

using ztrx::ByteSpan;
using ztrx::Stream;

int failures = 0;

void Check(bool passed, const char* what) {
  std::printf("%s: %s\n", passed ? "ok" : "FAIL", what);
  if (!passed) ++failures;
}

ByteSpan SpanOf(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

std::string ReadAll(ztrx::FileSystem& files, const std::string& path) {
  Stream stream = files.OpenForReading(path);
  if (!stream.is_open()) return "<cannot open>";
  std::string bytes(stream.GetSize(), '\0');
  std::int64_t got = ztrx::ReadFully(stream, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

bool Listed(const std::vector<ztrx::DirectoryEntry>& entries, const char* name, bool is_directory,
            std::uint64_t size) {
  for (const auto& entry : entries) {
    if (entry.name == name) return entry.is_directory == is_directory && (is_directory || entry.size == size);
  }
  return false;
}

}  // namespace

int main() {
  ztrx::win32::Win32FileSystem files;
  char current[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, current);
  std::string root = std::string(current) + "\\fs-test-" + std::to_string(GetCurrentProcessId()) + "\\";
  auto at = [&](const char* relative) { return root + relative; };
  Check(files.CreateDirectoryWithParents(root), "creates the test folder");

  // Files: write, replace, sizes, existence.
  Check(files.CreateAndWrite(at("a.txt"), SpanOf("hello")), "writes a new file");
  Check(files.FileExists(at("a.txt")) && !files.DirectoryExists(at("a.txt")), "a file is a file, not a folder");
  Check(files.FileSize(at("a.txt")) == 5, "size of a file");
  Check(ReadAll(files, at("a.txt")) == "hello", "reads it back");
  Check(files.CreateAndWrite(at("A.TXT"), SpanOf("hi")) && ReadAll(files, at("a.txt")) == "hi",
        "writing replaces, names ignore case");
  Check(files.CreateAndWrite(at("empty.txt"), SpanOf("")) && files.FileExists(at("empty.txt")) &&
            files.FileSize(at("empty.txt")) == 0,
        "an empty file");
  Check(!files.FileExists(at("missing.txt")) && files.FileSize(at("missing.txt")) == 0, "a missing file: size 0");
  Check(!files.OpenForReading(at("missing.txt")).is_open(), "a missing file does not open");

  // Folders.
  Check(files.CreateDirectoryWithParents(at("x\\y\\z")) && files.DirectoryExists(at("x\\y\\z")),
        "creates a folder with its parents");
  Check(files.CreateDirectoryWithParents(at("x\\y\\")), "an existing folder (with a backslash) is fine");
  Check(!files.FileExists(at("x")), "a folder is not a file");
  Check(!files.CreateAndWrite(at("x"), SpanOf("no")), "writing over a folder fails");
  Check(!files.CreateDirectoryWithParents(at("a.txt\\sub")), "a folder below a file cannot be made");
  Check(!files.DirectoryExists("Q:\\no-such-drive\\"), "a drive that is not there: no dialog, false");

  // Moves.
  files.CreateAndWrite(at("b.txt"), SpanOf("bee"));
  Check(!files.MoveWithoutReplacing(at("a.txt"), at("b.txt")), "moving onto an existing name fails");
  Check(ReadAll(files, at("b.txt")) == "bee" && ReadAll(files, at("a.txt")) == "hi", "and changes nothing");
  Check(files.MoveWithoutReplacing(at("a.txt"), at("a.txt.000.old")) && !files.FileExists(at("a.txt")) &&
            ReadAll(files, at("a.txt.000.old")) == "hi",
        "moves to a free name");
  Check(files.MoveReplacing(at("b.txt"), at("a.txt.000.old")) && ReadAll(files, at("a.txt.000.old")) == "bee" &&
            !files.FileExists(at("b.txt")),
        "moves over an existing file when asked");
  Check(files.CreateAndWrite(at("temp.tmp"), SpanOf("t")) && files.FlushFiles(std::vector<std::string>{at("temp.tmp")}),
        "writes and flushes a file");
  Check(files.CreateAndWrite(at("temp.tmp"), SpanOf("t")) && files.DeleteOwnFile(at("temp.tmp")) &&
            !files.FileExists(at("temp.tmp")),
        "deletes its own temporary file");

  // Listing.
  auto entries = files.ListDirectory(root);
  Check(entries.size() == 3 && Listed(entries, "a.txt.000.old", false, 3) && Listed(entries, "empty.txt", false, 0) &&
            Listed(entries, "x", true, 0),
        "lists files and folders with sizes, without . and ..");
  Check(files.ListDirectory(root.substr(0, root.size() - 1)).size() == 3, "a folder without its backslash");
  Check(files.ListDirectory(at("nothing-here")).empty(), "a missing folder lists nothing");

  // Sharing: a file another handle holds for writing without sharing.
  {
    ztrx::win32::FileHandle writer(CreateFileA(at("held.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
    Check(writer.valid(), "holds a file for writing without sharing");
    Check(!files.OpenForReading(at("held.txt")).is_open(), "which cannot be opened for reading");
    Check(!files.CreateAndWrite(at("held.txt"), SpanOf("x")), "nor written");
    Check(!files.MoveWithoutReplacing(at("held.txt"), at("held.txt.000.old")), "nor moved");
  }
  {
    Stream reader = files.OpenForReading(at("empty.txt"));
    ztrx::win32::FileHandle writer(CreateFileA(at("empty.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    Check(!writer.valid(), "a file open for reading cannot be opened for writing by others");
  }

  // The read-only stream.
  files.CreateAndWrite(at("s.bin"), SpanOf("0123456789"));
  Stream stream = ztrx::win32::OpenReadOnlyFileStream(at("s.bin"));
  char buffer[16] = {};
  Check(stream.GetSize() == 10, "stream size");
  Check(stream.Seek(4, ztrx::SeekOrigin::Begin) == 4 && stream.Read(buffer, 3) == 3 && std::string(buffer, 3) == "456",
        "seeks and reads");
  Check(stream.Seek(-2, ztrx::SeekOrigin::End) == 8 && stream.Read(buffer, 16) == 2, "reads what is left");
  Check(stream.Read(buffer, 16) == 0, "reads nothing at the end");
  Check(stream.Seek(-1, ztrx::SeekOrigin::Begin) == -1, "a position before the start fails");
  Check(stream.Write("x", 1) == -1, "writes fail");
  stream.SetSize(0);
  Check(stream.GetSize() == 10, "SetSize changes nothing");
  stream.Close();

  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}

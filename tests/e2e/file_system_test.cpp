// The Windows file system and read-only file stream against the rules the
// install run relies on, on a real (Wine) file system, in a fresh folder under
// the current directory: names in a given code page, the installer's own folder
// in any script, paths past MAX_PATH, and texts converted part by part.
// Prints "ok: ..." / "FAIL: ..."; exit status 1 on a failure.

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/win32/file_stream.h"
#include "platform/win32/handle.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_file_system.h"

namespace {

using ztrx::ByteSpan;
using ztrx::Stream;

// Counts failed checks across every section; main turns it into the printed total and the exit
// status.
int failures = 0;

// Prints one "ok" or "FAIL" line per check and only counts failures, so a failing check never
// stops the later sections from running.
void Check(bool passed, const char* what) {
  std::printf("%s: %s\n", passed ? "ok" : "FAIL", what);
  if (!passed) ++failures;
}

// The span points straight at the text's bytes without copying, so the text must outlive the call;
// every caller passes a literal.
ByteSpan SpanOf(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// Returns the marker "<cannot open>" instead of an empty string, so a file that fails to open
// never compares equal to expected contents, not even "" for the empty file.
std::string ReadAll(ztrx::FileSystem& files, const std::string& path) {
  Stream stream = files.OpenForReading(path);
  if (!stream.is_open()) return "<cannot open>";
  // The buffer is sized from the stream's reported length; the cast below limits one read to 32
  // bits, which is enough for these small test files.
  std::string bytes(stream.GetSize(), '\0');
  std::int64_t got = ztrx::ReadFully(stream, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  // A negative ReadFully result means an error and gives an empty string; a short read trims the
  // buffer to the bytes actually read.
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

bool Listed(const std::vector<ztrx::DirectoryEntry>& entries, const char* name, bool is_directory,
            std::uint64_t size) {
  for (const auto& entry : entries) {
    // The first entry whose name matches exactly decides the result; size is compared only for
    // files, so folders pass whatever size the listing reports.
    if (entry.name == name) return entry.is_directory == is_directory && (is_directory || entry.size == size);
  }
  return false;
}

bool WideExists(const std::wstring& path) {
  // Asks Windows directly in UTF-16, bypassing Win32FileSystem and its code page, so the check
  // shows which characters really reached the disk; LongPathForm lets it work for the deep paths
  // too.
  return GetFileAttributesW(ztrx::win32::LongPathForm(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring Wide(const std::string& utf8) { return ztrx::win32::WideOf(utf8, CP_UTF8); }

// Names are bytes of the file system's code page, whatever the machine's ANSI code page.
void CodePages(const std::string& root) {
  // Two file systems over the same folder differ only in the code page used to read name bytes.
  ztrx::win32::Win32FileSystem cp1251(1251), cp1252(1252);
  const std::string folder = root + "cp\\";
  // CreateDirectoryWithParents needs no backslash conversion here: the name "cp" is plain ASCII.
  Check(cp1251.CreateDirectoryWithParents(folder), "code pages: a folder");
  // "файл.txt" in code page 1251; byte 0xE9 is "й" there and "é" in code page 1252.
  Check(cp1251.CreateAndWrite(folder + "\xF4\xE0\xE9\xEB.txt", SpanOf("1251")) &&
            WideExists(Wide(folder) + L"\x0444\x0430\x0439\x043B.txt"),
        "a code page 1251 name reaches Windows as its Cyrillic characters");
  Check(cp1252.CreateAndWrite(folder + "caf\xE9.txt", SpanOf("1252")) && WideExists(Wide(folder) + L"caf\x00E9.txt"),
        "a code page 1252 name reaches Windows as its Latin characters");
  // This file is created outside Win32FileSystem with characters that neither code page 1251 nor
  // 1252 can write, so both listings below must leave it out.
  ztrx::win32::FileHandle other(CreateFileW((Wide(folder) + L"\x4E2D\x6587.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  // Closes the handle at once so the file is only present on disk and does not block the listings.
  other.Reset();
  auto in1251 = cp1251.ListDirectory(folder);
  // The folder holds three files; only the one whose characters code page 1251 can write should be
  // listed, with size 4 from the bytes "1251".
  Check(in1251.size() == 1 && Listed(in1251, "\xF4\xE0\xE9\xEB.txt", false, 4),
        "a listing gives names in its code page and leaves out those it cannot write");
  auto in1252 = cp1252.ListDirectory(folder);
  Check(in1252.size() == 1 && Listed(in1252, "caf\xE9.txt", false, 4), "the same folder in code page 1252");
  // FileExists must match the name written above even when the lookup spells it with different
  // letter case.
  Check(cp1251.FileExists(folder + "\xD4\xC0\xC9\xCB.TXT"), "case-free lookup of a Cyrillic name");
}

// The installer's own path is UTF-8 from what Windows gave; names below it stay in the code page.
void OwnFolderInAnyScript(const std::string& root) {
  // "Ελλάδα 中文" (Greek and Chinese): no ANSI code page writes both.
  const std::string own_folder = root + "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 \xE4\xB8\xAD\xE6\x96\x87\\";
  // Made with the wide API because no single code page can name this folder; the result is not
  // checked, and the checks below show whether it exists.
  CreateDirectoryW(Wide(own_folder).c_str(), nullptr);
  const std::string own_path = own_folder + "setup.exe";
  // The second argument is the installer's own path; bytes starting with it are read as UTF-8, and
  // everything else as code page 1251.
  ztrx::win32::Win32FileSystem files(1251, own_path);
  Check(files.CreateAndWrite(own_path, SpanOf("MZ")) && WideExists(Wide(own_path)) && files.FileSize(own_path) == 2 &&
            ReadAll(files, own_path) == "MZ",
        "own folder: the installer's file by its UTF-8 path");
  Check(files.DirectoryExists(own_folder), "own folder: its folder exists");
  Check(files.CreateDirectoryWithParents(own_folder + "\xEF\xE0\xEF\xEA\xE0\\sub") &&
            files.CreateAndWrite(own_folder + "\xEF\xE0\xEF\xEA\xE0\\sub\\a.txt", SpanOf("a")) &&
            WideExists(Wide(own_folder) + L"\x043F\x0430\x043F\x043A\x0430\\sub\\a.txt"),
        "own folder: names below it are converted from the code page");
  Check(files.MoveWithoutReplacing(own_folder + "\xEF\xE0\xEF\xEA\xE0\\sub\\a.txt",
                                   own_folder + "\xEF\xE0\xEF\xEA\xE0\\sub\\a.txt.000.old") &&
            Listed(files.ListDirectory(own_folder + "\xEF\xE0\xEF\xEA\xE0\\sub\\"), "a.txt.000.old", false, 1),
        "own folder: moves and listings below it");
  // A file system built without the own path reads the same bytes as code page 1251, which names
  // some other file, so the lookup must miss.
  Check(!ztrx::win32::Win32FileSystem(1251).FileExists(own_path),
        "without its own path, the same bytes are read in the code page and miss the file");
}

// Paths past MAX_PATH: every operation, through the "\\?\" form.
void PastMaxPath(const std::string& root) {
  ztrx::win32::Win32FileSystem files(CP_ACP);
  // Starting from the root, segments of 37 characters are added until the folder path is at least
  // 300 characters long.
  std::string deep = root + "long";
  while (deep.size() < 300) deep += "\\abcdefghijklmnopqrstuvwxyz0123456789";
  deep += "\\";
  const std::string file = deep + "new-version-of-a-file-with-a-long-name.dat";
  // The folder path is at least 301 characters with its backslash, and the name adds 42, so the
  // file path is at least 343 characters.
  Check(file.size() > 330, "long paths: the test path passes MAX_PATH");
  Check(files.CreateDirectoryWithParents(deep) && files.DirectoryExists(deep), "long paths: creates the folders");
  Check(files.CreateAndWrite(file, SpanOf("long")) && files.FileExists(file) && files.FileSize(file) == 4 &&
            ReadAll(files, file) == "long",
        "long paths: writes, finds and reads a file");
  Check(files.MoveWithoutReplacing(file, file + ".000.old") && !files.FileExists(file) &&
            Listed(files.ListDirectory(deep), "new-version-of-a-file-with-a-long-name.dat.000.old", false, 4),
        "long paths: moves and lists");
  Check(files.CreateAndWrite(file, SpanOf("again")) && files.MoveReplacing(file, file + ".000.old") &&
            ReadAll(files, file + ".000.old") == "again" && files.DeleteOwnFile(file + ".000.old") &&
            !files.FileExists(file + ".000.old"),
        "long paths: replaces and deletes");

  using ztrx::win32::LongPathForm;
  // Paths short enough for the plain API come back unchanged, with no prefix.
  Check(LongPathForm(L"C:\\short\\path.txt") == L"C:\\short\\path.txt", "long paths: a short path stays as it is");
  std::wstring long_name(260, L'n');
  // The forward slash becomes a backslash and "b\..\" collapses before the prefix is added,
  // because Windows skips that normalisation for "\\?\" paths.
  Check(LongPathForm(L"C:\\a/b\\..\\" + long_name) == L"\\\\?\\C:\\a\\" + long_name,
        "long paths: normalised as Windows does, then prefixed");
  // A "\\server\share" path becomes "\\?\UNC\server\share", dropping one leading backslash.
  Check(LongPathForm(L"\\\\server\\share\\" + long_name) == L"\\\\?\\UNC\\server\\share\\" + long_name,
        "long paths: a network path gets the UNC prefix");
}

// Each part of a text converted from its own code page, then joined.
void TextsPartByPart() {
  // The literal part is in code page 1251 whatever code page is passed to WideTextOf later.
  ztrx::Text text("\xCD\xE5 \xEC\xEE\xE3\xF3 ");  // "Не могу " in code page 1251
  // Each part keeps its own encoding: the own path as UTF-8, the file name in the file system's
  // code page, and the Russian part in 1251.
  text.OwnPath("C:\\\xCE\x95\xE4\xB8\xAD\\").Name("caf\xE9.txt").Russian("\r\n\xCF?");
  // Converted with file system code page 1252, only the file name changes meaning; the other parts
  // come out the same.
  Check(ztrx::win32::WideTextOf(text, 1252) == L"\x041D\x0435 \x043C\x043E\x0433\x0443 C:\\\x0395\x4E2D\\caf\x00E9.txt\r\n\x041F?",
        "a text: Russian from 1251, the own path from UTF-8, names from their code page");
  // Passing 1251 reads the same name byte as a Cyrillic letter, while the other parts stay as they
  // were.
  Check(ztrx::win32::WideTextOf(text, 1251).find(L"caf\x0439.txt") != std::wstring::npos,
        "the same name bytes in code page 1251");
}

}  // namespace

int main() {
  ztrx::win32::Win32FileSystem files(CP_ACP);
  char current[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, current);
  // The process id in the folder name keeps concurrent runs in the same current directory apart.
  std::string root = std::string(current) + "\\fs-test-" + std::to_string(GetCurrentProcessId()) + "\\";
  // Builds a path below the test folder; relative names use backslashes as separators.
  auto at = [&](const char* relative) { return root + relative; };
  Check(files.CreateDirectoryWithParents(root), "creates the test folder");

  // Files: write, replace, sizes, existence.
  Check(files.CreateAndWrite(at("a.txt"), SpanOf("hello")), "writes a new file");
  Check(files.FileExists(at("a.txt")) && !files.DirectoryExists(at("a.txt")), "a file is a file, not a folder");
  Check(files.FileSize(at("a.txt")) == 5, "size of a file");
  Check(ReadAll(files, at("a.txt")) == "hello", "reads it back");
  // The upper-case name reaches the same file, and CreateAndWrite truncates it, so "hello" becomes
  // "hi".
  Check(files.CreateAndWrite(at("A.TXT"), SpanOf("hi")) && ReadAll(files, at("a.txt")) == "hi",
        "writing replaces, names ignore case");
  Check(files.CreateAndWrite(at("empty.txt"), SpanOf("")) && files.FileExists(at("empty.txt")) &&
            files.FileSize(at("empty.txt")) == 0,
        "an empty file");
  // A missing file also reports size 0, so FileSize alone cannot tell it from the empty file; the
  // check pairs it with FileExists.
  Check(!files.FileExists(at("missing.txt")) && files.FileSize(at("missing.txt")) == 0, "a missing file: size 0");
  Check(!files.OpenForReading(at("missing.txt")).is_open(), "a missing file does not open");

  // Folders.
  Check(files.CreateDirectoryWithParents(at("x\\y\\z")) && files.DirectoryExists(at("x\\y\\z")),
        "creates a folder with its parents");
  // Creating a folder that already exists succeeds, and a trailing backslash is accepted.
  Check(files.CreateDirectoryWithParents(at("x\\y\\")), "an existing folder (with a backslash) is fine");
  Check(!files.FileExists(at("x")), "a folder is not a file");
  Check(!files.CreateAndWrite(at("x"), SpanOf("no")), "writing over a folder fails");
  Check(!files.CreateDirectoryWithParents(at("a.txt\\sub")), "a folder below a file cannot be made");
  // Drive Q: is expected not to exist on the test machine.
  Check(!files.DirectoryExists("Q:\\no-such-drive\\"), "a drive that is not there: no dialog, false");

  // Moves.
  files.CreateAndWrite(at("b.txt"), SpanOf("bee"));
  // MoveWithoutReplacing must fail when the target name is taken; the next check confirms that
  // neither file changed.
  Check(!files.MoveWithoutReplacing(at("a.txt"), at("b.txt")), "moving onto an existing name fails");
  Check(ReadAll(files, at("b.txt")) == "bee" && ReadAll(files, at("a.txt")) == "hi", "and changes nothing");
  Check(files.MoveWithoutReplacing(at("a.txt"), at("a.txt.000.old")) && !files.FileExists(at("a.txt")) &&
            ReadAll(files, at("a.txt.000.old")) == "hi",
        "moves to a free name");
  // After this move "a.txt.000.old" holds "bee", 3 bytes, which is the size the listing check
  // below expects.
  Check(files.MoveReplacing(at("b.txt"), at("a.txt.000.old")) && ReadAll(files, at("a.txt.000.old")) == "bee" &&
            !files.FileExists(at("b.txt")),
        "moves over an existing file when asked");
  Check(files.CreateAndWrite(at("temp.tmp"), SpanOf("t")) && files.FlushFiles(std::vector<std::string>{at("temp.tmp")}),
        "writes and flushes a file");
  // temp.tmp is written again before the delete, so the delete does not depend on the flush check
  // above.
  Check(files.CreateAndWrite(at("temp.tmp"), SpanOf("t")) && files.DeleteOwnFile(at("temp.tmp")) &&
            !files.FileExists(at("temp.tmp")),
        "deletes its own temporary file");

  // Listing.
  auto entries = files.ListDirectory(root);
  // The root now holds exactly three entries: a.txt.000.old (3 bytes), empty.txt (0 bytes) and
  // folder x, since b.txt was moved away and temp.tmp deleted.
  Check(entries.size() == 3 && Listed(entries, "a.txt.000.old", false, 3) && Listed(entries, "empty.txt", false, 0) &&
            Listed(entries, "x", true, 0),
        "lists files and folders with sizes, without . and ..");
  Check(files.ListDirectory(root.substr(0, root.size() - 1)).size() == 3, "a folder without its backslash");
  // A folder that does not exist gives an empty listing rather than an error.
  Check(files.ListDirectory(at("nothing-here")).empty(), "a missing folder lists nothing");

  // Sharing: a file another handle holds for writing without sharing.
  {
    // Share mode 0 refuses every other open, including those made by this process through
    // Win32FileSystem; the block closes the handle when it ends.
    ztrx::win32::FileHandle writer(CreateFileA(at("held.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
    Check(writer.valid(), "holds a file for writing without sharing");
    Check(!files.OpenForReading(at("held.txt")).is_open(), "which cannot be opened for reading");
    Check(!files.CreateAndWrite(at("held.txt"), SpanOf("x")), "nor written");
    Check(!files.MoveWithoutReplacing(at("held.txt"), at("held.txt.000.old")), "nor moved");
  }
  {
    // The stream from OpenForReading does not allow others to write, so even an open that itself
    // shares reading must fail while it is held.
    Stream reader = files.OpenForReading(at("empty.txt"));
    ztrx::win32::FileHandle writer(CreateFileA(at("empty.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    Check(!writer.valid(), "a file open for reading cannot be opened for writing by others");
  }

  // A file written through a stream: others may read it meanwhile, not write it; Finish flushes and closes.
  {
    // The older content is 21 bytes, so the size of 9 checked below proves that CreateForWriting
    // truncated it.
    files.CreateAndWrite(at("w.bin"), SpanOf("an older, longer file"));
    // The upper-case name opens the same file as "w.bin".
    Stream written = files.CreateForWriting(at("W.BIN"));
    Check(written.is_open() && written.Write("new ", 4) == 4 && written.Write("bytes", 5) == 5 &&
              written.GetSize() == 9,
          "writes a file in pieces, replacing the one there");
    {
      // A reader that lets the writer go on (FILE_SHARE_WRITE); our own reads, which do not, wait for the end.
      ztrx::win32::FileHandle reader(CreateFileA(at("w.bin").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      char seen[16] = {};
      DWORD got = 0;
      // Nine bytes are visible before Finish, so each Write reaches the file rather than waiting
      // in a buffer until the end.
      Check(reader.valid() && ReadFile(reader.get(), seen, sizeof seen, &got, nullptr) && got == 9 &&
                std::string(seen, got) == "new bytes",
            "which others may read meanwhile");
    }
    // This open shares both reading and writing and still fails, so the stream's handle refuses
    // other writers.
    ztrx::win32::FileHandle other(CreateFileA(at("w.bin").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    Check(!other.valid(), "but not write");
    char none[1];
    // A stream opened for writing returns -1 from Read instead of the bytes it wrote.
    Check(written.Read(none, 1) == -1, "a stream written to reads nothing");
    // Once Finish returns, the stream is closed, so ReadAll can open the file without a sharing
    // conflict.
    Check(written.Finish() && !written.is_open() && ReadAll(files, at("w.bin")) == "new bytes",
          "Finish flushes and closes it");
    Check(!files.CreateForWriting(at("x")).is_open(), "a folder cannot be created for writing");
    Check(files.DeleteOwnFile(at("w.bin")), "and the written file is deleted as any");
  }

  // The read-only stream.
  files.CreateAndWrite(at("s.bin"), SpanOf("0123456789"));
  Stream stream = files.OpenForReading(at("s.bin"));
  char buffer[16] = {};
  Check(stream.GetSize() == 10, "stream size");
  Check(stream.Seek(4, ztrx::SeekOrigin::Begin) == 4 && stream.Read(buffer, 3) == 3 && std::string(buffer, 3) == "456",
        "seeks and reads");
  // With a size of 10, seeking 2 back from the end gives position 8, and a 16-byte read returns
  // only the 2 bytes left.
  Check(stream.Seek(-2, ztrx::SeekOrigin::End) == 8 && stream.Read(buffer, 16) == 2, "reads what is left");
  // At the end of the file, Read returns 0, not -1.
  Check(stream.Read(buffer, 16) == 0, "reads nothing at the end");
  // A negative absolute position returns -1.
  Check(stream.Seek(-1, ztrx::SeekOrigin::Begin) == -1, "a position before the start fails");
  Check(stream.Write("x", 1) == -1, "writes fail");
  // The stream is read-only, so this call is expected to leave the size as it was.
  stream.SetSize(0);
  Check(stream.GetSize() == 10, "SetSize changes nothing");
  // Positions are 64-bit: the installer reads its own file past 2 and 4 GiB.
  const std::int64_t five_gib = std::int64_t{5} << 30;
  // Seeking past the end is allowed: 5 GiB is 5368709120, and moving back by that amount minus 4
  // from the current position lands at 4.
  Check(stream.Seek(five_gib, ztrx::SeekOrigin::Begin) == five_gib && stream.Position() == five_gib &&
            stream.Seek(-five_gib + 4, ztrx::SeekOrigin::Current) == 4,
        "seeks to and back from 5 GiB");
  // Reading at position 4 gives the byte '4' of "0123456789".
  Check(stream.Read(buffer, 1) == 1 && buffer[0] == '4', "and reads where it came back to");
  // Closed here so that no handle on s.bin stays open during the later sections.
  stream.Close();
  // Each file is flushed as it is written: new files gain nothing from waiting.
  Check(!files.NewFilesMayWait(), "new files move in at once");

  // The remaining sections build their own folders under the same root, so their names do not
  // clash with the files above.
  CodePages(root);
  OwnFolderInAnyScript(root);
  PastMaxPath(root);
  TextsPartByPart();

  std::printf("%d failed\n", failures);
  // Any failure gives exit status 1.
  return failures == 0 ? 0 : 1;
}

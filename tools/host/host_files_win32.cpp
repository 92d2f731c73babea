/*
 * Gives the host functions their Windows forms over wide-character calls. User paths go from UTF-8
 * to std::filesystem::path and on to the W functions, while the installer's file system and its
 * directory paths use code page 1251. InstallerPathOfDirectory falls back to the short name when
 * the long path has characters outside that code page. Scratch folders take random names until
 * CreateDirectoryW makes one that did not exist.
 */
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <random>

#include "platform/cp1251.h"
#include "platform/win32/file_stream.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_file_system.h"
#include "tools/host/host_files.h"

namespace ztrx::host {

namespace fs = std::filesystem;

std::unique_ptr<FileSystem> MakeFileSystem() {
  return std::make_unique<win32::Win32FileSystem>(win32::kCodePage1251);
}

std::optional<std::string> InstallerPathOfDirectory(const std::string& utf8) {
  std::error_code error;
  fs::path absolute = fs::absolute(PathOf(utf8), error);
  if (error || !fs::is_directory(absolute, error)) return std::nullopt;
  absolute.make_preferred();
  std::optional<std::string> windows = Utf8ToCp1251(Utf8Of(absolute));
  if (!windows) {
    // A folder whose path code page 1251 cannot write (a temporary folder under
    // a user name in another script) may still be reached by its short name.
    std::wstring short_path(32768, L'\0');
    // A return of 0 is a failure, and a return at or above the buffer size is the size the buffer
    // would need; both give up rather than use a partial name.
    DWORD length = GetShortPathNameW(absolute.c_str(), short_path.data(), static_cast<DWORD>(short_path.size()));
    if (length == 0 || length >= short_path.size()) return std::nullopt;
    short_path.resize(length);
    windows = Utf8ToCp1251(Utf8Of(fs::path(short_path)));
    if (!windows) return std::nullopt;
  }
  // The backslash is added only when missing, so "C:\" stays "C:\" while "C:\work" becomes
  // "C:\work\".
  if (windows->empty() || windows->back() != '\\') *windows += '\\';
  return windows;
}

Stream OpenFileForReading(const std::string& utf8) {
  std::error_code error;
  fs::path path = PathOf(utf8);
  // A directory is refused here with the empty Stream, before CreateFileW is asked to open it.
  if (fs::is_directory(path, error)) return Stream();
  return win32::ReadOnlyFileStream(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::string MakeScratchFolder() {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) return {};
  std::random_device random;
  // At most 100 random names are tried, and any error other than a name already taken ends the
  // search with an empty result.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("ztrx-" + std::to_string(random()));
    // CreateDirectoryW fails when the name exists: the folder is ours alone.
    if (CreateDirectoryW(candidate.c_str(), nullptr)) return Utf8Of(candidate);
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

bool ErrorStreamIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace ztrx::host

/*
 * Implements the file system interface on Windows through the wide API. Each path a method hands
 * to Windows arrives as code page 1251 bytes, is turned into UTF-16 through UTF-8 by
 * WidePathOfCp1251, and goes straight to the matching Win32 call. Writes go through a FileHandle
 * and are flushed before the handle closes. ListDirectory converts the names it finds back to code
 * page 1251. Failures show up as false, zero or an empty list rather than as an error code.
 */
#include "platform/win32/win32_wide_file_system.h"

#include <windows.h>

#include <string>

#include "platform/cp1251.h"
#include "platform/win32/file_stream.h"
#include "platform/win32/handle.h"
#include "platform/win32/utf16.h"

namespace ztrx::win32 {
namespace {

// Yields INVALID_FILE_ATTRIBUTES on failure, which FileExists and DirectoryExists both read as
// absent.
DWORD Attributes(std::string_view path) { return GetFileAttributesW(WidePathOfCp1251(path).c_str()); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::wstring WidePathOfCp1251(std::string_view path) {
  // A failed conversion yields an empty wide string, so the Win32 call then gets an empty path.
  return Utf8ToUtf16(Cp1251ToUtf8(path)).value_or(std::wstring());  // the conversion's UTF-8 is always valid
}

bool Win32WideFileSystem::FileExists(std::string_view path) {
  DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool Win32WideFileSystem::DirectoryExists(std::string_view path) {
  // Turns off the system's critical-error dialog for this probe, so a drive without media answers
  // as missing instead of prompting; the previous mode is restored right after.
  UINT previous_mode = SetErrorMode(SEM_FAILCRITICALERRORS);
  DWORD attributes = Attributes(path);
  SetErrorMode(previous_mode);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::uint64_t Win32WideFileSystem::FileSize(std::string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  // A failed query returns 0, the same answer as for an empty file.
  if (!GetFileAttributesExW(WidePathOfCp1251(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  // Joins the two 32-bit halves: high 1 and low 5 give 4294967301.
  return static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

Stream Win32WideFileSystem::OpenForReading(std::string_view path) {
  return ReadOnlyFileStream(CreateFileW(WidePathOfCp1251(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool Win32WideFileSystem::CreateAndWrite(std::string_view path, ByteSpan content) {
  FileHandle file(CreateFileW(WidePathOfCp1251(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  std::size_t done = 0;
  while (done < content.size()) {
    // Each WriteFile gets at most 1 GiB (1 << 30), so the count fits a DWORD; 3.5 GiB goes out as
    // 1, 1, 1 and 0.5 GiB.
    DWORD chunk = static_cast<DWORD>(content.size() - done > (1u << 30) ? (1u << 30) : content.size() - done);
    DWORD written = 0;
    // A write that reports zero bytes counts as failure, so the loop cannot spin without progress;
    // empty content skips the loop and is only flushed.
    if (!WriteFile(file.get(), content.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return FlushFileBuffers(file.get()) != 0;
}

bool Win32WideFileSystem::FlushFiles(std::span<const std::string>) { return true; }

bool Win32WideFileSystem::MoveWithoutReplacing(std::string_view from, std::string_view to) {
  return MoveFileW(WidePathOfCp1251(from).c_str(), WidePathOfCp1251(to).c_str()) != 0;
}

bool Win32WideFileSystem::MoveReplacing(std::string_view from, std::string_view to) {
  return MoveFileExW(WidePathOfCp1251(from).c_str(), WidePathOfCp1251(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool Win32WideFileSystem::DeleteOwnFile(std::string_view path) {
  return DeleteFileW(WidePathOfCp1251(path).c_str()) != 0;
}

bool Win32WideFileSystem::CreateDirectoryWithParents(std::string_view path) {
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  // Trailing separators have already been stripped, so "C:\" arrives here as "C:" and a path made
  // only of separators arrives empty.
  if (path.empty() || path.back() == ':') return true;  // a drive root always exists
  if (DirectoryExists(path)) return true;
  std::string_view parent = DirectoryPart(path);
  // Parents are created first, recursing until an existing directory or a drive root ends the
  // chain.
  if (!parent.empty() && !CreateDirectoryWithParents(parent)) return false;
  // A failed create still counts as success if the directory exists afterwards, for example when
  // another process made it in between.
  return CreateDirectoryW(WidePathOfCp1251(path).c_str(), nullptr) != 0 || DirectoryExists(path);
}

std::vector<DirectoryEntry> Win32WideFileSystem::ListDirectory(std::string_view directory) {
  std::vector<DirectoryEntry> entries;
  std::string mask(directory);
  // Adds a backslash unless one already ends the path; an empty directory gives the mask "*",
  // which searches the current directory.
  if (!mask.empty() && !IsSeparator(mask.back())) mask += '\\';
  mask += '*';
  WIN32_FIND_DATAW found;
  FindHandle find(FindFirstFileW(WidePathOfCp1251(mask).c_str(), &found));
  // A failed search returns an empty list, which cannot be told apart from an empty directory.
  if (!find) return entries;
  do {
    std::wstring_view wide_name(found.cFileName);
    if (wide_name == L"." || wide_name == L"..") continue;
    std::optional<std::string> name = Utf8ToCp1251(Utf16ToUtf8(wide_name));
    if (!name) continue;
    DirectoryEntry entry;
    entry.name = std::move(*name);
    entry.is_directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.size = static_cast<std::uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
    // The raw 64-bit FILETIME value, counted in 100-nanosecond intervals since 1601.
    entry.creation_time =
        static_cast<std::uint64_t>(found.ftCreationTime.dwHighDateTime) << 32 | found.ftCreationTime.dwLowDateTime;
    entries.push_back(std::move(entry));
  } while (FindNextFileW(find.get(), &found));
  return entries;
}

}  // namespace ztrx::win32

/*
 * Implements the file system over the wide Windows API. Every byte path goes through WidePath,
 * which converts the part matching the installer's own path or folder from UTF-8 and the rest from
 * the names' code page; LongPathForm then adds the prefix when the path is too long for the plain
 * form. Streams come from the file-stream factories, so they share those factories' handle
 * ownership and flushing. Directory creation works on the UTF-16 path, and listing converts names
 * back to bytes, dropping those that do not convert back exactly.
 */
#include "platform/win32/win32_file_system.h"

#include <windows.h>

#include "platform/win32/file_stream.h"
#include "platform/win32/handle.h"
#include "platform/win32/utf16.h"

namespace ztrx::win32 {
namespace {

// CreateDirectoryW's limit, the lowest of the plain-form limits (MAX_PATH less an 8.3 name).
constexpr std::size_t kLongestPlainPath = MAX_PATH - 12;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool StartsWith(std::wstring_view text, std::wstring_view prefix) { return text.substr(0, prefix.size()) == prefix; }

DWORD Attributes(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

bool IsDirectory(const std::wstring& path) {
  // SEM_FAILCRITICALERRORS keeps a drive without a disk from showing a dialog, and the previous
  // mode is put back right after the one query.
  UINT previous_mode = SetErrorMode(SEM_FAILCRITICALERRORS);
  DWORD attributes = Attributes(path);
  SetErrorMode(previous_mode);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::wstring LongPathForm(std::wstring path) {
  if (path.size() < kLongestPlainPath || StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\")) return path;
  DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full(length, L'\0');
  length = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  // The first call counted the terminating zero, so a result that fits is less than full.size();
  // anything else, or a failure, keeps the original path.
  if (length == 0 || length >= full.size()) return path;
  full.resize(length);
  if (StartsWith(full, L"\\\\?\\")) return full;
  // "\\server\share\..." becomes "\\?\UNC\server\share\...", "C:\..." becomes "\\?\C:\...".
  if (StartsWith(full, L"\\\\")) full.replace(0, 1, L"\\\\?\\UNC");
  else full.insert(0, L"\\\\?\\");
  return full;
}

Win32FileSystem::Win32FileSystem(unsigned names_code_page, std::string own_path)
    : names_code_page_(names_code_page),
      own_path_(std::move(own_path)),
      own_folder_size_(DirectoryPart(own_path_).size()) {}

std::wstring Win32FileSystem::WidePath(std::string_view path) const {
  std::size_t own = 0;  // the leading bytes of `path` that are UTF-8
  if (!own_path_.empty() && path == own_path_) {
    own = path.size();
  } else if (own_folder_size_ != 0 && path.substr(0, own_folder_size_) == own_path_.substr(0, own_folder_size_)) {
    own = own_folder_size_;
  }
  std::wstring wide;
  AppendWide(wide, path.substr(0, own), CP_UTF8);
  AppendWide(wide, path.substr(own), names_code_page_);
  return LongPathForm(std::move(wide));
}

bool Win32FileSystem::FileExists(std::string_view path) {
  DWORD attributes = Attributes(WidePath(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool Win32FileSystem::DirectoryExists(std::string_view path) { return IsDirectory(WidePath(path)); }

std::uint64_t Win32FileSystem::FileSize(std::string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  // The two 32-bit halves join into the 64-bit size; a failed query gives 0.
  return static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

Stream Win32FileSystem::OpenForReading(std::string_view path) {
  return ReadOnlyFileStream(CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool Win32FileSystem::CreateAndWrite(std::string_view path, ByteSpan content) {
  FileHandle file(CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  std::size_t done = 0;
  while (done < content.size()) {
    // Each WriteFile takes at most 1 GiB, which fits a DWORD: a 3 GiB content goes in three full
    // calls.
    DWORD chunk = static_cast<DWORD>(content.size() - done > (1u << 30) ? (1u << 30) : content.size() - done);
    DWORD written = 0;
    // A write that takes no bytes ends in failure rather than looping forever, and the FileHandle
    // closes the file on every return.
    if (!WriteFile(file.get(), content.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return FlushFileBuffers(file.get()) != 0;
}

Stream Win32FileSystem::CreateForWriting(std::string_view path) {
  return WritableFileStream(CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool Win32FileSystem::MoveWithoutReplacing(std::string_view from, std::string_view to) {
  return MoveFileW(WidePath(from).c_str(), WidePath(to).c_str()) != 0;
}

bool Win32FileSystem::MoveReplacing(std::string_view from, std::string_view to) {
  return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool Win32FileSystem::FlushFiles(std::span<const std::string>) { return true; }

bool Win32FileSystem::NewFilesMayWait() const { return false; }

bool Win32FileSystem::DeleteOwnFile(std::string_view path) { return DeleteFileW(WidePath(path).c_str()) != 0; }

bool Win32FileSystem::CreateDirectoryWithParents(std::string_view path) {
  // The parents are found in the UTF-16 path: its own folder's bytes mean nothing in the names' code page.
  std::wstring wide = WidePath(path);
  while (!wide.empty() && IsSeparator(wide.back())) wide.pop_back();
  // With trailing separators gone, a bare drive such as C: or a folder that already exists needs
  // nothing.
  if (wide.empty() || wide.back() == L':' || IsDirectory(wide)) return true;
  // Every folder from the top down; those that exist, and roots, refuse quietly.
  for (std::size_t end = 1; end <= wide.size(); ++end) {
    // Each prefix ending before a separator, and then the whole path, is tried: for C:\a\b that is
    // C:, C:\a and C:\a\b.
    if (end < wide.size() && !IsSeparator(wide[end])) continue;
    const wchar_t kept = wide[end];  // at the end, the terminating zero
    // The prefix is cut off in place by a zero, and the saved character goes back after the call.
    wide[end] = L'\0';
    CreateDirectoryW(wide.c_str(), nullptr);
    wide[end] = kept;
  }
  // Each CreateDirectoryW result was ignored, so success is judged only by whether the final
  // folder exists.
  return IsDirectory(wide);
}

std::vector<DirectoryEntry> Win32FileSystem::ListDirectory(std::string_view directory) {
  std::vector<DirectoryEntry> entries;
  // Two characters more than the folder's path: still within the plain form's limit when that is.
  std::wstring mask = WidePath(directory);
  // No separator is doubled when the folder's path already ends in one.
  mask.append(!mask.empty() && !IsSeparator(mask.back()) ? L"\\*" : L"*");
  WIN32_FIND_DATAW found;
  FindHandle find(FindFirstFileW(mask.c_str(), &found));
  if (!find) return entries;
  do {
    std::wstring_view wide_name(found.cFileName);
    if (wide_name == L"." || wide_name == L"..") continue;
    // BytesOf rejects best-fit conversions, so a name never reaches the caller as bytes that mean
    // a different name.
    std::optional<std::string> name = BytesOf(wide_name, names_code_page_);
    if (!name) continue;
    DirectoryEntry entry;
    entry.name = std::move(*name);
    entry.is_directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.size = static_cast<std::uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
    // The creation time is the FILETIME's two halves joined into one 64-bit value.
    entry.creation_time =
        static_cast<std::uint64_t>(found.ftCreationTime.dwHighDateTime) << 32 | found.ftCreationTime.dwLowDateTime;
    entries.push_back(std::move(entry));
  } while (FindNextFileW(find.get(), &found));
  return entries;
}

}  // namespace ztrx::win32

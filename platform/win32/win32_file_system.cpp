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
  UINT previous_mode = SetErrorMode(SEM_FAILCRITICALERRORS);
  DWORD attributes = Attributes(path);
  SetErrorMode(previous_mode);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// `path` without its last component (and the separators before it); empty at a root.
std::wstring_view ParentOf(std::wstring_view path) {
  std::size_t end = path.size();
  while (end > 0 && !IsSeparator(path[end - 1]) && path[end - 1] != L':') --end;
  if (end > 0 && path[end - 1] == L':') return {};
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  return path.substr(0, end);
}

// Creates `path` (plain form, no trailing separator) with its parents.
bool CreateWithParents(const std::wstring& path) {
  if (path.empty() || path.back() == L':' || IsDirectory(LongPathForm(path))) return true;
  std::wstring_view parent = ParentOf(path);
  if (!parent.empty() && !CreateWithParents(std::wstring(parent))) return false;
  std::wstring long_form = LongPathForm(path);
  return CreateDirectoryW(long_form.c_str(), nullptr) != 0 || IsDirectory(long_form);
}

}  // namespace

std::wstring LongPathForm(std::wstring path) {
  if (path.size() < kLongestPlainPath || StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\")) return path;
  DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  length = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  if (length == 0 || length >= full.size()) return path;
  full.resize(length);
  if (StartsWith(full, L"\\\\?\\")) return full;
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

Win32FileSystem::Win32FileSystem(unsigned names_code_page, std::string own_path)
    : names_code_page_(names_code_page),
      own_path_(std::move(own_path)),
      own_folder_size_(DirectoryPart(own_path_).size()) {}

std::wstring Win32FileSystem::WidePath(std::string_view path) const {
  std::wstring wide;
  if (!own_path_.empty() && path == own_path_) {
    wide = WideOf(path, CP_UTF8);
  } else if (own_folder_size_ != 0 && path.substr(0, own_folder_size_) == own_path_.substr(0, own_folder_size_)) {
    wide = WideOf(path.substr(0, own_folder_size_), CP_UTF8) + WideOf(path.substr(own_folder_size_), names_code_page_);
  } else {
    wide = WideOf(path, names_code_page_);
  }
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
    DWORD chunk = static_cast<DWORD>(content.size() - done > (1u << 30) ? (1u << 30) : content.size() - done);
    DWORD written = 0;
    if (!WriteFile(file.get(), content.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return FlushFileBuffers(file.get()) != 0;
}

bool Win32FileSystem::MoveWithoutReplacing(std::string_view from, std::string_view to) {
  return MoveFileW(WidePath(from).c_str(), WidePath(to).c_str()) != 0;
}

bool Win32FileSystem::MoveReplacing(std::string_view from, std::string_view to) {
  return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool Win32FileSystem::FlushFiles(std::span<const std::string>) { return true; }

bool Win32FileSystem::DeleteOwnFile(std::string_view path) { return DeleteFileW(WidePath(path).c_str()) != 0; }

bool Win32FileSystem::CreateDirectoryWithParents(std::string_view path) {
  // The parents are found in the UTF-16 path: its own folder's bytes mean nothing in the names' code page.
  std::wstring wide = WidePath(path);
  while (!wide.empty() && IsSeparator(wide.back())) wide.pop_back();
  return CreateWithParents(wide);
}

std::vector<DirectoryEntry> Win32FileSystem::ListDirectory(std::string_view directory) {
  std::vector<DirectoryEntry> entries;
  std::wstring mask = WidePath(directory);
  if (!mask.empty() && !IsSeparator(mask.back())) mask += L'\\';
  mask += L'*';
  WIN32_FIND_DATAW found;
  FindHandle find(FindFirstFileW(LongPathForm(mask).c_str(), &found));
  if (!find) return entries;
  do {
    std::wstring_view wide_name(found.cFileName);
    if (wide_name == L"." || wide_name == L"..") continue;
    std::optional<std::string> name = BytesOf(wide_name, names_code_page_);
    if (!name) continue;
    DirectoryEntry entry;
    entry.name = std::move(*name);
    entry.is_directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.size = static_cast<std::uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
    entry.creation_time =
        static_cast<std::uint64_t>(found.ftCreationTime.dwHighDateTime) << 32 | found.ftCreationTime.dwLowDateTime;
    entries.push_back(std::move(entry));
  } while (FindNextFileW(find.get(), &found));
  return entries;
}

}  // namespace ztrx::win32

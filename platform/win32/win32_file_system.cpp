#include "platform/win32/win32_file_system.h"

#include <windows.h>

#include <string>

#include "platform/names.h"
#include "platform/win32/file_stream.h"
#include "platform/win32/handle.h"

namespace ztrx::win32 {
namespace {

DWORD Attributes(std::string_view path) {
  std::string terminated(path);
  return GetFileAttributesA(terminated.c_str());
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool Win32FileSystem::FileExists(std::string_view path) {
  DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool Win32FileSystem::DirectoryExists(std::string_view path) {
  UINT previous_mode = SetErrorMode(SEM_FAILCRITICALERRORS);
  DWORD attributes = Attributes(path);
  SetErrorMode(previous_mode);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::uint64_t Win32FileSystem::FileSize(std::string_view path) {
  std::string terminated(path);
  WIN32_FIND_DATAA found;
  FindHandle find(FindFirstFileA(terminated.c_str(), &found));
  if (!find) return 0;
  return static_cast<std::uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
}

Stream Win32FileSystem::OpenForReading(std::string_view path) { return OpenReadOnlyFileStream(path); }

bool Win32FileSystem::CreateAndWrite(std::string_view path, ByteSpan content) {
  std::string terminated(path);
  FileHandle file(CreateFileA(terminated.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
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
  std::string source(from), target(to);
  return MoveFileA(source.c_str(), target.c_str()) != 0;
}

bool Win32FileSystem::MoveReplacing(std::string_view from, std::string_view to) {
  std::string source(from), target(to);
  return MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool Win32FileSystem::FlushFiles(std::span<const std::string>) { return true; }

bool Win32FileSystem::DeleteOwnFile(std::string_view path) {
  std::string terminated(path);
  return DeleteFileA(terminated.c_str()) != 0;
}

bool Win32FileSystem::CreateDirectoryWithParents(std::string_view path) {
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  if (path.empty() || path.back() == ':') return true;  // a drive root always exists
  if (DirectoryExists(path)) return true;
  std::string_view parent = DirectoryPart(path);
  if (!parent.empty() && !CreateDirectoryWithParents(parent)) return false;
  std::string terminated(path);
  return CreateDirectoryA(terminated.c_str(), nullptr) != 0 || DirectoryExists(path);
}

std::vector<DirectoryEntry> Win32FileSystem::ListDirectory(std::string_view directory) {
  std::vector<DirectoryEntry> entries;
  std::string mask(directory);
  if (!mask.empty() && !IsSeparator(mask.back())) mask += '\\';
  mask += '*';
  WIN32_FIND_DATAA found;
  FindHandle find(FindFirstFileA(mask.c_str(), &found));
  if (!find) return entries;
  do {
    std::string_view name(found.cFileName);
    if (name == "." || name == "..") continue;
    DirectoryEntry entry;
    entry.name = std::string(name);
    entry.is_directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.size = static_cast<std::uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
    entry.creation_time =
        static_cast<std::uint64_t>(found.ftCreationTime.dwHighDateTime) << 32 | found.ftCreationTime.dwLowDateTime;
    entries.push_back(std::move(entry));
  } while (FindNextFileA(find.get(), &found));
  return entries;
}

}  // namespace ztrx::win32

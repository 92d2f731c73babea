#pragma once
// The installer's file operations on a real Windows file system through the
// wide (UTF-16) API, for the release tool: paths are code page 1251 as the
// installer knows them and reach Windows converted exactly, whatever the
// machine's ANSI code page. Windows applies its own name rules.

#include "platform/file_system.h"

namespace ztrx::win32 {

class Win32WideFileSystem final : public FileSystem {
 public:
  bool FileExists(std::string_view path) override;
  bool DirectoryExists(std::string_view path) override;
  std::uint64_t FileSize(std::string_view path) override;
  Stream OpenForReading(std::string_view path) override;
  // Flushes the file (FlushFileBuffers) before closing it, so that a power cut
  // after its move cannot leave it empty or partial.
  bool CreateAndWrite(std::string_view path, ByteSpan content) override;
  bool MoveWithoutReplacing(std::string_view from, std::string_view to) override;
  bool MoveReplacing(std::string_view from, std::string_view to) override;
  // Nothing left to do: CreateAndWrite has flushed.
  bool FlushFiles(std::span<const std::string> paths) override;
  bool DeleteOwnFile(std::string_view path) override;
  bool CreateDirectoryWithParents(std::string_view path) override;
  // Names that code page 1251 cannot write are left out: no installer path reaches them.
  std::vector<DirectoryEntry> ListDirectory(std::string_view directory) override;
};

// A code page 1251 path as UTF-16.
std::wstring WidePathOfCp1251(std::string_view path);

}  // namespace ztrx::win32

#pragma once
// The installer's file operations on a real Windows file system (ANSI calls,
// code page 1251 names).

#include "platform/file_system.h"

namespace ztrx::win32 {

class Win32FileSystem final : public FileSystem {
 public:
  bool FileExists(std::string_view path) override;
  // Critical-error dialogs (a drive without a disk) are suppressed during the test.
  bool DirectoryExists(std::string_view path) override;
  std::uint64_t FileSize(std::string_view path) override;
  Stream OpenForReading(std::string_view path) override;
  // Flushes the file (FlushFileBuffers) before closing it: everything the
  // installer writes is flushed before its move anyway, and the handle is at hand.
  bool CreateAndWrite(std::string_view path, ByteSpan content) override;
  // MoveFileA: fails when `to` exists.
  bool MoveWithoutReplacing(std::string_view from, std::string_view to) override;
  // MoveFileExA with MOVEFILE_REPLACE_EXISTING.
  bool MoveReplacing(std::string_view from, std::string_view to) override;
  // Nothing left to do: CreateAndWrite has flushed.
  bool FlushFiles(std::span<const std::string> paths) override;
  bool DeleteOwnFile(std::string_view path) override;
  bool CreateDirectoryWithParents(std::string_view path) override;
  std::vector<DirectoryEntry> ListDirectory(std::string_view directory) override;
};

}  // namespace ztrx::win32

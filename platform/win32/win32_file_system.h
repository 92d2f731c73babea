#pragma once
// The installer's file operations on a real Windows file system, through the
// wide (UTF-16) API, for the installer and the release tool alike. Names are
// byte strings of one code page, the parameter: the ANSI code page for the
// installer (so each name means what Windows' ANSI functions make of it), code
// page 1251 for the release tool. The installer's own path is carried as the
// UTF-8 of what Windows gave, so that any folder works. Absolute paths too
// long for the plain form get the "\\?\" prefix. Windows applies its own name
// rules.

#include <string>

#include "platform/file_system.h"

namespace ztrx::win32 {

class Win32FileSystem final : public FileSystem {
 public:
  // Names in `names_code_page` (CP_ACP: the ANSI code page). `own_path`: the
  // installer's own file path in UTF-8, or empty; a path that is `own_path`,
  // or begins with its folder, takes that part as UTF-8 and only the rest in
  // the names' code page.
  explicit Win32FileSystem(unsigned names_code_page, std::string own_path = {});

  bool FileExists(std::string_view path) override;
  // Critical-error dialogs (a drive without a disk) are suppressed during the test.
  bool DirectoryExists(std::string_view path) override;
  std::uint64_t FileSize(std::string_view path) override;
  Stream OpenForReading(std::string_view path) override;
  // Flushes the file (FlushFileBuffers) before closing it, so that a power cut
  // after its move cannot leave it empty or partial.
  bool CreateAndWrite(std::string_view path, ByteSpan content) override;
  // The same sharing as CreateAndWrite; Finish flushes (FlushFileBuffers) as it does.
  Stream CreateForWriting(std::string_view path) override;
  // MoveFileW: fails when `to` exists.
  bool MoveWithoutReplacing(std::string_view from, std::string_view to) override;
  // MoveFileExW with MOVEFILE_REPLACE_EXISTING.
  bool MoveReplacing(std::string_view from, std::string_view to) override;
  // Nothing left to do: CreateAndWrite, and Finish of a written stream, have flushed.
  bool FlushFiles(std::span<const std::string> paths) override;
  // Each file is flushed as it is written: nothing gains from waiting.
  bool NewFilesMayWait() const override;
  bool DeleteOwnFile(std::string_view path) override;
  bool CreateDirectoryWithParents(std::string_view path) override;
  // Names that the names' code page cannot write exactly are left out: an
  // ANSI function could not have reached them either.
  std::vector<DirectoryEntry> ListDirectory(std::string_view directory) override;

  // The UTF-16 path Windows is given for `path`.
  std::wstring WidePath(std::string_view path) const;

 private:
  unsigned names_code_page_;
  std::string own_path_;
  std::size_t own_folder_size_;  // the length of own_path_'s directory part
};

// `path` in the form the wide API takes beyond MAX_PATH: a full path with the
// "\\?\" (or "\\?\UNC\") prefix once it is too long for the plain form,
// normalised first as Windows normalises plain paths; shorter paths unchanged.
std::wstring LongPathForm(std::wstring path);

}  // namespace ztrx::win32

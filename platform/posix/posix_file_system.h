#pragma once
// The installer's file operations over a POSIX directory tree, treating names
// as Windows does so that a headless run predicts a run on Windows:
//  - paths are Windows paths in code page 1251; '\' (and '/') separate folders;
//    the host path "/srv/app" is the Windows path "\srv\app" (see
//    WindowsPathOfHostDirectory);
//  - names are stored on disk as UTF-8;
//  - a component that exists on disk under exactly its name is taken as it is;
//    any other is looked up ignoring letter case (code page 1251 rules; when
//    several names differ only in case, the lowest in byte order wins), after
//    Windows's trimming of trailing dots and spaces;
//  - a name Windows cannot create (control characters, < > : " | ? *, device
//    names such as NUL or com1.txt) is never found and cannot be created;
//  - listings leave out names that cannot be written in code page 1251 or that
//    Windows could not create, since no Windows name can reach them.
// Files are not locked against writers while read: POSIX has no sharing modes.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace ztrx {

class HostNameCache;

class PosixFileSystem : public FileSystem {
 public:
  static constexpr std::size_t kFlushFileByFileLimit = 8;

  PosixFileSystem();
  bool FileExists(std::string_view path) override;
  bool DirectoryExists(std::string_view path) override;
  std::uint64_t FileSize(std::string_view path) override;
  Stream OpenForReading(std::string_view path) override;
  bool CreateAndWrite(std::string_view path, ByteSpan content) override;
  // Flushes nothing: FlushFiles does, for many files at once.
  Stream CreateForWriting(std::string_view path) override;
  bool MoveWithoutReplacing(std::string_view from, std::string_view to) override;
  bool MoveReplacing(std::string_view from, std::string_view to) override;
  // Up to kFlushFileByFileLimit files: fsync of each file and of each folder
  // that holds one (false when one is missing). More: one syncfs per file
  // system holding their folders (false when a folder is missing); a file gone
  // meanwhile fails its own later move instead.
  bool FlushFiles(std::span<const std::string> paths) override;
  bool DeleteOwnFile(std::string_view path) override;
  bool CreateDirectoryWithParents(std::string_view path) override;
  std::vector<DirectoryEntry> ListDirectory(std::string_view directory) override;

  // The host path (UTF-8) that a Windows path leads to, whether or not it
  // exists; nullopt when a missing component is not a name Windows can create.
  std::optional<std::string> HostPath(std::string_view path);

 private:
  void RecordMove(const std::string& from_host, const std::string& to_host);

  // The names of the folders looked up so far (copies share it): a name that
  // is not there is looked up without a pass over its folder.
  std::shared_ptr<HostNameCache> names_;
};

// The Windows path (code page 1251, ending with a backslash) of an existing
// host directory: its absolute path with '/' turned into '\'. nullopt when the
// directory does not exist, or its path holds a backslash or a character code
// page 1251 cannot write.
std::optional<std::string> WindowsPathOfHostDirectory(std::string_view host_directory);

// A read-only stream over a host file given by its host path (UTF-8), or "no
// stream" when it cannot be opened or is a directory.
Stream OpenHostFileForReading(const std::string& host_path);

}  // namespace ztrx

#pragma once
// The file operations the installer needs, behind one interface so that the
// same install run works on Windows, on a POSIX directory (headless runs) and
// on an in-memory tree (tests, fuzzing).
//
// Paths are Windows paths in code page 1251: a backslash separates folders,
// and letter case is ignored when an existing file or folder is looked up.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_buffer.h"
#include "platform/stream.h"

namespace ztrx {

struct DirectoryEntry {
  std::string name;  // bare name as stored on disk
  bool is_directory = false;
  std::uint64_t size = 0;
  std::uint64_t creation_time = 0;  // any monotonic unit; only compared
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // True when `path` exists and is not a directory.
  virtual bool FileExists(std::string_view path) = 0;
  // True when `path` exists and is a directory (critical-error dialogs suppressed).
  virtual bool DirectoryExists(std::string_view path) = 0;
  // Size of the file, 0 when it cannot be found.
  virtual std::uint64_t FileSize(std::string_view path) = 0;

  // Opens an existing file for reading while others may read but not write it.
  // Gives "no stream" (is_open() false) when it cannot be opened.
  virtual Stream OpenForReading(std::string_view path) = 0;

  // Creates `path` (replacing any file there) while others may read it, and
  // writes `content` whole. True only when the file was created and every byte
  // was written; a file created but not written in full stays in place.
  virtual bool CreateAndWrite(std::string_view path, ByteSpan content) = 0;

  // Creates `path` (replacing any file there) for writing in order while
  // others may read it: bytes go on at the end with Write, and Finish ends
  // the file, saying whether every byte reached it (where CreateAndWrite
  // flushes, Finish flushes too). A full disk shows as a write that takes
  // fewer bytes than given, or fails. "No stream" when the file cannot be
  // created. A file abandoned (closed without Finish) stays as far as written.
  virtual Stream CreateForWriting(std::string_view path) = 0;

  // Moves a file to a name that must not exist yet; false when it fails.
  virtual bool MoveWithoutReplacing(std::string_view from, std::string_view to) = 0;
  // Moves a file over an existing file of the target name; false when it fails.
  virtual bool MoveReplacing(std::string_view from, std::string_view to) = 0;
  // Makes the written bytes of these files, and their folders' entries, reach
  // the disk, so that a power cut after a later move cannot leave a moved file
  // empty or partial. True only when every flush succeeded.
  virtual bool FlushFiles(std::span<const std::string> paths) = 0;
  // Whether new files gain from waiting, under their temporary names, for one
  // FlushFiles of many before their moves (see PendingMoves): true where a
  // flush costs a disk commit per call. False where CreateAndWrite already
  // flushes each file (Windows): new files then move in at once.
  virtual bool NewFilesMayWait() const { return true; }
  // Deletes a file the installer itself created (temporary files only).
  virtual bool DeleteOwnFile(std::string_view path) = 0;

  // Creates `path` and every missing parent folder; false when it fails.
  virtual bool CreateDirectoryWithParents(std::string_view path) = 0;

  // Every entry of the folder `directory` (ending with a backslash or not),
  // files and folders alike, without "." and "..", in no particular order.
  // Empty when the folder cannot be read.
  virtual std::vector<DirectoryEntry> ListDirectory(std::string_view directory) = 0;

  // The entries of `directory` that IsNameOrOldCopy of `bare` (a bare name), in
  // no particular order; the same as filtering ListDirectory, which is what
  // this default does. An index of the folder may answer it faster.
  virtual std::vector<DirectoryEntry> ListNameAndOldCopies(std::string_view directory, std::string_view bare);
};

// Directory part of a path: everything up to and including the last ':', '\' or '/'.
std::string_view DirectoryPart(std::string_view path);
// Name part of a path: everything after the directory part.
std::string_view NamePart(std::string_view path);

}  // namespace ztrx

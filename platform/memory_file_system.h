#pragma once
// A file system held in memory that follows the Windows rules of the real one
// (backslash or slash between folders, case-free lookup, names Windows cannot
// create fail, and so do paths longer than Windows allows). Tests and fuzzing run whole installs on it without touching
// the disk.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace ztrx {

class MemoryFileSystem : public FileSystem {
 public:
  // `capacity` bounds the bytes of all files together: a write that would pass
  // it fails, as on a full disk (fuzzing keeps memory bounded this way).
  explicit MemoryFileSystem(std::uint64_t capacity = UINT64_MAX);
  ~MemoryFileSystem() override;

  bool FileExists(std::string_view path) override;
  bool DirectoryExists(std::string_view path) override;
  std::uint64_t FileSize(std::string_view path) override;
  Stream OpenForReading(std::string_view path) override;
  bool CreateAndWrite(std::string_view path, ByteSpan content) override;
  // Writes go on at the end of the file; one that would pass the capacity
  // takes what fits, then fails.
  Stream CreateForWriting(std::string_view path) override;
  bool MoveWithoutReplacing(std::string_view from, std::string_view to) override;
  bool MoveReplacing(std::string_view from, std::string_view to) override;
  // Marks the files' present content as on the disk (see CutPower).
  bool FlushFiles(std::span<const std::string> paths) override;
  bool DeleteOwnFile(std::string_view path) override;
  bool CreateDirectoryWithParents(std::string_view path) override;
  std::vector<DirectoryEntry> ListDirectory(std::string_view directory) override;

  // The content of a file, or nullopt when there is none (or memory is short).
  std::optional<ByteBuffer> ReadFile(std::string_view path);
  // Every file below `directory` with its path relative to it (names as
  // stored), in name order; for comparing whole trees in tests.
  std::vector<std::pair<std::string, std::string>> Snapshot(std::string_view directory);
  std::uint64_t used_bytes() const { return used_bytes_; }
  // Appends to the file at `path` (the writable stream's step): the bytes
  // taken, fewer when the capacity is reached, -1 when none could be.
  std::int32_t AppendToFile(std::string_view path, ByteSpan bytes);
  // Number of FlushFiles calls so far.
  std::uint64_t flush_calls() const { return flush_calls_; }

  // A power cut as a journaling disk suffers it: creations, moves and
  // deletions stay as done, in order, but every file written and not flushed
  // since loses its content (it is left empty).
  void CutPower();

 private:
  struct Node;
  struct Location;
  Location Locate(std::string_view path);
  bool Move(std::string_view from, std::string_view to, bool replace);
  void SnapshotInto(const Node& node, const std::string& prefix, std::vector<std::pair<std::string, std::string>>& out);

  std::unique_ptr<Node> root_;
  std::uint64_t capacity_;
  std::uint64_t used_bytes_ = 0;
  std::uint64_t clock_ = 0;
  std::uint64_t flush_calls_ = 0;
};

}  // namespace ztrx

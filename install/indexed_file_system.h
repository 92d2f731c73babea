#pragma once
// The file system as the install run sees it: every call goes to the real file
// system, but the names of each folder the run looks for old versions or
// backups in are listed once and then kept current through the run's own
// writes, moves and deletions, so that an entry costs the same in a folder of
// ten files as in one of a hundred thousand. The answers are those a fresh
// listing would give; where the index could not be sure of that (a failed
// operation, a name the file system would store differently, names that
// differ only in letter case) it forgets the folder and lists it again when
// next asked. Changes made by other processes during the run are not seen.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/folder_names.h"
#include "platform/file_system.h"

namespace ztrx {

class IndexedFileSystem final : public FileSystem {
 public:
  // Works on `files`, which must outlive this object.
  explicit IndexedFileSystem(FileSystem& files) : files_(files) {}

  bool FileExists(std::string_view path) override;
  bool DirectoryExists(std::string_view path) override;
  std::uint64_t FileSize(std::string_view path) override { return files_.FileSize(path); }
  Stream OpenForReading(std::string_view path) override { return files_.OpenForReading(path); }
  bool CreateAndWrite(std::string_view path, ByteSpan content) override;
  // Recorded at once, with the size it reaches asked of the file system when it moves.
  Stream CreateForWriting(std::string_view path) override;
  bool MoveWithoutReplacing(std::string_view from, std::string_view to) override { return Move(from, to, false); }
  bool MoveReplacing(std::string_view from, std::string_view to) override { return Move(from, to, true); }
  // Changes no name: goes straight through.
  bool FlushFiles(std::span<const std::string> paths) override { return files_.FlushFiles(paths); }
  bool NewFilesMayWait() const override { return files_.NewFilesMayWait(); }
  bool DeleteOwnFile(std::string_view path) override;
  bool CreateDirectoryWithParents(std::string_view path) override;
  std::vector<DirectoryEntry> ListDirectory(std::string_view directory) override {
    return files_.ListDirectory(directory);
  }
  std::vector<DirectoryEntry> ListNameAndOldCopies(std::string_view directory, std::string_view bare) override;

 private:
  // The index of the folder of `path` and the bare name in it; folder null
  // when the folder is not indexed or the name is not one the index answers for.
  struct Place {
    FolderNames* folder = nullptr;
    std::string key;  // the folder's key, also when it is not indexed
    std::string_view bare;
  };
  Place Locate(std::string_view path);
  // The index of the folder with this key; nullptr when it is not indexed.
  FolderNames* Indexed(const std::string& key);
  // The index of the folder `directory` with this key, listing the folder when
  // it has none; nullptr when the folder cannot be listed.
  FolderNames* IndexOf(const std::string& key, std::string_view directory);
  // The index of the folder with this key, a new empty one when it had none.
  FolderNames& StartIndex(const std::string& key);
  void Forget(const std::string& key);
  // The one entry named `bare` in `folder`, nullopt when there is none or several.
  static std::optional<FolderNames::Slot> OnlyEntry(const FolderNames& folder, std::string_view bare);
  bool Move(std::string_view from, std::string_view to, bool replace);
  // Records that `path` is now a file of `size` bytes after a successful write or move.
  void RecordFile(std::string_view path, std::uint64_t size, bool may_replace);

  // Files written through streams and not yet moved or deleted (their keys):
  // the sizes the index has of them are those they were created with.
  static std::string GrowingKey(std::string_view path);
  // True when `path` was one of them; it no longer is.
  bool ForgetGrowing(std::string_view path);
  std::vector<std::string> growing_;

  FileSystem& files_;
  struct Folder {
    std::string key;                      // FolderKey
    std::unique_ptr<FolderNames> names;  // null while not indexed
  };
  Folder* FindFolder(const std::string& key);
  std::vector<Folder> folders_;
  HashChains folders_by_key_;  // positions in folders_
};

}  // namespace ztrx

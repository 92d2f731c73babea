#include "install/indexed_file_system.h"

#include "install/install_run.h"
#include "install/replace_file.h"
#include "platform/cp1251.h"
#include "platform/names.h"
#include "platform/windows_names.h"

namespace ztrx {
namespace {

// One key for every spelling of a folder path: its components as Windows
// stores them, lower-cased, each followed by a backslash.
std::string FolderKey(std::string_view folder) {
  std::string key;
  ForEachWindowsPathComponent(folder, [&](std::string_view component) {
    key.append(LowerCp1251(TrimmedWindowsName(component)));
    key += '\\';
  });
  return key;
}

// True when the file system stores `bare` exactly as written and finds it by
// no other name, so that the index can stand for it. Windows also finds a
// file by its short 8.3 alias, which has a '~' and which no listing shows; the
// run's own temporary names have the shape of no alias.
bool IsPlainName(std::string_view bare) {
  return IsCreatableWindowsName(bare) && TrimmedWindowsName(bare).size() == bare.size() &&
         (bare.find('~') == std::string_view::npos || IsTemporaryName(bare));
}

}  // namespace

IndexedFileSystem::Folder* IndexedFileSystem::FindFolder(const std::string& key) {
  Folder* found = nullptr;
  folders_by_key_.ForEach(HashNameIgnoringCase(key), [&](std::uint32_t at) {
    if (folders_[at].key == key) found = &folders_[at];
  });
  return found;
}

FolderNames* IndexedFileSystem::Indexed(const std::string& key) {
  Folder* folder = FindFolder(key);
  return folder ? folder->names.get() : nullptr;
}

FolderNames& IndexedFileSystem::StartIndex(const std::string& key) {
  Folder* folder = FindFolder(key);
  if (folder == nullptr) {
    folders_by_key_.Insert(HashNameIgnoringCase(key), static_cast<std::uint32_t>(folders_.size()));
    folders_.push_back({key, nullptr});
    folder = &folders_.back();
  }
  folder->names = std::make_unique<FolderNames>();
  return *folder->names;
}

void IndexedFileSystem::Forget(const std::string& key) {
  if (Folder* folder = FindFolder(key)) folder->names.reset();
}

IndexedFileSystem::Place IndexedFileSystem::Locate(std::string_view path) {
  Place place;
  place.key = FolderKey(DirectoryPart(path));
  place.bare = NamePart(path);
  // A path past the plain Windows limit is left to the file system, whose rules
  // differ there (the wide calls reach it, the in-memory stand-in refuses it).
  if (!IsPlainName(place.bare) || path.size() > kMaxWindowsPathLength) return place;
  place.folder = Indexed(place.key);
  return place;
}

std::optional<FolderNames::Slot> IndexedFileSystem::OnlyEntry(const FolderNames& folder, std::string_view bare) {
  std::vector<FolderNames::Slot> slots = folder.Named(bare);
  if (slots.size() != 1) return std::nullopt;
  return slots.front();
}

bool IndexedFileSystem::FileExists(std::string_view path) {
  Place place = Locate(path);
  // The run asks of each file it writes whether it exists: its folder is listed
  // once rather than each name looked up (under Wine a missing name costs a
  // pass over its folder).
  if (place.folder == nullptr && IsPlainName(place.bare) && path.size() <= kMaxWindowsPathLength) {
    place.folder = IndexOf(place.key, DirectoryPart(path));
  }
  if (place.folder == nullptr) return files_.FileExists(path);
  std::vector<FolderNames::Slot> named = place.folder->Named(place.bare);
  if (named.size() > 1) return files_.FileExists(path);
  return named.size() == 1 && !place.folder->at(named.front()).is_directory;
}

bool IndexedFileSystem::DirectoryExists(std::string_view path) {
  Place place = Locate(path);
  if (place.folder == nullptr) return files_.DirectoryExists(path);
  std::vector<FolderNames::Slot> named = place.folder->Named(place.bare);
  if (named.size() > 1) return files_.DirectoryExists(path);
  return named.size() == 1 && place.folder->at(named.front()).is_directory;
}

void IndexedFileSystem::RecordFile(std::string_view path, std::uint64_t size, bool may_replace) {
  Place place = Locate(path);
  if (place.folder == nullptr) {
    Forget(place.key);
    return;
  }
  std::vector<FolderNames::Slot> named = place.folder->Named(place.bare);
  if (named.empty()) {
    place.folder->Add({std::string(place.bare), false, size, 0});
    return;
  }
  // Replacing an entry spelled otherwise may or may not keep its spelling, depending on the file system.
  DirectoryEntry& existing = place.folder->at(named.front());
  if (!may_replace || named.size() > 1 || existing.is_directory || existing.name != place.bare) {
    Forget(place.key);
    return;
  }
  existing.size = size;
}

bool IndexedFileSystem::CreateAndWrite(std::string_view path, ByteSpan content) {
  ForgetGrowing(path);
  const bool written = files_.CreateAndWrite(path, content);
  if (written) {
    RecordFile(path, content.size(), true);
  } else {
    Forget(FolderKey(DirectoryPart(path)));  // a file may be left in part
  }
  return written;
}

Stream IndexedFileSystem::CreateForWriting(std::string_view path) {
  Stream file = files_.CreateForWriting(path);
  if (!file.is_open()) {
    Forget(FolderKey(DirectoryPart(path)));  // a file may be left
    return file;
  }
  RecordFile(path, 0, true);
  ForgetGrowing(path);
  growing_.push_back(GrowingKey(path));
  return file;
}

std::string IndexedFileSystem::GrowingKey(std::string_view path) {
  return FolderKey(DirectoryPart(path)) + LowerCp1251(TrimmedWindowsName(NamePart(path)));
}

bool IndexedFileSystem::ForgetGrowing(std::string_view path) {
  if (growing_.empty()) return false;
  const std::string key = GrowingKey(path);
  for (std::size_t i = 0; i < growing_.size(); ++i) {
    if (growing_[i] == key) {
      growing_.erase(growing_.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

bool IndexedFileSystem::Move(std::string_view from, std::string_view to, bool replace) {
  Place source = Locate(from);
  std::optional<FolderNames::Slot> slot;
  if (source.folder != nullptr) slot = OnlyEntry(*source.folder, source.bare);
  // The size the moved file keeps, asked of the file system only when an index needs it.
  std::uint64_t size = 0;
  // A file written through a stream has grown since the index recorded it.
  if (ForgetGrowing(from)) {
    size = files_.FileSize(from);
  } else if (slot) {
    size = source.folder->at(*slot).size;
  } else if (Indexed(FolderKey(DirectoryPart(to))) != nullptr) {
    size = files_.FileSize(from);
  }
  const bool moved = replace ? files_.MoveReplacing(from, to) : files_.MoveWithoutReplacing(from, to);
  if (!moved) {
    Forget(source.key);
    Forget(FolderKey(DirectoryPart(to)));
    return false;
  }
  if (slot) {
    source.folder->Remove(*slot);
  } else {
    Forget(source.key);
  }
  RecordFile(to, size, replace);
  return true;
}

bool IndexedFileSystem::DeleteOwnFile(std::string_view path) {
  ForgetGrowing(path);
  Place place = Locate(path);
  const bool deleted = files_.DeleteOwnFile(path);
  std::optional<FolderNames::Slot> slot;
  if (place.folder != nullptr) slot = OnlyEntry(*place.folder, place.bare);
  if (deleted && slot) {
    place.folder->Remove(*slot);
  } else {
    Forget(place.key);
  }
  return deleted;
}

bool IndexedFileSystem::CreateDirectoryWithParents(std::string_view path) {
  // An indexed folder was listed, and the run removes no folder.
  if (Indexed(FolderKey(path)) != nullptr || files_.DirectoryExists(path)) return true;
  const bool created = files_.CreateDirectoryWithParents(path);
  // New folders appear in the folders above them: those are listed again when next asked.
  std::string key;
  ForEachWindowsPathComponent(path, [&](std::string_view component) {
    Forget(key);
    key.append(LowerCp1251(TrimmedWindowsName(component)));
    key += '\\';
  });
  Forget(key);
  return created;
}

FolderNames* IndexedFileSystem::IndexOf(const std::string& key, std::string_view directory) {
  if (FolderNames* folder = Indexed(key)) return folder;
  std::vector<DirectoryEntry> listing = files_.ListDirectory(directory);
  // A listing that failed looks empty: an empty folder is kept only when it is there.
  if (listing.empty() && !files_.DirectoryExists(directory)) return nullptr;
  FolderNames& folder = StartIndex(key);
  for (DirectoryEntry& entry : listing) folder.Add(std::move(entry));
  return &folder;
}

std::vector<DirectoryEntry> IndexedFileSystem::ListNameAndOldCopies(std::string_view directory, std::string_view bare) {
  if (!IsPlainName(bare)) return files_.ListNameAndOldCopies(directory, bare);
  FolderNames* folder = IndexOf(FolderKey(directory), directory);
  if (folder == nullptr) return {};
  std::vector<DirectoryEntry> found;
  for (FolderNames::Slot slot : folder->NameAndOldCopies(bare)) found.push_back(folder->at(slot));
  return found;
}

InstallRunResult RunInstall(std::string_view target_directory, Stream& package_file, FileSystem& files,
                            UserInterface& user, const InstallLimits& limits) {
  IndexedFileSystem indexed(files);
  return RunInstallWithFreshListings(target_directory, package_file, indexed, user, limits);
}

}  // namespace ztrx

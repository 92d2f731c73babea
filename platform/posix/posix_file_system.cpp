#include "platform/posix/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/cp1251.h"
#include "platform/windows_names.h"

namespace ztrx {
namespace {

// Owns one file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Close(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // True when the descriptor closed cleanly (a delayed write error shows up here).
  bool Close() {
    if (fd_ < 0) return true;
    int result = ::close(std::exchange(fd_, -1));
    return result == 0;
  }

 private:
  int fd_;
};

// Owns one open directory stream.
class DirectoryStream {
 public:
  explicit DirectoryStream(const std::string& host) : dir_(::opendir(host.c_str())) {}
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  ~DirectoryStream() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

std::optional<struct stat> StatOf(const std::string& host) {
  struct stat info {};
  if (::stat(host.c_str(), &info) != 0) return std::nullopt;
  return info;
}

std::string JoinHost(const std::string& folder, std::string_view name_utf8) {
  std::string joined = folder;
  joined += '/';
  joined.append(name_utf8);
  return joined;
}

// The directory's identity and last change, to tell whether a record of its names is still current.
struct FolderStamp {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t modified_ns = -1;
  std::int64_t changed_ns = -1;
  bool operator==(const FolderStamp&) const = default;
};

FolderStamp StampOf(const struct stat& info) {
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  return FolderStamp{info.st_dev, info.st_ino, ns(info.st_mtim), ns(info.st_ctim)};
}

std::optional<FolderStamp> StampOf(const std::string& folder) {
  std::optional<struct stat> info = StatOf(folder.empty() ? "/" : folder);
  if (!info) return std::nullopt;
  return StampOf(*info);
}

std::pair<std::string, std::string> SplitHost(const std::string& host) {
  std::size_t slash = host.rfind('/');
  if (slash == std::string::npos) return {".", host};
  return {host.substr(0, slash), host.substr(slash + 1)};
}

}  // namespace

// The names of host folders by their lower-case code page 1251 form, read once
// per folder and kept current through this file system's own changes, so that
// looking up a name that is not there costs no pass over the folder. A record
// whose folder has changed since (its modification or change time moved) is
// read again.
class HostNameCache {
 public:
  // The host name in `folder` whose code page 1251 form equals `name` ignoring
  // case; the lowest in byte order when several do. `stamp`: the folder's, read
  // just now by the caller.
  std::optional<std::string> Find(const std::string& folder, std::string_view name, const FolderStamp& stamp) {
    auto record = folders_.find(folder);
    if (record == folders_.end() || !(record->second.stamp == stamp)) record = Read(folder, stamp);
    if (record == folders_.end()) return std::nullopt;
    auto found = record->second.names.find(LowerCp1251(name));
    if (found == record->second.names.end()) return std::nullopt;
    return *found->second.begin();
  }

  // The stamp of the record of `folder` when it has one and no name equal to
  // `name` ignoring case: if the folder still has that stamp, `name` is missing.
  std::optional<FolderStamp> StampIfLacking(const std::string& folder, std::string_view name) const {
    auto record = folders_.find(folder);
    if (record == folders_.end() || record->second.names.count(LowerCp1251(name)) != 0) return std::nullopt;
    return record->second.stamp;
  }

  // Before this file system changes the folder of `host`: a record already out
  // of date is dropped. `fresh`: the folder's stamp when the caller read it
  // just now (while resolving the path), else it is read here.
  void BeforeChange(const std::string& host, const std::optional<FolderStamp>& fresh = std::nullopt) {
    const std::string folder = SplitHost(host).first;
    auto record = folders_.find(folder);
    if (record == folders_.end()) return;
    std::optional<FolderStamp> stamp = fresh ? fresh : StampOf(folder);
    if (!stamp || !(record->second.stamp == *stamp)) folders_.erase(record);
  }
  // After this file system added (or removed) the name of `host` in its folder.
  void Changed(const std::string& host, bool added) {
    auto [folder, host_name] = SplitHost(host);
    auto record = Restamped(folder);
    if (record != folders_.end()) NoteName(record, host_name, added);
  }
  // After this file system moved `from_host` to `to_host`: each folder is stamped once.
  void Moved(const std::string& from_host, const std::string& to_host) {
    auto [from_folder, from_name] = SplitHost(from_host);
    auto [to_folder, to_name] = SplitHost(to_host);
    if (from_folder != to_folder) {
      Changed(from_host, false);
      Changed(to_host, true);
      return;
    }
    auto record = Restamped(from_folder);
    if (record != folders_.end() && NoteName(record, from_name, false)) NoteName(record, to_name, true);
  }

 private:
  struct Record {
    FolderStamp stamp;
    std::unordered_map<std::string, std::set<std::string>> names;  // lower-case cp1251 -> host names
  };
  using Records = std::unordered_map<std::string, Record>;

  // Adds or removes `host_name` in the record; false (record dropped) when the name has no code page 1251 form.
  bool NoteName(Records::iterator record, const std::string& host_name, bool added) {
    std::optional<std::string> name = Utf8ToCp1251(host_name);
    if (!name) {
      folders_.erase(record);
      return false;
    }
    std::string key = LowerCp1251(*name);
    if (added) {
      record->second.names[key].insert(host_name);
      return true;
    }
    auto found = record->second.names.find(key);
    if (found == record->second.names.end()) return true;
    found->second.erase(host_name);
    if (found->second.empty()) record->second.names.erase(found);
    return true;
  }

  // Reads `folder` (stamped before reading, so a change meanwhile shows next time).
  Records::iterator Read(const std::string& folder, const FolderStamp& stamp) {
    folders_.erase(folder);
    DirectoryStream dir(folder.empty() ? "/" : folder);
    if (dir.get() == nullptr) return folders_.end();
    Record record;
    record.stamp = stamp;
    while (const dirent* entry = ::readdir(dir.get())) {
      std::string_view host_name = entry->d_name;
      std::optional<std::string> windows_name = Utf8ToCp1251(host_name);
      if (windows_name) record.names[LowerCp1251(*windows_name)].insert(std::string(host_name));
    }
    return folders_.emplace(folder, std::move(record)).first;
  }

  // The record of `folder` with its stamp read anew after one of our own
  // changes, or end() when there is none or the folder can no longer be read
  // (then the record is dropped).
  Records::iterator Restamped(const std::string& folder) {
    auto record = folders_.find(folder);
    if (record == folders_.end()) return record;
    std::optional<FolderStamp> stamp = StampOf(folder);
    if (!stamp) {
      folders_.erase(record);
      return folders_.end();
    }
    record->second.stamp = *stamp;
    return record;
  }

  Records folders_;  // by host folder path
};

namespace {

struct Resolved {
  std::string host;
  bool exists = false;
  std::optional<struct stat> info;         // of `host`, when it exists
  std::optional<FolderStamp> folder_stamp;  // of the folder of `host`, when read while resolving
};

std::optional<Resolved> Resolve(std::string_view path, HostNameCache& names) {
  std::vector<std::string_view> components = SplitWindowsPath(path);
  const bool absolute = !path.empty() && (path.front() == '\\' || path.front() == '/');
  const std::string start = absolute ? "" : ".";
  if (components.empty()) {
    std::string root = absolute ? "/" : ".";
    std::optional<struct stat> info = StatOf(root);
    return Resolved{std::move(root), info.has_value(), info, std::nullopt};
  }

  // Fast path: every component exists exactly as written; or, commonly, all
  // but the last, which then alone is looked up.
  std::string exact = start;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) exact = JoinHost(exact, Cp1251ToUtf8(components[i]));
  std::string parent = exact;
  exact = JoinHost(exact, Cp1251ToUtf8(components.back()));
  // A name its folder's record lacks is commonly missing: then the folder's
  // stamp alone tells, one stat instead of two.
  if (TrimmedWindowsName(components.back()).size() == components.back().size() &&
      IsCreatableWindowsName(components.back())) {
    if (std::optional<FolderStamp> lacking = names.StampIfLacking(parent, components.back())) {
      std::optional<struct stat> parent_info = StatOf(parent.empty() ? "/" : parent);
      if (parent_info && S_ISDIR(parent_info->st_mode) && StampOf(*parent_info) == *lacking) {
        return Resolved{exact, false, std::nullopt, lacking};
      }
    }
  }
  if (std::optional<struct stat> info = StatOf(exact)) return Resolved{exact, true, info, std::nullopt};

  std::string current = start;
  std::optional<struct stat> current_info;  // of `current`, when read
  std::size_t first = 0;
  if (std::optional<struct stat> info = StatOf(parent); info && S_ISDIR(info->st_mode)) {
    current = std::move(parent);
    current_info = info;
    first = components.size() - 1;
  }
  for (std::size_t i = first; i < components.size(); ++i) {
    // The last component as written was looked for above already.
    if (i + 1 != components.size() || first != i) {
      std::string candidate = JoinHost(current, Cp1251ToUtf8(components[i]));
      if (std::optional<struct stat> info = StatOf(candidate)) {
        current = std::move(candidate);
        current_info = info;
        continue;
      }
    }
    if (!IsCreatableWindowsName(components[i])) return std::nullopt;
    std::string_view trimmed = TrimmedWindowsName(components[i]);
    if (!current_info) current_info = StatOf(current.empty() ? "/" : current);
    std::optional<FolderStamp> folder_stamp;
    if (current_info) folder_stamp = StampOf(*current_info);
    std::optional<std::string> found;
    if (folder_stamp) found = names.Find(current, trimmed, *folder_stamp);
    if (found) {
      current = JoinHost(current, *found);
      current_info = StatOf(current);  // nullopt when it went meanwhile: then missing below
      continue;
    }
    // Missing from here on: the rest must be names Windows could create.
    current = JoinHost(current, Cp1251ToUtf8(trimmed));
    for (std::size_t j = i + 1; j < components.size(); ++j) {
      if (!IsCreatableWindowsName(components[j])) return std::nullopt;
      current = JoinHost(current, Cp1251ToUtf8(TrimmedWindowsName(components[j])));
    }
    // The stamp speaks for the folder of `current` only when the missing name is its last component.
    if (i + 1 != components.size()) folder_stamp.reset();
    return Resolved{current, false, std::nullopt, folder_stamp};
  }
  return Resolved{current, current_info.has_value(), current_info, std::nullopt};
}

// Before moving between these resolved paths: records already out of date are dropped.
void BeforeMove(HostNameCache& names, const Resolved& source, const Resolved& target) {
  // Both ends in one folder, whose stamp the target's lookup read just now: no need to read it again.
  const bool one_folder = SplitHost(source.host).first == SplitHost(target.host).first;
  names.BeforeChange(source.host, one_folder ? target.folder_stamp : std::nullopt);
  if (!one_folder) names.BeforeChange(target.host, target.folder_stamp);
}

std::optional<struct stat> StatOfWindowsPath(std::string_view path, HostNameCache& names) {
  std::optional<Resolved> resolved = Resolve(path, names);
  if (!resolved || !resolved->exists) return std::nullopt;
  return resolved->info;
}

std::uint64_t CreationTimeOf(const struct stat& info) {
  return static_cast<std::uint64_t>(info.st_ctim.tv_sec) * 1000000000u + static_cast<std::uint64_t>(info.st_ctim.tv_nsec);
}

// The read-only file stream.
struct FileStreamState {
  explicit FileStreamState(int descriptor) : fd(descriptor) {}
  FileDescriptor fd;
};

FileStreamState& FileStateOf(Stream& stream) { return *static_cast<FileStreamState*>(stream.state()); }

std::int64_t FileSeek(Stream& stream, std::int64_t move_to, SeekOrigin origin) {
  static_assert(sizeof(off_t) == 8, "64-bit file positions");
  int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  off_t position = ::lseek(FileStateOf(stream).fd.get(), static_cast<off_t>(move_to), whence);
  return position < 0 ? -1 : static_cast<std::int64_t>(position);
}

std::uint64_t FileGetSize(Stream& stream) {
  struct stat info {};
  if (::fstat(FileStateOf(stream).fd.get(), &info) != 0 || info.st_size < 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

void FileSetSize(Stream&, std::uint64_t) {}  // read-only

std::int32_t FileRead(Stream& stream, void* destination, std::int32_t count) {
  if (count <= 0) return 0;
  for (;;) {
    ssize_t got = ::read(FileStateOf(stream).fd.get(), destination, static_cast<std::size_t>(count));
    if (got >= 0) return static_cast<std::int32_t>(got);
    if (errno != EINTR) return -1;
  }
}

std::int32_t FileWrite(Stream&, const void*, std::int32_t) { return -1; }  // read-only

void FileClose(Stream& stream) { std::unique_ptr<FileStreamState> owned(&FileStateOf(stream)); }

constexpr StreamOperations kReadOnlyFileOperations = {FileSeek, FileGetSize, FileSetSize,
                                                      FileRead, FileWrite,   FileClose, nullptr};

// The writable file stream: writes go on at the position; a full disk shows
// as a short write. Finish reports what close reports (a delayed write error).
std::int32_t WritableFileWrite(Stream& stream, const void* source, std::int32_t count) {
  if (count <= 0) return 0;
  for (;;) {
    ssize_t written = ::write(FileStateOf(stream).fd.get(), source, static_cast<std::size_t>(count));
    if (written >= 0) return static_cast<std::int32_t>(written);
    if (errno != EINTR) return -1;
  }
}

std::int32_t WritableFileRead(Stream&, void*, std::int32_t) { return -1; }  // write-only

bool WritableFileFinish(Stream& stream) {
  std::unique_ptr<FileStreamState> owned(&FileStateOf(stream));
  return owned->fd.Close();
}

constexpr StreamOperations kWritableFileOperations = {FileSeek,         FileGetSize,       FileSetSize, WritableFileRead,
                                                      WritableFileWrite, FileClose, WritableFileFinish};

bool WriteAll(int fd, ByteSpan content) {
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t written = ::write(fd, content.data() + done, content.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

Stream OpenHostFileForReading(const std::string& host_path) {
  auto state = std::make_unique<FileStreamState>(::open(host_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!state->fd.valid()) return {};
  struct stat info {};
  if (::fstat(state->fd.get(), &info) != 0 || S_ISDIR(info.st_mode)) return {};
  return Stream(&kReadOnlyFileOperations, state.release());
}

std::optional<std::string> PosixFileSystem::HostPath(std::string_view path) {
  std::optional<Resolved> resolved = Resolve(path, *names_);
  if (!resolved) return std::nullopt;
  return resolved->host;
}

bool PosixFileSystem::FileExists(std::string_view path) {
  std::optional<struct stat> info = StatOfWindowsPath(path, *names_);
  return info && !S_ISDIR(info->st_mode);
}

bool PosixFileSystem::DirectoryExists(std::string_view path) {
  std::optional<struct stat> info = StatOfWindowsPath(path, *names_);
  return info && S_ISDIR(info->st_mode);
}

std::uint64_t PosixFileSystem::FileSize(std::string_view path) {
  std::optional<struct stat> info = StatOfWindowsPath(path, *names_);
  return info && !S_ISDIR(info->st_mode) ? static_cast<std::uint64_t>(info->st_size) : 0;
}

PosixFileSystem::PosixFileSystem() : names_(std::make_shared<HostNameCache>()) {}

void PosixFileSystem::RecordMove(const std::string& from_host, const std::string& to_host) {
  names_->Moved(from_host, to_host);
}


Stream PosixFileSystem::OpenForReading(std::string_view path) {
  std::optional<Resolved> resolved = Resolve(path, *names_);
  if (!resolved || !resolved->exists) return {};
  return OpenHostFileForReading(resolved->host);
}

bool PosixFileSystem::CreateAndWrite(std::string_view path, ByteSpan content) {
  std::optional<Resolved> resolved = Resolve(path, *names_);
  if (!resolved) return false;
  names_->BeforeChange(resolved->host, resolved->folder_stamp);
  FileDescriptor fd(::open(resolved->host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return false;
  names_->Changed(resolved->host, true);
  bool written = WriteAll(fd.get(), content);
  return fd.Close() && written;
}

Stream PosixFileSystem::CreateForWriting(std::string_view path) {
  std::optional<Resolved> resolved = Resolve(path, *names_);
  if (!resolved) return {};
  names_->BeforeChange(resolved->host, resolved->folder_stamp);
  auto state = std::make_unique<FileStreamState>(
      ::open(resolved->host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!state->fd.valid()) return {};
  names_->Changed(resolved->host, true);
  return Stream(&kWritableFileOperations, state.release());
}

bool PosixFileSystem::MoveWithoutReplacing(std::string_view from, std::string_view to) {
  std::optional<Resolved> source = Resolve(from, *names_);
  std::optional<Resolved> target = Resolve(to, *names_);
  if (!source || !source->exists || !target || target->exists) return false;
  BeforeMove(*names_, *source, *target);
  bool moved = ::renameat2(AT_FDCWD, source->host.c_str(), AT_FDCWD, target->host.c_str(), RENAME_NOREPLACE) == 0;
  // File systems without RENAME_NOREPLACE: a hard link never replaces either.
  if (!moved && (errno == EINVAL || errno == ENOSYS)) {
    moved = ::link(source->host.c_str(), target->host.c_str()) == 0 && ::unlink(source->host.c_str()) == 0;
  }
  if (moved) RecordMove(source->host, target->host);
  return moved;
}

bool PosixFileSystem::MoveReplacing(std::string_view from, std::string_view to) {
  std::optional<Resolved> source = Resolve(from, *names_);
  std::optional<Resolved> target = Resolve(to, *names_);
  if (!source || !source->exists || !target) return false;
  if (S_ISDIR(source->info->st_mode)) return false;
  if (target->exists && S_ISDIR(target->info->st_mode)) return false;
  BeforeMove(*names_, *source, *target);
  if (::rename(source->host.c_str(), target->host.c_str()) != 0) return false;
  RecordMove(source->host, target->host);
  return true;
}

namespace {

// fsync of the file or folder at a host path.
bool SyncHostPath(const std::string& host, int flags) {
  FileDescriptor fd(::open(host.c_str(), flags | O_CLOEXEC));
  return fd.valid() && ::fsync(fd.get()) == 0 && fd.Close();
}

}  // namespace

bool PosixFileSystem::FlushFiles(std::span<const std::string> paths) {
  if (paths.size() > kFlushFileByFileLimit) {
    // Many files: one syncfs per file system beats a journal commit per file,
    // and syncfs needs only their folders.
    std::unordered_set<std::string_view> seen_folders;
    std::vector<dev_t> synced;
    for (const std::string& path : paths) {
      const std::string_view folder = DirectoryPart(path);
      if (!seen_folders.insert(folder).second) continue;
      std::optional<Resolved> resolved = Resolve(folder, *names_);
      if (!resolved || !resolved->exists || !S_ISDIR(resolved->info->st_mode)) return false;
      if (std::find(synced.begin(), synced.end(), resolved->info->st_dev) != synced.end()) continue;
      FileDescriptor fd(::open(resolved->host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!fd.valid() || ::syncfs(fd.get()) != 0) return false;
      synced.push_back(resolved->info->st_dev);
    }
    return true;
  }
  std::vector<std::string> hosts;
  std::vector<std::string> folders;  // host folders, each once
  std::unordered_set<std::string> seen_folders;
  for (const std::string& path : paths) {
    std::optional<Resolved> resolved = Resolve(path, *names_);
    if (!resolved || !resolved->exists || S_ISDIR(resolved->info->st_mode)) return false;
    std::string_view host = resolved->host;
    std::string folder(host.substr(0, host.rfind('/') + 1));
    if (folder.empty()) folder = ".";
    if (seen_folders.insert(folder).second) folders.push_back(folder);
    hosts.push_back(std::move(resolved->host));
  }
  for (const std::string& host : hosts) {
    if (!SyncHostPath(host, O_RDONLY)) return false;
  }
  for (const std::string& folder : folders) {
    if (!SyncHostPath(folder, O_RDONLY | O_DIRECTORY)) return false;
  }
  return true;
}

bool PosixFileSystem::DeleteOwnFile(std::string_view path) {
  std::optional<Resolved> resolved = Resolve(path, *names_);
  if (!resolved || !resolved->exists) return false;
  names_->BeforeChange(resolved->host, resolved->folder_stamp);
  if (::unlink(resolved->host.c_str()) != 0) return false;
  names_->Changed(resolved->host, false);
  return true;
}

bool PosixFileSystem::CreateDirectoryWithParents(std::string_view path) {
  // Commonly the whole folder is there already: one lookup.
  if (std::optional<Resolved> whole = Resolve(path, *names_); whole && whole->exists) return S_ISDIR(whole->info->st_mode);
  std::vector<std::string_view> components = SplitWindowsPath(path);
  const bool absolute = !path.empty() && (path.front() == '\\' || path.front() == '/');
  std::string prefix = absolute ? "\\" : "";
  for (std::string_view component : components) {
    prefix.append(component);
    prefix += '\\';
    std::optional<Resolved> resolved = Resolve(prefix, *names_);
    if (!resolved) return false;
    if (resolved->exists) {
      if (!S_ISDIR(resolved->info->st_mode)) return false;
      continue;
    }
    names_->BeforeChange(resolved->host, resolved->folder_stamp);
    if (::mkdir(resolved->host.c_str(), 0777) != 0 && errno != EEXIST) return false;
    names_->Changed(resolved->host, true);
  }
  return true;
}

std::vector<DirectoryEntry> PosixFileSystem::ListDirectory(std::string_view directory) {
  std::vector<DirectoryEntry> entries;
  std::optional<Resolved> resolved = Resolve(directory, *names_);
  if (!resolved || !resolved->exists) return entries;
  DirectoryStream dir(resolved->host);
  if (dir.get() == nullptr) return entries;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view host_name = entry->d_name;
    if (host_name == "." || host_name == "..") continue;
    std::optional<std::string> name = Utf8ToCp1251(host_name);
    if (!name || !IsCreatableWindowsName(*name) || TrimmedWindowsName(*name).size() != name->size()) continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, 0) != 0) continue;
    entries.push_back({std::move(*name), S_ISDIR(info.st_mode), static_cast<std::uint64_t>(info.st_size),
                       CreationTimeOf(info)});
  }
  return entries;
}

std::optional<std::string> WindowsPathOfHostDirectory(std::string_view host_directory) {
  std::string host(host_directory);
  std::unique_ptr<char, decltype(&std::free)> absolute(::realpath(host.c_str(), nullptr), &std::free);
  if (!absolute) return std::nullopt;
  std::optional<struct stat> info = StatOf(absolute.get());
  if (!info || !S_ISDIR(info->st_mode)) return std::nullopt;
  std::string_view absolute_view = absolute.get();
  if (absolute_view.find('\\') != std::string_view::npos) return std::nullopt;
  std::optional<std::string> windows = Utf8ToCp1251(absolute_view);
  if (!windows) return std::nullopt;
  for (char& c : *windows) {
    if (c == '/') c = '\\';
  }
  if (windows->empty() || windows->back() != '\\') *windows += '\\';
  return windows;
}

}  // namespace ztrx

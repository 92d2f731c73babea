/*
 * Keeps the in-memory file system as a tree of Nodes under root_. Each folder's children are keyed
 * by the lower-cased name, so lookups ignore case while listings show the stored name. Locate
 * resolves a path component by component and is the first step of most operations. used_bytes_
 * tracks all file content against capacity_, and each creation, replacement, append, move over a
 * file and deletion adjusts it. Writes clear a per-node flushed flag and FlushFiles sets it;
 * CutPower empties the files still unflushed, and writable streams hold only a path and call back
 * into AppendToFile.
 */
#include "platform/memory_file_system.h"

#include <algorithm>
#include <memory>

#include "platform/cp1251.h"
#include "platform/names.h"
#include "platform/windows_names.h"

namespace ztrx {

struct MemoryFileSystem::Node {
  std::string name;  // as stored
  // Defaults to a folder, which the root and CreateDirectoryWithParents rely on; CreateAndWrite
  // sets it false for files.
  bool is_directory = true;
  ByteBuffer content;
  // Taken from ++clock_, so an entry created later compares greater.
  std::uint64_t creation_time = 0;
  bool flushed = true;  // false from a write until the next flush of the file
  // Non-owning back pointer; Move walks it to refuse moving a folder into its own subtree.
  Node* parent = nullptr;
  std::map<std::string, std::unique_ptr<Node>> children;  // keyed by the lower-cased name
};

// Where a path leads: the folder that holds its last component, and the node
// of that component when it exists.
struct MemoryFileSystem::Location {
  Node* parent = nullptr;  // nullptr: the path cannot exist (a folder is missing or a name is invalid)
  Node* node = nullptr;    // nullptr: no such entry in `parent`
  std::string key;         // lower-cased stored name of the last component
  std::string name;        // stored name of the last component
};

namespace {

// The first component may be a drive ("C:"); it is an ordinary folder here.
bool IsDrive(std::string_view component) { return component.size() == 2 && component[1] == ':'; }

}  // namespace

// The root is an unnamed folder; a drive component such as "C:" becomes one of its children.
MemoryFileSystem::MemoryFileSystem(std::uint64_t capacity) : root_(std::make_unique<Node>()), capacity_(capacity) {}
MemoryFileSystem::~MemoryFileSystem() = default;

// Rejects a path over kMaxWindowsPathLength and any non-drive component that
// IsCreatableWindowsName refuses, then looks up the trimmed form. Every component but the last
// must be an existing folder. A path with no components gives parent nullptr, so the root itself
// cannot be located.
MemoryFileSystem::Location MemoryFileSystem::Locate(std::string_view path) {
  Location location;
  if (path.size() > kMaxWindowsPathLength) return location;
  std::vector<std::string_view> components = SplitWindowsPath(path);
  if (components.empty()) return location;
  Node* folder = root_.get();
  for (std::size_t i = 0; i < components.size(); ++i) {
    std::string_view component = components[i];
    if (!(i == 0 && IsDrive(component))) {
      if (!IsCreatableWindowsName(component)) return {};
      component = TrimmedWindowsName(component);
    }
    std::string key = LowerCp1251(component);
    auto found = folder->children.find(key);
    Node* child = found == folder->children.end() ? nullptr : found->second.get();
    // The last component need not exist: callers that create use parent, key and name.
    if (i + 1 == components.size()) {
      location.parent = folder;
      location.node = child;
      location.key = std::move(key);
      location.name.assign(component);
      return location;
    }
    // A missing folder or a file in mid-path makes the whole path unreachable.
    if (child == nullptr || !child->is_directory) return {};
    folder = child;
  }
  return location;
}

bool MemoryFileSystem::FileExists(std::string_view path) {
  Location at = Locate(path);
  return at.node != nullptr && !at.node->is_directory;
}

bool MemoryFileSystem::DirectoryExists(std::string_view path) {
  // A path with no components names the root, which Locate cannot resolve.
  if (SplitWindowsPath(path).empty()) return true;  // the root
  Location at = Locate(path);
  return at.node != nullptr && at.node->is_directory;
}

std::uint64_t MemoryFileSystem::FileSize(std::string_view path) {
  Location at = Locate(path);
  return at.node != nullptr && !at.node->is_directory ? at.node->content.size() : 0;
}

Stream MemoryFileSystem::OpenForReading(std::string_view path) {
  Location at = Locate(path);
  if (at.node == nullptr || at.node->is_directory) return {};
  // The stream reads a private copy, so later writes to the file do not show in an open reader; a
  // failed copy gives no stream.
  std::optional<ByteBuffer> copy = ByteBuffer::CopyOf(at.node->content.span());
  if (!copy) return {};
  return CreateMemoryStream(std::move(*copy));
}

bool MemoryFileSystem::CreateAndWrite(std::string_view path, ByteSpan content) {
  Location at = Locate(path);
  // Needs an existing parent folder, and never replaces a folder.
  if (at.parent == nullptr || (at.node != nullptr && at.node->is_directory)) return false;
  std::uint64_t freed = at.node != nullptr ? at.node->content.size() : 0;
  // A replaced file's old content counts as freed. For example, capacity 100, used 90 and a
  // 30-byte file replaced leave room 100 - 60 = 40 for the new content.
  if (content.size() > capacity_ - (used_bytes_ - freed)) return false;
  // Copies before touching the tree, so a failed allocation leaves it unchanged.
  std::optional<ByteBuffer> bytes = ByteBuffer::CopyOf(content);
  if (!bytes) return false;
  if (at.node == nullptr) {
    auto node = std::make_unique<Node>();
    node->name = at.name;
    node->is_directory = false;
    // A replaced file keeps its node and its creation time; only a new file takes the next clock
    // value.
    node->creation_time = ++clock_;
    node->parent = at.parent;
    at.node = node.get();
    at.parent->children[at.key] = std::move(node);
  }
  used_bytes_ = used_bytes_ - freed + content.size();
  at.node->content = std::move(*bytes);
  at.node->flushed = false;
  return true;
}

namespace {

// The writable stream: each write finds the file by its path again, so that a
// file moved or deleted meanwhile takes no more bytes.
struct WritableStreamState {
  MemoryFileSystem* files;
  std::string path;
};

WritableStreamState& WritableStateOf(Stream& stream) { return *static_cast<WritableStreamState*>(stream.state()); }

// Allows only a zero move from the current position or the end; both report the file's size, since
// writes always go on at the end.
std::int64_t WritableSeek(Stream& stream, std::int64_t move_to, SeekOrigin origin) {
  // Only where the writes go on: the end.
  if (move_to != 0 || origin == SeekOrigin::Begin) return -1;
  WritableStreamState& state = WritableStateOf(stream);
  // FileSize gives 0 once the file is gone from its path.
  return static_cast<std::int64_t>(state.files->FileSize(state.path));
}

std::uint64_t WritableGetSize(Stream& stream) {
  WritableStreamState& state = WritableStateOf(stream);
  return state.files->FileSize(state.path);
}

void WritableSetSize(Stream&, std::uint64_t) {}

std::int32_t WritableRead(Stream&, void*, std::int32_t) { return -1; }

// Passes on AppendToFile's result, which is -1 when the file at the path is gone or no byte fits.
std::int32_t WritableWrite(Stream& stream, const void* source, std::int32_t count) {
  WritableStreamState& state = WritableStateOf(stream);
  if (count <= 0) return 0;
  return state.files->AppendToFile(state.path, {static_cast<const std::uint8_t*>(source), static_cast<std::size_t>(count)});
}

void WritableClose(Stream& stream) { std::unique_ptr<WritableStreamState> owned(&WritableStateOf(stream)); }

constexpr StreamOperations kWritableStreamOperations = {WritableSeek, WritableGetSize, WritableSetSize,
                                                        WritableRead, WritableWrite,   WritableClose, nullptr};

}  // namespace

Stream MemoryFileSystem::CreateForWriting(std::string_view path) {
  // An empty CreateAndWrite creates or empties the file under the same path and capacity checks,
  // so the stream exists only when the file was made.
  if (!CreateAndWrite(path, {})) return {};
  // The state keeps a raw pointer to this file system, which must outlive the stream.
  auto state = std::make_unique<WritableStreamState>(WritableStreamState{this, std::string(path)});
  return Stream(&kWritableStreamOperations, state.release());
}

std::int32_t MemoryFileSystem::AppendToFile(std::string_view path, ByteSpan bytes) {
  Location at = Locate(path);
  if (at.node == nullptr || at.node->is_directory) return -1;
  // A full disk takes what fits.
  const std::uint64_t room = capacity_ - used_bytes_;
  const std::size_t taken = room < bytes.size() ? static_cast<std::size_t>(room) : bytes.size();
  if (taken == 0) return -1;
  ByteBuffer& content = at.node->content;
  // A failed allocation takes nothing and leaves used_bytes_ unchanged.
  if (!content.Append(bytes.data(), taken)) return -1;
  used_bytes_ += taken;
  at.node->flushed = false;
  return static_cast<std::int32_t>(taken);
}

// Moves files and folders, but replaces only a file with a file. A target that locates the same
// node, such as the same name in another letter case, fails.
bool MemoryFileSystem::Move(std::string_view from, std::string_view to, bool replace) {
  Location source = Locate(from);
  Location target = Locate(to);
  if (source.node == nullptr || target.parent == nullptr) return false;
  if (source.node == target.node) return false;
  if (target.node != nullptr && (!replace || target.node->is_directory || source.node->is_directory)) return false;
  // A folder cannot move into its own subtree.
  for (Node* folder = target.parent; folder != nullptr; folder = folder->parent) {
    if (folder == source.node) return false;
  }
  // The replaced file's bytes leave the used count before its node is destroyed.
  if (target.node != nullptr) {
    used_bytes_ -= target.node->content.size();
    target.parent->children.erase(target.key);
  }
  // Takes the owning pointer out first; the erase then drops the emptied slot. The node keeps its
  // content and flushed flag, so a moved unflushed file still loses its content in CutPower.
  std::unique_ptr<Node> moving = std::move(source.parent->children[source.key]);
  source.parent->children.erase(source.key);
  moving->name = target.name;
  moving->parent = target.parent;
  target.parent->children[target.key] = std::move(moving);
  return true;
}

bool MemoryFileSystem::MoveWithoutReplacing(std::string_view from, std::string_view to) { return Move(from, to, false); }
bool MemoryFileSystem::MoveReplacing(std::string_view from, std::string_view to) { return Move(from, to, true); }

// Counts every call, even one with an empty list. A missing path or a folder makes the result
// false, but the other files are still marked.
bool MemoryFileSystem::FlushFiles(std::span<const std::string> paths) {
  ++flush_calls_;
  bool all = true;
  for (const std::string& path : paths) {
    Location at = Locate(path);
    if (at.node == nullptr || at.node->is_directory) {
      all = false;
      continue;
    }
    at.node->flushed = true;
  }
  return all;
}

// Walks the tree with an explicit stack of folders. Emptied files stay in place and are marked
// flushed, so a second cut changes nothing.
void MemoryFileSystem::CutPower() {
  std::vector<Node*> folders = {root_.get()};
  while (!folders.empty()) {
    Node* folder = folders.back();
    folders.pop_back();
    for (auto& [key, child] : folder->children) {
      if (child->is_directory) {
        folders.push_back(child.get());
      } else if (!child->flushed) {
        used_bytes_ -= child->content.size();
        child->content = ByteBuffer();
        child->flushed = true;
      }
    }
  }
}

// Deletes only files; the used count drops by the content size before the node is erased.
bool MemoryFileSystem::DeleteOwnFile(std::string_view path) {
  Location at = Locate(path);
  if (at.node == nullptr || at.node->is_directory) return false;
  used_bytes_ -= at.node->content.size();
  at.parent->children.erase(at.key);
  return true;
}

// Unlike Locate, this walks from the root and creates each missing folder. A file in the way fails
// and leaves the folders made so far. A path with no components succeeds without creating
// anything.
bool MemoryFileSystem::CreateDirectoryWithParents(std::string_view path) {
  if (path.size() > kMaxWindowsPathLength) return false;
  std::vector<std::string_view> components = SplitWindowsPath(path);
  Node* folder = root_.get();
  for (std::size_t i = 0; i < components.size(); ++i) {
    std::string_view component = components[i];
    if (!(i == 0 && IsDrive(component))) {
      if (!IsCreatableWindowsName(component)) return false;
      component = TrimmedWindowsName(component);
    }
    std::string key = LowerCp1251(component);
    auto found = folder->children.find(key);
    if (found == folder->children.end()) {
      auto node = std::make_unique<Node>();
      node->name.assign(component);
      node->creation_time = ++clock_;
      node->parent = folder;
      found = folder->children.emplace(key, std::move(node)).first;
    } else if (!found->second->is_directory) {
      return false;
    }
    folder = found->second.get();
  }
  return true;
}

// A directory with no components lists the root. Folders report size 0, since their content buffer
// is empty.
std::vector<DirectoryEntry> MemoryFileSystem::ListDirectory(std::string_view directory) {
  std::vector<DirectoryEntry> entries;
  Node* folder = root_.get();
  if (!SplitWindowsPath(directory).empty()) {
    Location at = Locate(directory);
    if (at.node == nullptr || !at.node->is_directory) return entries;
    folder = at.node;
  }
  for (const auto& [key, child] : folder->children) {
    entries.push_back({child->name, child->is_directory, child->content.size(), child->creation_time});
  }
  return entries;
}

std::optional<ByteBuffer> MemoryFileSystem::ReadFile(std::string_view path) {
  Location at = Locate(path);
  if (at.node == nullptr || at.node->is_directory) return std::nullopt;
  return ByteBuffer::CopyOf(at.node->content.span());
}

// Recurses into folders with the prefix extended by a backslash, so paths are relative to the
// starting folder; empty folders add nothing.
void MemoryFileSystem::SnapshotInto(const Node& node, const std::string& prefix,
                                    std::vector<std::pair<std::string, std::string>>& out) {
  for (const auto& [key, child] : node.children) {
    std::string path = prefix + child->name;
    if (child->is_directory) {
      SnapshotInto(*child, path + "\\", out);
    } else {
      out.emplace_back(path, std::string(reinterpret_cast<const char*>(child->content.data()), child->content.size()));
    }
  }
}

std::vector<std::pair<std::string, std::string>> MemoryFileSystem::Snapshot(std::string_view directory) {
  std::vector<std::pair<std::string, std::string>> out;
  // A directory with no components snapshots the whole tree; an unknown directory or a file gives
  // an empty result.
  if (SplitWindowsPath(directory).empty()) {
    SnapshotInto(*root_, "", out);
  } else {
    Location at = Locate(directory);
    if (at.node != nullptr && at.node->is_directory) SnapshotInto(*at.node, "", out);
  }
  // Sorts by CompareNamesIgnoringCase on the whole relative path, so the order does not come from
  // the lower-cased map keys.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return CompareNamesIgnoringCase(a.first, b.first) < 0; });
  return out;
}

}  // namespace ztrx

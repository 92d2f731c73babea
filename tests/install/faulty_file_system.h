#pragma once
// A file system decorator that injects faults: files that cannot be opened or
// deliver fewer bytes, moves that fail, writes that fail midway, listings that
// fail. Running as root, permissions alone cannot make these happen.

#include <random>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/names.h"

namespace ztrx::testing {

// Which operation a fault hits, by the bare name of its path (ignoring case),
// or every operation of that kind when the name is "*".
struct FaultRules {
  std::vector<std::string> cannot_open;        // OpenForReading gives no stream
  std::vector<std::string> short_read;         // the stream delivers all but the last byte
  std::vector<std::string> move_fails;         // moves from this file fail
  std::vector<std::string> write_fails;        // creation writes half the bytes, then fails
  std::vector<std::string> list_fails;         // listing this folder gives nothing
  std::vector<std::string> flush_fails;        // a flush of this file fails
  // Random faults for property tests: each operation above fails with this
  // probability (0 disables), drawn from `seed`.
  double random_probability = 0;
  unsigned seed = 0;
};

class FaultyFileSystem : public FileSystem {
 public:
  FaultyFileSystem(FileSystem& inner, FaultRules rules)
      : inner_(inner), rules_(std::move(rules)), random_(rules_.seed) {}

  bool FileExists(std::string_view path) override { return inner_.FileExists(path); }
  bool DirectoryExists(std::string_view path) override { return inner_.DirectoryExists(path); }
  std::uint64_t FileSize(std::string_view path) override { return inner_.FileSize(path); }

  Stream OpenForReading(std::string_view path) override {
    if (Hits(rules_.cannot_open, path)) return {};
    Stream stream = inner_.OpenForReading(path);
    if (!stream.is_open() || !Hits(rules_.short_read, path)) return stream;
    // The same bytes less the last one, from memory.
    std::uint32_t size = stream.GetSize();
    std::optional<ByteBuffer> bytes = ByteBuffer::Allocate(size);
    if (!bytes) return {};
    std::int64_t got = ReadFully(stream, bytes->data(), size);
    bytes->Resize(got > 0 ? static_cast<std::size_t>(got) - 1 : 0);
    return CreateMemoryStream(std::move(*bytes));
  }

  bool CreateAndWrite(std::string_view path, ByteSpan content) override {
    if (Hits(rules_.write_fails, path)) {
      inner_.CreateAndWrite(path, content.first(content.size() / 2));
      return false;
    }
    return inner_.CreateAndWrite(path, content);
  }

  bool MoveWithoutReplacing(std::string_view from, std::string_view to) override {
    if (Hits(rules_.move_fails, from)) return false;
    return inner_.MoveWithoutReplacing(from, to);
  }
  bool MoveReplacing(std::string_view from, std::string_view to) override {
    if (Hits(rules_.move_fails, from)) return false;
    return inner_.MoveReplacing(from, to);
  }
  bool NewFilesMayWait() const override { return inner_.NewFilesMayWait(); }
  bool FlushFiles(std::span<const std::string> paths) override {
    for (const std::string& path : paths) {
      if (Hits(rules_.flush_fails, path)) return false;
    }
    return inner_.FlushFiles(paths);
  }
  bool DeleteOwnFile(std::string_view path) override {
    ++deletions;
    return inner_.DeleteOwnFile(path);
  }
  bool CreateDirectoryWithParents(std::string_view path) override { return inner_.CreateDirectoryWithParents(path); }
  std::vector<DirectoryEntry> ListDirectory(std::string_view directory) override {
    std::string_view folder = directory;
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.remove_suffix(1);
    if (Hits(rules_.list_fails, folder)) return {};
    return inner_.ListDirectory(directory);
  }

  int injected = 0;   // faults injected so far
  int deletions = 0;  // DeleteOwnFile calls

 private:
  bool Hits(const std::vector<std::string>& names, std::string_view path) {
    std::string_view bare = NamePart(path);
    for (const std::string& name : names) {
      if (name == "*" || CompareNamesIgnoringCase(name, bare) == 0) {
        ++injected;
        return true;
      }
    }
    if (rules_.random_probability > 0 && std::bernoulli_distribution(rules_.random_probability)(random_)) {
      ++injected;
      return true;
    }
    return false;
  }

  FileSystem& inner_;
  FaultRules rules_;
  std::mt19937 random_;
};

}  // namespace ztrx::testing

#pragma once
// A file system decorator that injects faults: files that cannot be opened or
// deliver fewer bytes, moves that fail, writes that fail midway, listings that
// fail. Running as root, permissions alone cannot make these happen.

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/names.h"

namespace ztrx::testing {

// What a test lets through of a stream written to: `allow(count)` gives how
// many of `count` bytes the next write may take (fewer: a short write, as on a
// full disk; 0: the write fails); `finish()` whether Finish may succeed (when
// not, the file is closed as far as written).
struct WriteHooks {
  std::function<std::int32_t(std::int32_t count)> allow;
  std::function<bool()> finish;
};

namespace hooked {

struct State {
  Stream inner;
  WriteHooks hooks;
};

inline State& Of(Stream& stream) { return *static_cast<State*>(stream.state()); }
inline std::int64_t Seek(Stream& s, std::int64_t to, SeekOrigin origin) { return Of(s).inner.Seek(to, origin); }
inline std::uint64_t GetSize(Stream& s) { return Of(s).inner.GetSize(); }
inline void SetSize(Stream& s, std::uint64_t size) { Of(s).inner.SetSize(size); }
inline std::int32_t Read(Stream& s, void* to, std::int32_t count) { return Of(s).inner.Read(to, count); }
inline std::int32_t Write(Stream& s, const void* from, std::int32_t count) {
  const std::int32_t allowed = Of(s).hooks.allow ? Of(s).hooks.allow(count) : count;
  if (allowed <= 0) return -1;
  return Of(s).inner.Write(from, allowed < count ? allowed : count);
}
inline void Close(Stream& s) { std::unique_ptr<State> owned(&Of(s)); }
inline bool Finish(Stream& s) {
  std::unique_ptr<State> owned(&Of(s));
  if (owned->hooks.finish && !owned->hooks.finish()) {
    owned->inner.Close();
    return false;
  }
  return owned->inner.Finish();
}
constexpr StreamOperations kOperations = {Seek, GetSize, SetSize, Read, Write, Close, Finish};

}  // namespace hooked

// `inner` (a stream written to) with the test's hooks; "no stream" stays none.
inline Stream HookedWritableStream(Stream inner, WriteHooks hooks) {
  if (!inner.is_open()) return inner;
  auto state = std::make_unique<hooked::State>(hooked::State{std::move(inner), std::move(hooks)});
  return Stream(&hooked::kOperations, state.release());
}

// Which operation a fault hits, by the bare name of its path (ignoring case),
// or every operation of that kind when the name is "*".
struct FaultRules {
  std::vector<std::string> cannot_open;        // OpenForReading gives no stream
  std::vector<std::string> short_read;         // the stream delivers all but the last byte
  std::vector<std::string> move_fails;         // moves from this file fail
  std::vector<std::string> write_fails;        // creation writes half the bytes, then fails; a stream
                                               // written to takes `room_before_full` bytes, then the disk is full
  std::vector<std::string> create_fails;       // CreateForWriting gives no stream
  std::vector<std::string> finish_fails;       // ending a stream written to fails (a delayed write error)
  std::vector<std::string> list_fails;         // listing this folder gives nothing
  std::vector<std::string> flush_fails;        // a flush of this file fails
  std::uint64_t room_before_full = 0;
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

  Stream CreateForWriting(std::string_view path) override {
    if (Hits(rules_.create_fails, path)) return {};
    Stream file = inner_.CreateForWriting(path);
    const bool fills = Hits(rules_.write_fails, path);
    const bool fails_at_end = Hits(rules_.finish_fails, path);
    if (!fills && !fails_at_end) return file;
    auto room = std::make_shared<std::uint64_t>(fills ? rules_.room_before_full : UINT64_MAX);
    return HookedWritableStream(std::move(file),
                                {[room](std::int32_t count) {
                                   const auto taken = static_cast<std::int32_t>(
                                       *room < static_cast<std::uint64_t>(count) ? *room : count);
                                   *room -= static_cast<std::uint64_t>(taken);
                                   return taken;
                                 },
                                 [fails_at_end] { return !fails_at_end; }});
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

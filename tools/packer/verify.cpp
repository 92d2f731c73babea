#include "tools/packer/verify.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "install/install_run.h"
#include "package/content_hash.h"
#include "package/package_format.h"
#include "package/package_source.h"
#include "platform/cp1251.h"
#include "platform/names.h"
#include "platform/user_interface.h"
#include "tools/host/host_files.h"
#include "tools/packer/tree.h"

namespace ztrx::packer {
namespace {

namespace fs = std::filesystem;

// Answers No to every question and keeps every text shown, so that any
// difficulty the installer meets becomes a difference.
class RecordingUser : public UserInterface {
 public:
  explicit RecordingUser(std::function<void(int)> on_progress) : on_progress_(std::move(on_progress)) {}
  void ShowMessage(const Text& text, MessageOwner) override { shown.push_back(Cp1251ToUtf8(text.bytes())); }
  bool AskYesNo(const Text& text) override {
    asked.push_back(Cp1251ToUtf8(text.bytes()));
    return false;
  }
  int Progress() const override { return progress_; }
  void SetProgress(int percent) override {
    progress_ = percent;
    if (on_progress_) on_progress_(percent);
  }
  void DispatchWaitingMessages() override {}
  void PostQuit() override {}

  std::vector<std::string> shown;
  std::vector<std::string> asked;

 private:
  std::function<void(int)> on_progress_;
  int progress_ = 0;
};

// A scratch folder removed with everything in it when the owner goes.
class ScratchFolder {
 public:
  ScratchFolder() : path_(host::MakeScratchFolder()) {}
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code error;
    if (!path_.empty()) fs::remove_all(host::PathOf(path_), error);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string Line(std::string_view what, std::string_view cp1251_name) {
  std::string name = Cp1251ToUtf8(cp1251_name);
  std::replace(name.begin(), name.end(), '\\', '/');
  return std::string(what) + " " + name;
}

// Files are compared and hashed in pieces of this size.
constexpr std::uint32_t kPiece = 1u << 20;

// Reads `stream` to its end in pieces, handing each to `take`; false when a read fails.
template <typename Take>
bool ReadPieces(Stream& stream, ByteBuffer& piece, Take&& take) {
  for (;;) {
    const std::int64_t got = ReadFully(stream, piece.data(), kPiece);
    if (got < 0) return false;
    if (got > 0) take(ByteSpan{piece.data(), static_cast<std::size_t>(got)});
    if (got < kPiece) return true;
  }
}

enum class Comparison { Same, Differs, ExpectedUnreadable, Missing };

// The new tree's file against the file the run wrote, piece by piece.
Comparison CompareFile(const std::string& host_path, FileSystem& files, const std::string& path) {
  Stream expected = host::OpenFileForReading(host_path);
  std::optional<ByteBuffer> expected_piece = ByteBuffer::Allocate(kPiece);
  std::optional<ByteBuffer> rebuilt_piece = ByteBuffer::Allocate(kPiece);
  if (!expected.is_open() || !expected_piece || !rebuilt_piece) return Comparison::ExpectedUnreadable;
  if (!files.FileExists(path)) return Comparison::Missing;
  Stream rebuilt = files.OpenForReading(path);
  if (!rebuilt.is_open()) return Comparison::Missing;
  for (;;) {
    const std::int64_t want = ReadFully(expected, expected_piece->data(), kPiece);
    if (want < 0) return Comparison::ExpectedUnreadable;
    const std::int64_t got = ReadFully(rebuilt, rebuilt_piece->data(), kPiece);
    if (got != want || !std::equal(expected_piece->data(), expected_piece->data() + want, rebuilt_piece->data())) {
      return Comparison::Differs;
    }
    if (want < kPiece) return Comparison::Same;
  }
}

// Whether the new tree's file is the one `header` (a Checked entry) names.
// nullopt when the file cannot be read.
std::optional<bool> FileMatchesCheck(const std::string& host_path, const EntryHeader& header) {
  Stream stream = host::OpenFileForReading(host_path);
  std::optional<ByteBuffer> piece = ByteBuffer::Allocate(kPiece);
  if (!stream.is_open() || !piece) return std::nullopt;
  ContentHasher hasher;
  std::uint64_t size = 0;
  if (!ReadPieces(stream, *piece, [&](ByteSpan bytes) {
        hasher.Add(bytes);
        size += bytes.size();
      })) {
    return std::nullopt;
  }
  return size == header.new_size && hasher.Digest() == header.new_hash;
}

// Each Checked entry's NewSize and NewHash against the new tree's file of its
// name (a leading VERSION entry from --version has none): the installer
// writes only what matches them, so a check must be of the new file.
void CompareChecks(ByteSpan package, const Tree& new_tree, std::vector<std::string>& differences) {
  std::optional<ByteBuffer> copy = ByteBuffer::CopyOf(package);
  if (!copy) return differences.push_back("not enough memory");
  Stream stream = CreateMemoryStream(std::move(*copy));
  LoadedPackage loaded = LoadPackageContent(stream);
  if (loaded.outcome != LoadOutcome::Loaded) return;  // already a difference of the run
  std::map<std::string, const TreeFile*> by_name;
  for (const TreeFile& file : new_tree.files) by_name[LowerCp1251(file.name)] = &file;
  ContentReader reader(loaded.content.span());
  EntryHeader header;
  while (reader.remaining() > 0 && ReadEntryHeader(reader, header) == HeaderOutcome::Ok) {
    reader.Seek(header.end());
    if (header.kind != EntryKind::Checked) continue;
    auto file = by_name.find(LowerCp1251(header.name));
    if (file == by_name.end()) continue;
    std::optional<bool> matches = FileMatchesCheck(file->second->host_path, header);
    if (matches && !*matches) {
      differences.push_back(Line("the check (NewSize, NewHash) is not of the new file", header.name));
    }
  }
}

}  // namespace

VerifyResult VerifyPackageFromEach(const std::vector<std::string>& old_roots, const std::string& new_root,
                                   ByteSpan package, const VerifyProgressHook& progress) {
  VerifyResult all;
  for (std::size_t tree = 0; tree < old_roots.size(); ++tree) {
    const std::string& old_root = old_roots[tree];
    VerifyProgressHook tree_progress;
    if (progress) {
      tree_progress = [&](const VerifyProgress& state) {
        VerifyProgress each = state;
        each.tree = tree;
        each.trees = old_roots.size();
        progress(each);
      };
    }
    VerifyResult one = VerifyPackage(old_root, new_root, package, tree_progress);
    for (std::string& difference : one.differences) {
      all.differences.push_back(old_roots.size() == 1 ? std::move(difference) : "from " + old_root + ": " + difference);
    }
  }
  all.matches = !old_roots.empty() && all.differences.empty();
  return all;
}

ByteSpan PackageOfFile(ByteSpan file, std::string& error) {
  std::optional<PackageLocation> location = FindPackageInFile(file, file.size(), error);
  if (!location) return {};
  return file.subspan(location->offset, static_cast<std::size_t>(location->end - location->offset));
}

VerifyResult VerifyPackage(const std::string& old_root, const std::string& new_root, ByteSpan package,
                           const VerifyProgressHook& progress) {
  VerifyResult result;
  ScratchFolder scratch;
  std::error_code error;
  std::string target = scratch.path() + "/target";
  if (scratch.path().empty() || !fs::create_directory(host::PathOf(target), error)) {
    result.differences.push_back("cannot make a scratch folder");
    return result;
  }
  fs::copy(host::PathOf(old_root), host::PathOf(target), fs::copy_options::recursive, error);
  if (error) {
    result.differences.push_back("cannot copy the old tree: " + error.message());
    return result;
  }
  std::optional<std::string> target_directory = host::InstallerPathOfDirectory(target);
  if (!target_directory) {
    result.differences.push_back("the scratch folder " + target + " has no Windows name");
    return result;
  }

  std::optional<ByteBuffer> copy = ByteBuffer::CopyOf(package);
  if (!copy) {
    result.differences.push_back("not enough memory");
    return result;
  }
  Stream package_stream = CreateMemoryStream(std::move(*copy));
  std::unique_ptr<FileSystem> files = host::MakeFileSystem();
  RecordingUser user([&](int percent) {
    if (!progress) return;
    VerifyProgress state;
    state.stage = "installing";
    state.bytes_total = package.size();
    state.bytes_done = package.size() * static_cast<std::uint64_t>(std::clamp(percent, 0, 100)) / 100;
    progress(state);
  });
  InstallRunResult run = RunInstall(*target_directory, package_stream, *files, user);

  for (const std::string& question : user.asked) result.differences.push_back("the installer asked: " + question);
  // The last text shown is the final report; any other is a refusal.
  for (std::size_t i = 0; i + 1 < user.shown.size(); ++i) {
    result.differences.push_back("the installer said: " + user.shown[i]);
  }
  if (run.method_refused || run.load_failed || !run.reported) {
    result.differences.push_back("the installer could not load the package");
  }
  for (const std::string& problem : run.problems) result.differences.push_back(Line("not installed:", problem));

  TreeScan new_tree = ScanNewTree(new_root);
  TreeScan old_tree = ScanOldTree(old_root);
  TreeScan result_tree = ScanOldTree(target);
  for (const std::string& problem : new_tree.problems) result.differences.push_back("new tree: " + problem);
  std::set<std::string> known;  // lower-case names that may stand in the result
  for (const TreeFile& file : old_tree.tree.files) known.insert(LowerCp1251(file.name));
  VerifyProgress comparing;
  comparing.stage = "comparing";
  comparing.files_total = new_tree.tree.files.size();
  for (const TreeFile& file : new_tree.tree.files) comparing.bytes_total += file.size;
  for (const TreeFile& file : new_tree.tree.files) {
    known.insert(LowerCp1251(file.name));
    if (progress) {
      comparing.name = file.name;
      progress(comparing);
    }
    switch (CompareFile(file.host_path, *files, *target_directory + file.name)) {
      case Comparison::ExpectedUnreadable:
        result.differences.push_back(Line("cannot read the new file", file.name));
        break;
      case Comparison::Missing:
        result.differences.push_back(Line("missing:", file.name));
        break;
      case Comparison::Differs:
        result.differences.push_back(Line("differs:", file.name));
        break;
      case Comparison::Same:
        break;
    }
    ++comparing.files_done;
    comparing.bytes_done += file.size;
  }
  CompareChecks(package, new_tree.tree, result.differences);
  std::set<std::string> written;  // lower-case names the run wrote, each followed by '.'
  for (const std::string& name : run.updated) {
    written.insert(LowerCp1251(name) + ".");
    // The leading VERSION entry writes a file that the new tree need not hold.
    if (name == kVersionEntryName) known.insert(LowerCp1251(name));
  }
  // A backup copy is "<written name>.<anything>.old": its prefixes up to each
  // dot are looked up, so the check does not grow with the number written.
  auto is_backup = [&](const std::string& lower) {
    if (!lower.ends_with(".old")) return false;
    for (std::size_t dot = lower.find('.'); dot != std::string::npos; dot = lower.find('.', dot + 1)) {
      if (written.count(lower.substr(0, dot + 1)) != 0) return true;
    }
    return false;
  };
  for (const TreeFile& file : result_tree.tree.files) {
    std::string lower = LowerCp1251(file.name);
    if (known.count(lower) == 0 && !is_backup(lower)) result.differences.push_back(Line("unexpected file:", file.name));
  }
  result.matches = result.differences.empty();
  return result;
}

}  // namespace ztrx::packer

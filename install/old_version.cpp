#include "install/old_version.h"

#include <string>
#include <vector>

#include "install/file_names.h"
#include "install/messages.h"
#include "package/package_format.h"
#include "platform/names.h"

namespace ztrx {
namespace {

std::uint32_t RotateLeftOne(std::uint32_t value) { return (value << 1) | (value >> 31); }

bool AskCannotOpen(UserInterface& user, std::string_view path) {
  std::string text(messages::kQuestionCannotOpen);
  text.append(path);
  text.append(messages::kQuestionContinueSuffix);
  return user.AskYesNo(text);
}

bool AskCannotRead(UserInterface& user, std::string_view base_name) {
  std::string text(messages::kQuestionCannotReadSource);
  text.append(base_name);
  text.append(messages::kQuestionSourceSkippedSuffix);
  return user.AskYesNo(text);
}

bool AskCannotFind(UserInterface& user, std::string_view base_name, std::string_view name) {
  std::string text(messages::kQuestionCannotFindSource);
  text.append(base_name);
  text.append(messages::kQuestionOrOldVersionFor);
  text.append(name);
  text.append(messages::kQuestionWillBeSkippedSuffix);
  return user.AskYesNo(text);
}

// The candidates in listing order: the base name itself and its backups.
std::vector<DirectoryEntry> ListCandidates(FileSystem& files, const std::string& folder, std::string_view bare) {
  std::vector<DirectoryEntry> candidates;
  std::string backup_prefix(bare);
  backup_prefix += '.';
  for (DirectoryEntry& entry : files.ListDirectory(folder)) {
    if (CompareNamesIgnoringCase(entry.name, bare) == 0 || MatchesOldName(entry.name, backup_prefix, -1)) {
      candidates.push_back(std::move(entry));
    }
  }
  SortListing(candidates);
  return candidates;
}

// What has been read so far. The candidate that agrees with the checksum
// wins over the plain last one; a short read drops both.
class Choice {
 public:
  bool has_result() const { return agreeing_ || last_; }
  std::optional<ByteBuffer> Take() { return agreeing_ ? std::move(agreeing_) : std::move(last_); }
  void Drop() {
    agreeing_.reset();
    last_.reset();
  }
  // A buffer to read the next candidate into: the plain last one's memory when
  // there is one (it is replaced or dropped by that read whatever happens).
  std::optional<ByteBuffer> BufferFor(std::uint32_t size) {
    if (!last_ || last_->size() != size) return ByteBuffer::Allocate(size);
    std::optional<ByteBuffer> reused = std::move(last_);
    last_.reset();
    return reused;
  }
  void Add(ByteBuffer bytes, bool agrees) {
    if (agrees) {
      agreeing_ = std::move(bytes);
      last_.reset();
    } else if (!agreeing_) {
      last_ = std::move(bytes);
    }
  }

 private:
  std::optional<ByteBuffer> agreeing_;
  std::optional<ByteBuffer> last_;
};

}  // namespace

bool OldVersionChecksumAgrees(ByteSpan bytes, std::uint32_t stored_checksum) {
  std::uint32_t value = 0;
  std::size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4) {
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) | static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
                          static_cast<std::uint32_t>(bytes[i + 2]) << 16 | static_cast<std::uint32_t>(bytes[i + 3]) << 24;
    value = RotateLeftOne(value) ^ group;
  }
  const std::size_t tail = bytes.size() - i;
  if (tail == 0) return value == stored_checksum;
  std::uint32_t group = 0;
  for (std::size_t k = 0; k < tail; ++k) group |= static_cast<std::uint32_t>(bytes[i + k]) << (8 * k);
  value = RotateLeftOne(value) ^ group;
  const std::uint32_t fixed_bits = (1u << (8 * tail)) - 1;
  return (value & fixed_bits) == (stored_checksum & fixed_bits);
}

OldVersionSearch FindOldVersion(FileSystem& files, UserInterface& user, std::string_view target_directory,
                                std::string_view base_name, std::string_view name, std::uint32_t old_size,
                                std::uint32_t old_checksum) {
  RelativeName relative = SplitRelativeName(base_name);
  std::vector<DirectoryEntry> candidates;
  std::string folder(target_directory);
  folder.append(relative.folder);
  // A base name that breaks the path rule could lead out of the target directory.
  if (CheckEntryPath(base_name) && !relative.bare.empty()) candidates = ListCandidates(files, folder, relative.bare);

  Choice choice;
  for (const DirectoryEntry& candidate : candidates) {
    if (candidate.size != old_size) continue;
    std::string path = folder + candidate.name;
    Stream file = files.OpenForReading(path);
    if (!file.is_open()) {
      if (!AskCannotOpen(user, path)) return {std::nullopt, false};
      return {choice.Take(), true};
    }
    std::optional<ByteBuffer> bytes = choice.BufferFor(old_size);
    bool read_in_full = bytes && ReadFully(file, bytes->data(), old_size) == static_cast<std::int64_t>(old_size);
    file.Close();
    if (!read_in_full) {
      choice.Drop();
      if (!AskCannotRead(user, base_name)) return {std::nullopt, false};
      continue;
    }
    bool agrees = OldVersionChecksumAgrees(bytes->span(), old_checksum);
    choice.Add(std::move(*bytes), agrees);
  }
  if (choice.has_result()) return {choice.Take(), true};
  return {std::nullopt, AskCannotFind(user, base_name, name)};
}

}  // namespace ztrx

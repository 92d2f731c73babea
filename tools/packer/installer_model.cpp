#include "tools/packer/installer_model.h"

#include <algorithm>

#include "install/file_names.h"
#include "tools/package_writer/package_writer.h"
#include "platform/cp1251.h"
#include "platform/names.h"

namespace ztrx::packer {
namespace {

// Fixed bits of a stored checksum: the high bytes of a last partial group are padding.
std::uint32_t FixedBits(std::uint64_t size) {
  unsigned tail = static_cast<unsigned>(size % 4);
  return tail == 0 ? 0xFFFFFFFFu : (1u << (8 * tail)) - 1;
}

std::uint64_t HashBytes(ByteSpan bytes) {
  // FNV-1a over 8-byte words, then the tail; equal hashes are taken as equal content.
  std::uint64_t hash = 0xCBF29CE484222325ull ^ bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    for (int b = 7; b >= 0; --b) word = word << 8 | bytes[i + static_cast<std::size_t>(b)];
    hash = (hash ^ word) * 0x100000001B3ull;
    hash ^= hash >> 29;
  }
  for (; i < bytes.size(); ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
  return hash;
}

}  // namespace

ContentKey KeyOf(ByteSpan bytes) { return {bytes.size(), writer::OldVersionChecksum(bytes), HashBytes(bytes)}; }

void InstallerModel::AddFile(std::string_view name, const ContentKey& content) {
  RelativeName split = SplitRelativeName(name);
  folders_[LowerCp1251(split.folder)].push_back({std::string(split.bare), content});
}

const InstallerModel::File* InstallerModel::Find(std::string_view name) const {
  RelativeName split = SplitRelativeName(name);
  auto folder = folders_.find(LowerCp1251(split.folder));
  if (folder == folders_.end()) return nullptr;
  for (const File& file : folder->second) {
    if (CompareNamesIgnoringCase(file.bare, split.bare) == 0) return &file;
  }
  return nullptr;
}

std::optional<ContentKey> InstallerModel::ContentOf(std::string_view name) const {
  const File* file = Find(name);
  if (file == nullptr) return std::nullopt;
  return file->content;
}

std::optional<ContentKey> InstallerModel::ChooseOldVersion(std::string_view base_name, std::uint64_t old_size,
                                                           std::uint32_t old_checksum) const {
  RelativeName split = SplitRelativeName(base_name);
  auto folder = folders_.find(LowerCp1251(split.folder));
  if (folder == folders_.end()) return std::nullopt;
  std::string backups = std::string(split.bare) + ".*.old";
  std::vector<DirectoryEntry> listing;
  std::vector<const ContentKey*> contents;
  for (const File& file : folder->second) {
    if (CompareNamesIgnoringCase(file.bare, split.bare) == 0 || MatchesMask(file.bare, backups)) {
      listing.push_back({file.bare, false, file.content.size, listing.size()});
      contents.push_back(&file.content);
    }
  }
  SortListing(listing);
  std::optional<ContentKey> last_sized, last_agreeing;
  std::uint32_t fixed = FixedBits(old_size);
  for (const DirectoryEntry& entry : listing) {
    if (entry.size != old_size || old_size >= (std::uint64_t{1} << 32)) continue;
    const ContentKey& content = *contents[entry.creation_time];
    last_sized = content;
    if (((content.checksum ^ old_checksum) & fixed) == 0) last_agreeing = content;
  }
  return last_agreeing ? last_agreeing : last_sized;
}

std::string InstallerModel::NextBackupName(std::string_view folder, std::string_view bare,
                                           std::string_view tag) const {
  std::string prefix = std::string(bare) + "." + (tag.empty() ? std::string() : std::string(tag) + "-");
  std::string mask = prefix + "???.old";
  int highest = -1;
  auto files = folders_.find(LowerCp1251(folder));
  if (files != folders_.end()) {
    for (const File& file : files->second) {
      if (MatchesMask(file.bare, mask)) {
        highest = std::max(highest, ParseBackupNumber(std::string_view(file.bare).substr(file.bare.size() - 7, 3)));
      }
    }
  }
  for (int number = highest + 1; number <= 999; ++number) {
    std::string candidate = prefix + ThreeDigits(number) + ".old";
    if (Find(std::string(folder) + candidate) == nullptr) return candidate;
  }
  return {};
}

bool InstallerModel::Write(std::string_view name, const ContentKey& content, bool leading_version_entry,
                           std::string_view version_tag) {
  RelativeName split = SplitRelativeName(name);
  std::vector<File>& folder = folders_[LowerCp1251(split.folder)];
  auto existing = std::find_if(folder.begin(), folder.end(),
                               [&](const File& file) { return CompareNamesIgnoringCase(file.bare, split.bare) == 0; });
  if (existing == folder.end()) {
    folder.push_back({std::string(split.bare), content});
    return true;
  }
  if (existing->content == content) return true;
  if (leading_version_entry) {
    existing->content = content;
    return true;
  }
  std::string backup = NextBackupName(split.folder, split.bare, version_tag);
  if (backup.empty()) return false;
  existing->bare = backup;
  folder.push_back({std::string(split.bare), content});
  return true;
}

}  // namespace ztrx::packer

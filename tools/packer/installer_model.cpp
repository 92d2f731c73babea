#include "tools/packer/installer_model.h"

#include "install/backup_copies.h"
#include "install/file_names.h"
#include "install/old_version.h"
#include "package/package_format.h"
#include "platform/cp1251.h"
#include "platform/names.h"

namespace ztrx::packer {
namespace {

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

// The entry named `bare` in a folder, nullopt when there is none.
std::optional<FolderNames::Slot> FileNamed(const FolderNames& names, std::string_view bare) {
  std::vector<FolderNames::Slot> slots = names.Named(bare);
  if (slots.empty()) return std::nullopt;
  return slots.front();
}

}  // namespace

ContentKey KeyOf(ByteSpan bytes) { return {bytes.size(), OldVersionChecksum(bytes), HashBytes(bytes)}; }

InstallerModel::Folder* InstallerModel::FolderOf(std::string_view relative_folder) const {
  auto found = folders_.find(LowerCp1251(relative_folder));
  return found == folders_.end() ? nullptr : found->second.get();
}

InstallerModel::Folder& InstallerModel::FolderFor(std::string_view relative_folder) {
  std::unique_ptr<Folder>& folder = folders_[LowerCp1251(relative_folder)];
  if (!folder) folder = std::make_unique<Folder>();
  return *folder;
}

void InstallerModel::Put(Folder& folder, std::string_view bare, const ContentKey& content) {
  FolderNames::Slot slot = folder.names.Add({std::string(bare), false, content.size, 0});
  if (slot >= folder.contents.size()) folder.contents.resize(slot + 1);
  folder.contents[slot] = content;
}

void InstallerModel::AddFile(std::string_view name, const ContentKey& content) {
  RelativeName split = SplitRelativeName(name);
  Put(FolderFor(split.folder), split.bare, content);
}

std::optional<ContentKey> InstallerModel::ContentOf(std::string_view name) const {
  RelativeName split = SplitRelativeName(name);
  const Folder* folder = FolderOf(split.folder);
  std::optional<FolderNames::Slot> slot;
  if (folder != nullptr) slot = FileNamed(folder->names, split.bare);
  if (!slot) return std::nullopt;
  return folder->contents[*slot];
}

std::vector<ContentKey> InstallerModel::OldVersionCandidates(std::string_view base_name, std::uint64_t old_size) const {
  RelativeName split = SplitRelativeName(base_name);
  const Folder* folder = FolderOf(split.folder);
  if (folder == nullptr || old_size >= (std::uint64_t{1} << 32)) return {};
  // The installer's listing order, with the slot standing in for the creation time.
  std::vector<DirectoryEntry> listing;
  for (FolderNames::Slot slot : folder->names.NameAndOldCopies(split.bare)) {
    const DirectoryEntry& entry = folder->names.at(slot);
    if (entry.size == old_size) listing.push_back({entry.name, false, entry.size, slot});
  }
  SortListing(listing);
  std::vector<ContentKey> candidates;
  for (const DirectoryEntry& entry : listing) candidates.push_back(folder->contents[entry.creation_time]);
  return candidates;
}

std::optional<ContentKey> InstallerModel::ChooseOldVersion(std::string_view base_name, std::uint64_t old_size,
                                                           std::uint32_t old_checksum) const {
  OldVersionChoice<ContentKey> choice;
  for (const ContentKey& content : OldVersionCandidates(base_name, old_size)) {
    choice.Add(content, OldVersionChecksumsAgree(content.checksum, old_checksum, old_size));
  }
  return choice.Take();
}

bool InstallerModel::Write(std::string_view name, const ContentKey& content, bool leading_version_entry,
                           std::string_view version_tag) {
  RelativeName split = SplitRelativeName(name);
  Folder& folder = FolderFor(split.folder);
  std::optional<FolderNames::Slot> existing = FileNamed(folder.names, split.bare);
  if (!existing) {
    Put(folder, split.bare, content);
    return true;
  }
  const FolderNames::Slot slot = *existing;
  if (folder.contents[slot] == content) return true;
  if (leading_version_entry) {
    folder.contents[slot] = content;
    folder.names.at(slot).size = content.size;
    return true;
  }
  BackupNumbering numbering(split.bare, version_tag);
  for (FolderNames::Slot other : folder.names.NameAndOldCopies(split.bare)) numbering.Consider(folder.names.at(other).name);
  std::string backup = numbering.Next([&](std::string_view candidate) { return FileNamed(folder.names, candidate).has_value(); });
  if (backup.empty()) return false;
  folder.names.Rename(slot, backup);
  Put(folder, split.bare, content);
  return true;
}

}  // namespace ztrx::packer

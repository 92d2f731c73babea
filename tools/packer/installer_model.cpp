/*
 * Replays the installer's effect on the target directory, per folder, so the packer can check each
 * entry before writing. Folders are keyed by their lower-cased relative name, and each folder's
 * FolderNames slot number doubles as the index into its contents vector. CandidatesOfSize rebuilds
 * the installer's listing of a base and its old copies; ChooseOldVersion and the two Finds checks
 * read that listing. Write renames a differing file to its next backup name before putting the new
 * content under the bare name.
 */
#include "tools/packer/installer_model.h"

#include "install/backup_copies.h"
#include "install/file_names.h"
#include "install/old_version.h"
#include "package/content_hash.h"
#include "package/package_format.h"
#include "platform/cp1251.h"
#include "platform/names.h"

namespace ztrx::packer {
namespace {

// The entry named `bare` in a folder, nullopt when there is none.
std::optional<FolderNames::Slot> FileNamed(const FolderNames& names, std::string_view bare) {
  // Only the first of the slots Named returns is taken.
  std::vector<FolderNames::Slot> slots = names.Named(bare);
  if (slots.empty()) return std::nullopt;
  return slots.front();
}

}  // namespace

ContentKey KeyOf(ByteSpan bytes) { return {bytes.size(), OldVersionChecksum(bytes), ContentHash(bytes)}; }

InstallerModel::Folder* InstallerModel::FolderOf(std::string_view relative_folder) const {
  // Lower-casing the key makes lookups ignore letter case, as FolderFor does when it stores
  // folders.
  auto found = folders_.find(LowerCp1251(relative_folder));
  return found == folders_.end() ? nullptr : found->second.get();
}

InstallerModel::Folder& InstallerModel::FolderFor(std::string_view relative_folder) {
  // operator[] inserts an empty pointer for an unseen folder, which the next line fills.
  std::unique_ptr<Folder>& folder = folders_[LowerCp1251(relative_folder)];
  if (!folder) folder = std::make_unique<Folder>();
  return *folder;
}

void InstallerModel::Put(Folder& folder, std::string_view bare, const ContentKey& content) {
  // The new entry's creation time is 0. The contents vector grows to cover the returned slot, so
  // every slot stays a valid index into it.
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
  // For an unknown folder the slot stays empty, so the next line returns before the null folder is
  // dereferenced.
  if (folder != nullptr) slot = FileNamed(folder->names, split.bare);
  if (!slot) return std::nullopt;
  return folder->contents[*slot];
}

std::vector<ContentKey> InstallerModel::CandidatesOfSize(std::string_view base_name, std::uint64_t size) const {
  RelativeName split = SplitRelativeName(base_name);
  const Folder* folder = FolderOf(split.folder);
  // Sizes of 4 GiB or more yield no candidates.
  if (folder == nullptr || size >= (std::uint64_t{1} << 32)) return {};
  // The installer's listing order, with the slot standing in for the creation time.
  std::vector<DirectoryEntry> listing;
  for (FolderNames::Slot slot : folder->names.NameAndOldCopies(split.bare)) {
    const DirectoryEntry& entry = folder->names.at(slot);
    // The slot rides in creation_time so that, after sorting, it still indexes contents.
    listing.push_back({entry.name, false, entry.size, slot});
  }
  SortListing(listing);
  std::vector<ContentKey> candidates;
  for (const DirectoryEntry& entry : listing) {
    if (entry.size == size) candidates.push_back(folder->contents[entry.creation_time]);
  }
  return candidates;
}

std::optional<ContentKey> InstallerModel::ChooseOldVersion(std::string_view base_name, std::uint64_t old_size,
                                                           std::uint32_t old_checksum) const {
  OldVersionChoice<ContentKey> choice;
  for (const ContentKey& content : CandidatesOfSize(base_name, old_size)) {
    choice.Add(content, OldVersionChecksumsAgree(content.checksum, old_checksum, old_size));
  }
  return choice.Take();
}

bool InstallerModel::FindsCheckedOldVersion(std::string_view base_name, const ContentKey& base) const {
  for (const ContentKey& content : CandidatesOfSize(base_name, base.size)) {
    if (content == base) return true;
  }
  return false;
}

bool InstallerModel::FindsAlternativeOldVersion(std::string_view base_name, const ContentKey& base) const {
  for (const ContentKey& content : CandidatesOfSize(base_name, base.size)) {
    // Only the first agreeing candidate decides. With A (agrees, other content) listed before B
    // (equal to base), the loop returns false at A.
    if (OldVersionChecksumsAgree(content.checksum, base.checksum, base.size)) return content == base;
  }
  return false;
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
    // The entry is overwritten in place, so its recorded size must follow the new content.
    folder.names.at(slot).size = content.size;
    return true;
  }
  BackupNumbering numbering(split.bare, version_tag);
  // Every existing backup name is shown to numbering, and the lambda rejects any candidate already
  // in the folder, so Next yields an unused name.
  for (FolderNames::Slot other : folder.names.NameAndOldCopies(split.bare)) numbering.Consider(folder.names.at(other).name);
  std::string backup = numbering.Next([&](std::string_view candidate) { return FileNamed(folder.names, candidate).has_value(); });
  // An empty name means none is left; the model stays unchanged.
  if (backup.empty()) return false;
  // The old content keeps its slot under the backup name, and Put gives the new content a fresh
  // slot.
  folder.names.Rename(slot, backup);
  Put(folder, split.bare, content);
  return true;
}

}  // namespace ztrx::packer

#pragma once
// A model of the target directory while the installer runs a package: which
// file contents stand under which names, which backup copies each replaced
// file leaves, and which old version a delta entry would be rebuilt from. The
// planner runs every entry through it before the package is written.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/folder_names.h"
#include "platform/byte_buffer.h"

namespace ztrx::packer {

// What the installer can tell apart about a file's content: its size, its
// OldVersionChecksum, and its ContentHash (the NewHash of a Checked entry that
// makes it; equal hashes are taken as equal content).
struct ContentKey {
  std::uint64_t size = 0;
  std::uint32_t checksum = 0;
  std::uint64_t hash = 0;
  bool operator==(const ContentKey&) const = default;
};

ContentKey KeyOf(ByteSpan bytes);

class InstallerModel {
 public:
  // A file present before the run (relative name, code page 1251).
  void AddFile(std::string_view name, const ContentKey& content);

  // The content the installer would load as the old version of a delta entry
  // with this base name, OldSize and OldVersionChecksum: among the base and its
  // "<base>.*.old" copies in the base's folder, of exactly `old_size` bytes, in
  // listing order, the last one agreeing with the checksum on the bits the
  // packer fixes, else the last one. nullopt when no candidate has the size.
  std::optional<ContentKey> ChooseOldVersion(std::string_view base_name, std::uint64_t old_size,
                                             std::uint32_t old_checksum) const;

  // Whether the installer finds the old version of a Checked entry's delta
  // made against `base`: among the same candidates as above (base and its
  // copies of base.size bytes, in listing order), the first that rebuilds the
  // checked file wins. The model counts a candidate as rebuilding it when it
  // holds `base` itself; another content might rebuild it too (a delta need
  // not read every byte), which the model does not predict, so a delta it
  // trusts is always found.
  bool FindsCheckedOldVersion(std::string_view base_name, const ContentKey& base) const;

  // The same for a delta that is one of several alternatives of a Checked
  // entry: only the first candidate whose checksum agrees with base's is
  // rebuilt, so it must hold `base` itself.
  bool FindsAlternativeOldVersion(std::string_view base_name, const ContentKey& base) const;

  // The installer writes `content` to `name`: an identical file stays; any
  // other is first moved to its next backup name (not for the leading VERSION
  // entry, which is written in place). False when no backup name is left (the
  // installer would ask whether to go on without one).
  bool Write(std::string_view name, const ContentKey& content, bool leading_version_entry,
             std::string_view version_tag);

  // The content under `name`, ignoring letter case; nullopt when there is none.
  std::optional<ContentKey> ContentOf(std::string_view name) const;

 private:
  // A folder's names, indexed as the installer indexes them, with each file's
  // content in the slot's creation_time (the model never needs real times).
  struct Folder {
    FolderNames names;
    std::vector<ContentKey> contents;  // by slot
  };
  // Folders keyed by their lower-case relative name ("" or ending with '\').
  std::unordered_map<std::string, std::unique_ptr<Folder>> folders_;

  Folder* FolderOf(std::string_view relative_folder) const;
  // The contents of the base and its "<base>.*.old" copies of `size` bytes, in
  // the installer's listing order; empty when the folder is unknown.
  std::vector<ContentKey> CandidatesOfSize(std::string_view base_name, std::uint64_t size) const;
  Folder& FolderFor(std::string_view relative_folder);
  static void Put(Folder& folder, std::string_view bare, const ContentKey& content);
};

}  // namespace ztrx::packer

#pragma once
// The names of one folder, indexed so that a name and its old copies are found
// without going through the whole folder. The install run keeps one per folder
// it works in, and the packer's model of the target directory one per folder.
// Built from vectors only: the installer's image has no room for the standard
// hash containers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace ztrx {

// Hash of a name ignoring letter case (code page 1251).
std::uint32_t HashNameIgnoringCase(std::string_view name);

// Values filed under 32-bit hashes; the caller tells the keys apart.
class HashChains {
 public:
  void Insert(std::uint32_t hash, std::uint32_t value);
  // Removes one filing of `value` under `hash`, if there is one.
  void Erase(std::uint32_t hash, std::uint32_t value);
  // Calls `visit(value)` for every value filed under `hash`.
  template <typename Visit>
  void ForEach(std::uint32_t hash, Visit&& visit) const {
    if (heads_.empty()) return;
    for (std::uint32_t at = heads_[hash & (heads_.size() - 1)]; at != kEnd; at = links_[at].next) {
      if (links_[at].hash == hash) visit(links_[at].value);
    }
  }

 private:
  static constexpr std::uint32_t kEnd = 0xFFFFFFFFu;
  struct Link {
    std::uint32_t hash;
    std::uint32_t value;
    std::uint32_t next;
  };
  void Grow();

  std::vector<std::uint32_t> heads_;  // a power of two of chain heads
  std::vector<Link> links_;
  std::vector<std::uint32_t> free_links_;
  std::size_t count_ = 0;
};

class FolderNames {
 public:
  using Slot = std::uint32_t;

  // Adds an entry (its name as stored on disk) and returns its slot, which
  // stays valid until the entry is removed.
  Slot Add(DirectoryEntry entry);
  // Removes the entry in `slot`.
  void Remove(Slot slot);
  // Gives the entry in `slot` another name.
  void Rename(Slot slot, std::string_view name);

  DirectoryEntry& at(Slot slot) { return entries_[slot]; }
  const DirectoryEntry& at(Slot slot) const { return entries_[slot]; }

  // The slots of the entries named `bare`, ignoring case (several only where
  // the file system tells letter case apart).
  std::vector<Slot> Named(std::string_view bare) const;
  // The slots of the entries that IsNameOrOldCopy of `bare`, in no particular order.
  std::vector<Slot> NameAndOldCopies(std::string_view bare) const;

 private:
  // Files the entry under its name and, as an old copy, under every stem it
  // could be an old copy of (or takes it out of them).
  void Index(Slot slot, bool add);

  std::vector<DirectoryEntry> entries_;  // removed entries stay empty until their slot is reused
  std::vector<Slot> free_slots_;
  HashChains by_name_;
  HashChains by_stem_;  // "<stem>.*.old" names by stem
};

}  // namespace ztrx

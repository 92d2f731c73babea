/*
 * Indexes a folder's names in two hash-chain tables keyed by a case-insensitive FNV-1a hash: one
 * files each entry under its full name, the other under every stem that an old copy
 * "<stem>.<anything>.old" could belong to. HashChains keeps its chains in vectors with a
 * power-of-two array of heads and reuses freed links; FolderNames keeps entries in slots, reuses
 * freed slots, and files an entry again on every add, remove and rename. Lookups hash the wanted
 * name and then compare the names themselves, since hashes may collide.
 */
#include "install/folder_names.h"

#include "platform/cp1251.h"
#include "platform/names.h"

namespace ztrx {
namespace {

constexpr std::uint32_t kHashStart = 2166136261u;  // FNV-1a
std::uint32_t HashStep(std::uint32_t hash, char c) {
  // Lower-casing each byte before mixing it in makes "A.DLL" and "a.dll" hash alike.
  return (hash ^ static_cast<unsigned char>(LowerCp1251(c))) * 16777619u;
}

constexpr std::string_view kOldSuffix = ".old";

// True when `name` ends with ".old", ignoring case.
bool EndsWithOld(std::string_view name) {
  return name.size() >= kOldSuffix.size() &&
         CompareNamesIgnoringCase(name.substr(name.size() - kOldSuffix.size()), kOldSuffix) == 0;
}

}  // namespace

std::uint32_t HashNameIgnoringCase(std::string_view name) {
  std::uint32_t hash = kHashStart;
  for (char c : name) hash = HashStep(hash, c);
  return hash;
}

void HashChains::Grow() {
  std::vector<std::uint32_t> old_heads = std::move(heads_);
  // Doubling keeps the size a power of two, so hash & (size - 1) picks a chain; the first growth
  // gives 16 heads.
  heads_.assign(old_heads.empty() ? 16 : old_heads.size() * 2, kEnd);
  for (std::uint32_t head : old_heads) {
    for (std::uint32_t at = head; at != kEnd;) {
      const std::uint32_t next = links_[at].next;
      std::uint32_t& chain = heads_[links_[at].hash & (heads_.size() - 1)];
      links_[at].next = chain;
      chain = at;
      at = next;
    }
  }
}

void HashChains::Insert(std::uint32_t hash, std::uint32_t value) {
  // Grows once the count reaches the number of heads, so chains stay short on average.
  if (count_ >= heads_.size()) Grow();
  std::uint32_t link;
  if (free_links_.empty()) {
    link = static_cast<std::uint32_t>(links_.size());
    links_.push_back({});
  } else {
    link = free_links_.back();
    free_links_.pop_back();
  }
  std::uint32_t& chain = heads_[hash & (heads_.size() - 1)];
  links_[link] = {hash, value, chain};
  chain = link;
  ++count_;
}

void HashChains::Erase(std::uint32_t hash, std::uint32_t value) {
  if (heads_.empty()) return;
  // Walks through pointers to the next fields, so that the found link can be unhooked by rewriting
  // whatever points to it.
  for (std::uint32_t* at = &heads_[hash & (heads_.size() - 1)]; *at != kEnd; at = &links_[*at].next) {
    if (links_[*at].hash == hash && links_[*at].value == value) {
      const std::uint32_t link = *at;
      *at = links_[link].next;
      free_links_.push_back(link);
      --count_;
      return;
    }
  }
}

void FolderNames::Index(Slot slot, bool add) {
  const std::string& name = entries_[slot].name;
  const bool old_copy = EndsWithOld(name);
  std::uint32_t hash = kHashStart;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // "<stem>.<anything>.old": a dot after a non-empty stem, with ".old" still to come.
    if (old_copy && i > 0 && name[i] == '.' && i + 1 + kOldSuffix.size() <= name.size()) {
      add ? by_stem_.Insert(hash, slot) : by_stem_.Erase(hash, slot);
    }
    hash = HashStep(hash, name[i]);
  }
  add ? by_name_.Insert(hash, slot) : by_name_.Erase(hash, slot);
}

FolderNames::Slot FolderNames::Add(DirectoryEntry entry) {
  Slot slot;
  if (free_slots_.empty()) {
    slot = static_cast<Slot>(entries_.size());
    entries_.push_back(std::move(entry));
  } else {
    slot = free_slots_.back();
    free_slots_.pop_back();
    entries_[slot] = std::move(entry);
  }
  Index(slot, true);
  return slot;
}

void FolderNames::Remove(Slot slot) {
  Index(slot, false);
  entries_[slot] = DirectoryEntry{};
  free_slots_.push_back(slot);
}

void FolderNames::Rename(Slot slot, std::string_view name) {
  Index(slot, false);
  entries_[slot].name.assign(name);
  Index(slot, true);
}

std::vector<FolderNames::Slot> FolderNames::Named(std::string_view bare) const {
  std::vector<Slot> slots;
  by_name_.ForEach(HashNameIgnoringCase(bare), [&](Slot slot) {
    if (CompareNamesIgnoringCase(entries_[slot].name, bare) == 0) slots.push_back(slot);
  });
  return slots;
}

std::vector<FolderNames::Slot> FolderNames::NameAndOldCopies(std::string_view bare) const {
  std::vector<Slot> slots = Named(bare);
  by_stem_.ForEach(HashNameIgnoringCase(bare), [&](Slot slot) {
    // Stem hashes can collide, so each candidate is checked again, and the size test keeps a name
    // of the same length, already handled by Named, from being added twice.
    if (entries_[slot].name.size() != bare.size() && IsNameOrOldCopy(entries_[slot].name, bare)) slots.push_back(slot);
  });
  return slots;
}

}  // namespace ztrx

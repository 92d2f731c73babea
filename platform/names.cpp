/*
 * Compares names under code page 1251 case folding: wildcard matching, case-free ordering, sorting
 * a directory listing and recognising a name or its ".old" copies. It also splits a path into its
 * directory and name parts.
 */
#include "platform/names.h"

#include <algorithm>

#include "platform/cp1251.h"

namespace ztrx {

bool MatchesMask(std::string_view name, std::string_view mask) {
  // Iterative wildcard match with one backtrack point: linear in practice, never recursive.
  std::size_t n = 0, m = 0;
  // After a mismatch that follows a '*', the star takes one more name character and matching
  // resumes after it. For example, "a*c" on "abbc" fails at the first 'b', retries with the star
  // covering "b", then "bb", then matches.
  std::size_t star = std::string_view::npos, star_name = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      star = m++;
      star_name = n;
    } else if (m < mask.size() && (mask[m] == '?' || LowerCp1251(mask[m]) == LowerCp1251(name[n]))) {
      ++m;
      ++n;
    } else if (star != std::string_view::npos) {
      m = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

bool MatchesAnyMask(std::string_view name, const std::vector<std::string_view>& masks) {
  return std::any_of(masks.begin(), masks.end(), [&](std::string_view mask) { return MatchesMask(name, mask); });
}

// Lower-cased bytes compare as unsigned, so bytes above 0x7F sort after ASCII, and a proper prefix
// sorts first.
int CompareNamesIgnoringCase(std::string_view a, std::string_view b) {
  std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    auto x = static_cast<unsigned char>(LowerCp1251(a[i]));
    auto y = static_cast<unsigned char>(LowerCp1251(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

namespace {

bool ListedBefore(const DirectoryEntry& x, const DirectoryEntry& y) {
  // Folders come before files, then entries go by name, size and creation time.
  if (x.is_directory != y.is_directory) return x.is_directory;
  int by_name = CompareNamesIgnoringCase(x.name, y.name);
  if (by_name != 0) return by_name < 0;
  if (x.size != y.size) return x.size < y.size;
  return x.creation_time < y.creation_time;
}

}  // namespace

void SortListing(std::vector<DirectoryEntry>& entries) {
  // Insertion sort: stable, and a few hundred bytes of the installer's image
  // where std::stable_sort costs some 3 KiB; the lists are candidates of one name.
  for (std::size_t sorted = 1; sorted < entries.size(); ++sorted) {
    // Moves each entry left while it sorts before its neighbour; equal entries never swap, which
    // keeps the sort stable.
    for (std::size_t at = sorted; at > 0 && ListedBefore(entries[at], entries[at - 1]); --at) {
      std::swap(entries[at], entries[at - 1]);
    }
  }
}

// Equal length means the name itself. Otherwise the name must start with bare and a dot and end in
// ".old", all ignoring case; for example, bare "game.exe" matches "GAME.EXE.2.old".
bool IsNameOrOldCopy(std::string_view listed, std::string_view bare) {
  constexpr std::string_view kSuffix = ".old";
  if (listed.size() == bare.size()) return CompareNamesIgnoringCase(listed, bare) == 0;
  return listed.size() >= bare.size() + 1 + kSuffix.size() && listed[bare.size()] == '.' &&
         CompareNamesIgnoringCase(listed.substr(0, bare.size()), bare) == 0 &&
         CompareNamesIgnoringCase(listed.substr(listed.size() - kSuffix.size()), kSuffix) == 0;
}

std::string_view DirectoryPart(std::string_view path) {
  // A drive colon counts as a separator, so "C:a.txt" gives "C:"; a path with no separator gives
  // an empty part.
  std::size_t last = path.find_last_of(":\\/");
  return last == std::string_view::npos ? std::string_view{} : path.substr(0, last + 1);
}

std::string_view NamePart(std::string_view path) { return path.substr(DirectoryPart(path).size()); }

}  // namespace ztrx

#pragma once
// How the installation engine names things on disk: an entry's folder and
// bare name, backup names and their numbers, and the matching of listings
// against a file's own name and its backups.

#include <string>
#include <string_view>

namespace ztrx {

// A relative name split at its last backslash: "sub\tool.dll" gives the
// folder "sub\" and the bare name "tool.dll"; a name without a folder gives
// an empty folder.
struct RelativeName {
  std::string_view folder;  // empty or ending with a backslash
  std::string_view bare;
};
RelativeName SplitRelativeName(std::string_view name);

// True when `listed` is `prefix` (ignoring letter case), then a middle part,
// then ".old" (ignoring case). The middle part has exactly `middle_length`
// characters, or any number (also none) when `middle_length` is negative.
// Characters of `prefix` are never wildcards: '*' and '?' match only themselves.
bool MatchesOldName(std::string_view listed, std::string_view prefix, int middle_length);

// True when a version tag can go into a file name without changing where the
// file goes: no backslash, slash, colon, "..", or control character.
bool IsSafeVersionTag(std::string_view tag);

// Reads the number of a backup name's three characters the platform's way: an
// optional sign, then decimal digits up to the first other character; no
// digits give 0 ("005" gives 5, "12x" 12, "abc" 0, "-07" -7).
int ParseBackupNumber(std::string_view digits);

// `number` (0..999) as exactly three decimal digits.
std::string ThreeDigits(int number);

}  // namespace ztrx

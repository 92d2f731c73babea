#pragma once
// Portable name handling shared by every platform: masks and listing order.

#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace ztrx {

// True when `name` matches `mask` whole, ignoring letter case (code page 1251):
// '?' matches exactly one character, '*' any run of characters including none.
bool MatchesMask(std::string_view name, std::string_view mask);

// True when `name` matches any of the masks.
bool MatchesAnyMask(std::string_view name, const std::vector<std::string_view>& masks);

// Orders names ignoring case: negative, zero or positive like strcmp. Puts a
// name before every longer name it begins, so a file comes before its backups,
// and backups of one tag in rising number order.
int CompareNamesIgnoringCase(std::string_view a, std::string_view b);

// True when `listed` is `bare` itself or one of its old copies, "<bare>.*.old"
// (a dot, any run of characters, ".old"), ignoring case: the names among which
// the old version of `bare` is looked for, its backup copies among them.
bool IsNameOrOldCopy(std::string_view listed, std::string_view bare);

// Sorts a listing: folders before files, then by name (CompareNamesIgnoringCase),
// then by size, then by creation time.
void SortListing(std::vector<DirectoryEntry>& entries);

}  // namespace ztrx

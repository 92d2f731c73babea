#include "install/backup_copies.h"

#include <algorithm>

#include "install/file_names.h"

namespace ztrx {

std::string MakeBackupName(FileSystem& files, std::string_view target_directory, std::string_view name,
                           std::string_view version_tag) {
  if (!IsSafeVersionTag(version_tag)) return {};
  RelativeName relative = SplitRelativeName(name);
  std::string folder(target_directory);
  folder.append(relative.folder);
  std::string prefix(relative.bare);
  prefix += '.';
  if (!version_tag.empty()) {
    prefix.append(version_tag);
    prefix += '-';
  }

  constexpr std::size_t kNumberAndSuffix = 7;  // "NNN.old"
  int highest = -1;
  for (const DirectoryEntry& entry : files.ListDirectory(folder)) {
    if (!MatchesOldName(entry.name, prefix, 3)) continue;
    std::string_view number = std::string_view(entry.name).substr(entry.name.size() - kNumberAndSuffix, 3);
    highest = std::max(highest, ParseBackupNumber(number));
  }

  constexpr int kLastNumber = 999;
  std::string candidate;
  // A name such as "-07" reads as a negative number; numbering never goes below 000.
  for (int number = std::max(highest + 1, 0); number <= kLastNumber; ++number) {
    candidate = folder + prefix + ThreeDigits(number) + ".old";
    if (!files.FileExists(candidate)) return candidate;
  }
  // Every number taken: the last candidate names an existing file, so the move fails.
  return candidate;
}

}  // namespace ztrx

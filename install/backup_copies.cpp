/*
 * Builds the full path for a file's next backup copy: the name is split into folder and bare name,
 * a BackupNumbering takes the highest number among the folder's listed old copies of that bare
 * name, and Next steps upward from there, asking the file system whether each candidate name is
 * already taken.
 */
#include "install/backup_copies.h"

namespace ztrx {

BackupNumbering::BackupNumbering(std::string_view bare, std::string_view version_tag)
    : prefix_(bare), possible_(IsSafeVersionTag(version_tag)) {
  prefix_ += '.';
  if (!version_tag.empty()) {
    prefix_.append(version_tag);
    prefix_ += '-';
  }
}

void BackupNumbering::Consider(std::string_view listed) {
  constexpr std::size_t kNumberAndSuffix = 7;  // "NNN.old"
  if (!MatchesOldName(listed, prefix_, 3)) return;
  // The number is the three characters just before ".old": for the prefix "a.dll.v2-", the listed
  // "a.dll.v2-007.old" gives "007", read as 7.
  highest_ = std::max(highest_, ParseBackupNumber(listed.substr(listed.size() - kNumberAndSuffix, 3)));
}

std::string MakeBackupName(FileSystem& files, std::string_view target_directory, std::string_view name,
                           std::string_view version_tag) {
  RelativeName relative = SplitRelativeName(name);
  BackupNumbering numbering(relative.bare, version_tag);
  if (!numbering.possible()) return {};
  std::string folder(target_directory);
  folder.append(relative.folder);
  // Every backup name is also an old copy of the bare name.
  for (const DirectoryEntry& entry : files.ListNameAndOldCopies(folder, relative.bare)) numbering.Consider(entry.name);
  std::string bare = numbering.Next([&](std::string_view candidate) { return files.FileExists(folder + std::string(candidate)); });
  return bare.empty() ? std::string() : folder + bare;
}

}  // namespace ztrx

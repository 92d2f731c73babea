#pragma once
// Backup copies: a replaced file is kept beside the new version under its own
// name + "." + [version tag + "-"] + a three-digit number + ".old".

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "install/file_names.h"
#include "platform/file_system.h"

namespace ztrx {

// The numbering of the backups of one bare name under one version tag, from
// the names present in the file's folder. The installer feeds it a listing and
// the packer its model of the folder, so both number backups alike.
class BackupNumbering {
 public:
  // Backups of `bare` under `version_tag` (may be empty).
  BackupNumbering(std::string_view bare, std::string_view version_tag);

  // False when the tag would change where the backup goes (see IsSafeVersionTag):
  // no backup name can be made.
  bool possible() const { return possible_; }

  // A name present in the folder; it counts when it is prefix + "???.old"
  // ignoring case, its number read by ParseBackupNumber.
  void Consider(std::string_view listed);

  // The bare name of the next backup: the first number from one above the
  // highest counted (never below 000) up to 999 whose name `taken_by_file`
  // rejects not; empty when no number is left or no name is possible.
  template <typename TakenByFile>
  std::string Next(TakenByFile&& taken_by_file) const {
    if (!possible_) return {};
    for (int number = std::max(highest_ + 1, 0); number <= kLastNumber; ++number) {
      std::string candidate = prefix_ + ThreeDigits(number) + ".old";
      if (!taken_by_file(std::string_view(candidate))) return candidate;
    }
    return {};
  }

 private:
  static constexpr int kLastNumber = 999;
  std::string prefix_;  // bare + "." + [tag + "-"]
  bool possible_ = true;
  int highest_ = -1;
};

// The full path for the next backup copy of `name` (relative to
// `target_directory`, which ends with a backslash), numbered among the
// backups with the same tag in the file's own folder (BackupNumbering).
// Empty when no number is left or the tag would change where the backup goes;
// the move to an empty name then fails. Creates, renames and deletes nothing;
// a folder that cannot be listed counts as holding no backups.
std::string MakeBackupName(FileSystem& files, std::string_view target_directory, std::string_view name,
                           std::string_view version_tag);

}  // namespace ztrx

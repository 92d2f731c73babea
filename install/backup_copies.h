#pragma once
// Backup copies: a replaced file is kept beside the new version under its own
// name + "." + [version tag + "-"] + a three-digit number + ".old".

#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace ztrx {

// The full path for the next backup copy of `name` (relative to
// `target_directory`, which ends with a backslash), numbered among the
// backups with the same tag in the file's own folder: one above the highest
// number present, then the first free one up to 999. Empty when no number is
// left or the tag would change where the backup goes (see IsSafeVersionTag);
// the move to an empty name then fails. Creates, renames and deletes nothing;
// a folder that cannot be listed counts as holding no backups.
std::string MakeBackupName(FileSystem& files, std::string_view target_directory, std::string_view name,
                           std::string_view version_tag);

}  // namespace ztrx

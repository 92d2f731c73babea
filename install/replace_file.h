#pragma once
// File replacement: puts one rebuilt file in place, keeping the file it
// replaces as a backup copy.

#include <string_view>

#include "platform/byte_buffer.h"
#include "platform/file_system.h"
#include "platform/user_interface.h"

namespace ztrx {

enum class ReplaceOutcome {
  Unchanged,      // the file already holds exactly the new bytes: nothing written
  Written,        // the new version is in place
  BackupRefused,  // the backup move failed and the user answered No
  WriteFailed,    // the new version could not be written in full (the user was asked)
};

struct ReplaceResult {
  ReplaceOutcome outcome = ReplaceOutcome::Unchanged;
  bool continue_run = true;  // WriteFailed: the user's answer (Yes = go on)
};

// Leaves an identical file alone; otherwise moves the existing file to its
// backup name (not for the leading VERSION entry) and writes the new version.
// The new bytes go to a temporary file in the same folder first and are moved
// to `name` only once every byte is written, so a failed write leaves the old
// file (or its backup) intact and no partial file behind; the move replaces an
// existing file only where the write is meant to replace in place (no backup:
// the user answered Yes to going on without one, or the leading VERSION
// entry). Asks "cannot back up" when the backup move fails (No ends with
// BackupRefused) and "cannot create the new version" when the write fails.
ReplaceResult ReplaceFile(FileSystem& files, UserInterface& user, std::string_view target_directory,
                          std::string_view name, ByteSpan new_content, std::string_view version_tag,
                          bool is_leading_version_entry);

}  // namespace ztrx

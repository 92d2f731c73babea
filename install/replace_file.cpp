#include "install/replace_file.h"

#include <cstring>
#include <optional>
#include <string>

#include "install/backup_copies.h"
#include "install/file_names.h"
#include "install/messages.h"
#include "platform/names.h"

namespace ztrx {
namespace {

constexpr std::uint32_t kCompareChunk = 0x10000;

// True when the file at `path` holds exactly `content`. A file that cannot be
// opened, has another size, or cannot be read in full counts as changed.
bool HoldsExactly(FileSystem& files, const std::string& path, ByteSpan content) {
  Stream file = files.OpenForReading(path);
  if (!file.is_open() || files.FileSize(path) != content.size()) return false;
  std::optional<ByteBuffer> chunk = ByteBuffer::Allocate(kCompareChunk);
  if (!chunk) return false;
  std::size_t compared = 0;
  while (compared < content.size()) {
    std::uint32_t want = static_cast<std::uint32_t>(std::min<std::size_t>(kCompareChunk, content.size() - compared));
    if (ReadFully(file, chunk->data(), want) != want) return false;
    if (std::memcmp(chunk->data(), content.data() + compared, want) != 0) return false;
    compared += want;
  }
  return true;
}

// A name in `folder` where nothing exists yet, for writing the new version
// before it takes `bare_name`'s place; nullopt when none is free.
std::optional<std::string> ChooseTemporaryPath(FileSystem& files, std::string_view folder, std::string_view bare_name) {
  for (int number = 0; number <= 999; ++number) {
    std::string bare = "~ztrx" + ThreeDigits(number) + ".tmp";
    if (CompareNamesIgnoringCase(bare, bare_name) == 0) continue;
    std::string path(folder);
    path += bare;
    if (!files.FileExists(path) && !files.DirectoryExists(path)) return path;
  }
  return std::nullopt;
}

// Writes `content` whole under a temporary name and moves it to `path`.
bool WriteNewVersion(FileSystem& files, const std::string& path, ByteSpan content, bool replace_existing) {
  std::optional<std::string> temporary = ChooseTemporaryPath(files, DirectoryPart(path), NamePart(path));
  if (!temporary) return false;
  if (files.CreateAndWrite(*temporary, content)) {
    bool moved = replace_existing ? files.MoveReplacing(*temporary, path) : files.MoveWithoutReplacing(*temporary, path);
    if (moved) return true;
  }
  // Only the installer's own temporary file is ever deleted.
  files.DeleteOwnFile(*temporary);
  return false;
}

bool AskQuestion(UserInterface& user, std::string_view lead, std::string_view name, std::string_view tail) {
  std::string text(lead);
  text.append(name);
  text.append(tail);
  return user.AskYesNo(text);
}

}  // namespace

ReplaceResult ReplaceFile(FileSystem& files, UserInterface& user, std::string_view target_directory,
                          std::string_view name, ByteSpan new_content, std::string_view version_tag,
                          bool is_leading_version_entry) {
  std::string path(target_directory);
  path.append(name);
  bool replace_in_place = is_leading_version_entry;
  if (files.FileExists(path)) {
    if (HoldsExactly(files, path, new_content)) return {ReplaceOutcome::Unchanged, true};
    if (!is_leading_version_entry) {
      std::string backup = MakeBackupName(files, target_directory, name, version_tag);
      if (backup.empty() || !files.MoveWithoutReplacing(path, backup)) {
        if (!AskQuestion(user, messages::kQuestionCannotBackUp, name, messages::kQuestionNoBackupSuffix)) {
          return {ReplaceOutcome::BackupRefused, false};
        }
        replace_in_place = true;
      }
    }
  }
  if (WriteNewVersion(files, path, new_content, replace_in_place)) return {ReplaceOutcome::Written, true};
  bool go_on = AskQuestion(user, messages::kQuestionCannotWriteNew, name, messages::kQuestionFileSkippedSuffix);
  return {ReplaceOutcome::WriteFailed, go_on};
}

}  // namespace ztrx

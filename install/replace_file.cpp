#include "install/replace_file.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "install/backup_copies.h"
#include "install/file_names.h"
#include "install/messages.h"
#include "platform/cp1251.h"
#include "platform/names.h"
#include "platform/windows_names.h"

namespace ztrx {
namespace {

constexpr std::uint32_t kCompareChunk = 0x10000;
constexpr std::string_view kTemporaryPrefix = "~ztrx";
constexpr std::string_view kTemporarySuffix = ".tmp";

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

// Writes `content` whole under `temporary` and flushes it; deletes it when either fails.
bool WriteTemporary(FileSystem& files, const std::string& temporary, ByteSpan content) {
  if (files.CreateAndWrite(temporary, content) && files.FlushFiles({&temporary, 1})) return true;
  // Only the installer's own temporary file is ever deleted.
  files.DeleteOwnFile(temporary);
  return false;
}

// Writes `content` whole under the entry's temporary name, flushes it and moves it to `path`.
bool WriteNewVersion(FileSystem& files, std::string_view target_directory, const std::string& path, ByteSpan content,
                     bool replace_existing, std::uint32_t entry_number) {
  std::optional<std::string> temporary = TemporaryPath(target_directory, path, entry_number);
  if (!temporary) return files.CreateAndWrite(path, content);
  if (!WriteTemporary(files, *temporary, content)) return false;
  bool moved = replace_existing ? files.MoveReplacing(*temporary, path) : files.MoveWithoutReplacing(*temporary, path);
  if (!moved) files.DeleteOwnFile(*temporary);
  return moved;
}

bool AskQuestion(UserInterface& user, std::string_view lead, std::string_view name, std::string_view tail) {
  std::string text(lead);
  text.append(name);
  text.append(tail);
  return user.AskYesNo(text);
}

bool AskWriteFailed(UserInterface& user, std::string_view name) {
  return AskQuestion(user, messages::kQuestionCannotWriteNew, name, messages::kQuestionFileSkippedSuffix);
}

}  // namespace

std::string TemporaryName(std::uint32_t entry_number) {
  char digits[10];
  char* first = std::end(digits);
  for (std::uint32_t rest = entry_number; rest != 0 || std::end(digits) - first < 3; rest /= 10) {
    *--first = static_cast<char>('0' + rest % 10);
  }
  std::string name(kTemporaryPrefix);
  name.append(first, std::end(digits));
  name += kTemporarySuffix;
  return name;
}

bool IsTemporaryName(std::string_view bare) {
  if (bare.size() < kTemporaryPrefix.size() + 3 + kTemporarySuffix.size()) return false;
  std::string_view digits = bare.substr(kTemporaryPrefix.size(), bare.size() - kTemporaryPrefix.size() - kTemporarySuffix.size());
  return CompareNamesIgnoringCase(bare.substr(0, kTemporaryPrefix.size()), kTemporaryPrefix) == 0 &&
         CompareNamesIgnoringCase(bare.substr(bare.size() - kTemporarySuffix.size()), kTemporarySuffix) == 0 &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> TemporaryPath(std::string_view target_directory, std::string_view path,
                                         std::uint32_t entry_number) {
  std::string bare = TemporaryName(entry_number);
  std::string_view folder = DirectoryPart(path);
  const bool must_fit = path.size() <= kMaxWindowsPathLength;
  // The file's own folder too deep for the temporary name: the top folder, from where the move stays on its volume.
  if (must_fit && folder.size() + bare.size() > kMaxWindowsPathLength) folder = target_directory;
  if (must_fit && folder.size() + bare.size() > kMaxWindowsPathLength) return std::nullopt;
  return std::string(folder) + bare;
}

ReplaceResult ReplaceFile(FileSystem& files, UserInterface& user, std::string_view target_directory,
                          std::string_view name, ByteSpan new_content, std::string_view version_tag,
                          bool is_leading_version_entry, std::uint32_t entry_number) {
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
  if (WriteNewVersion(files, target_directory, path, new_content, replace_in_place, entry_number)) {
    return {ReplaceOutcome::Written, true};
  }
  return {ReplaceOutcome::WriteFailed, AskWriteFailed(user, name)};
}

template <typename Visit>
void PendingMoves::ForEachPrefixHash(std::string_view name, Visit visit) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : name) {
    if (c == '\\') visit(hash);
    hash = (hash ^ static_cast<std::uint8_t>(LowerCp1251(c))) * 16777619u;
  }
  visit(hash);
}

bool PendingMoves::Touches(std::string_view name) const {
  bool touched = false;
  ForEachPrefixHash(name, [&](std::uint32_t hash) {
    std::uint32_t bit = hash % kFilterBits;
    touched = touched || (filter_[bit / 32] >> (bit % 32) & 1) != 0;
  });
  return touched;
}

void PendingMoves::Add(std::string_view name, std::string temporary) {
  std::uint32_t last = 0;
  ForEachPrefixHash(name, [&](std::uint32_t hash) { last = hash; });
  std::uint32_t bit = last % kFilterBits;
  filter_[bit / 32] |= 1u << (bit % 32);
  names_.emplace_back(name);
  temporaries_.push_back(std::move(temporary));
}

bool QueueNewFile(FileSystem& files, std::string_view name, ByteSpan new_content, std::uint32_t entry_number,
                  PendingMoves& pending) {
  std::string path = pending.target_directory_ + std::string(name);
  // A folder at the name is not looked for: its move fails at completion and asks as an immediate move would.
  if (pending.full() || pending.Touches(name) || files.FileExists(path)) return false;
  std::optional<std::string> temporary = TemporaryPath(pending.target_directory_, path, entry_number);
  if (!temporary) return false;
  if (!files.CreateAndWrite(*temporary, new_content)) {
    files.DeleteOwnFile(*temporary);
    return false;
  }
  pending.Add(name, std::move(*temporary));
  return true;
}

std::vector<CompletedMove> CompletePendingMoves(FileSystem& files, UserInterface& user, PendingMoves& pending) {
  std::vector<CompletedMove> completed;
  std::vector<std::string> names = std::move(pending.names_);
  std::vector<std::string> temporaries = std::move(pending.temporaries_);
  pending.names_.clear();
  pending.temporaries_.clear();
  std::fill(std::begin(pending.filter_), std::end(pending.filter_), 0u);
  if (names.empty()) return completed;
  const bool flushed = files.FlushFiles(temporaries);
  std::size_t next = 0;
  bool go_on = true;
  for (; next < names.size() && go_on; ++next) {
    const bool moved = flushed && files.MoveWithoutReplacing(temporaries[next], pending.target_directory_ + names[next]);
    if (!moved) {
      files.DeleteOwnFile(temporaries[next]);
      go_on = AskWriteFailed(user, names[next]);
    }
    completed.push_back({std::move(names[next]), moved, go_on});
  }
  // After a No the rest of the run is not done: its temporary files go.
  for (; next < names.size(); ++next) files.DeleteOwnFile(temporaries[next]);
  return completed;
}

}  // namespace ztrx

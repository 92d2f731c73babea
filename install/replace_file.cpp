/*
 * Places the new version of each package entry in the target directory. New content is written to
 * a temporary file named after the entry number. If the file at the name already holds identical
 * bytes, nothing is placed and the temporary file is deleted. Otherwise the existing file is moved
 * to a backup name, asking the user when that fails, and the flushed temporary file is moved in.
 * When no temporary path fits, the content is written straight to the name. PendingMoves holds
 * written temporaries so one flush serves many of them; CompletePendingMoves backs up and moves
 * them in queue order, and stops after a No.
 */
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

// Comparisons read this many bytes at a time; SameFiles takes two such pieces from one allocation.
constexpr std::uint32_t kCompareChunk = 0x10000;
// Temporary names are this prefix, at least three decimal digits and the suffix: entry 7 gives
// "~ztrx007.tmp" and entry 1234 gives "~ztrx1234.tmp".
constexpr std::string_view kTemporaryPrefix = "~ztrx";
constexpr std::string_view kTemporarySuffix = ".tmp";

// True when the file at `path` holds exactly `content`. A file that cannot be
// opened, has another size, or cannot be read in full counts as changed.
bool HoldsExactly(FileSystem& files, const std::string& path, ByteSpan content) {
  Stream file = files.OpenForReading(path);
  // The sizes are compared before any byte is read, so a longer file whose start matches `content`
  // still counts as changed.
  if (!file.is_open() || files.FileSize(path) != content.size()) return false;
  std::optional<ByteBuffer> chunk = ByteBuffer::Allocate(kCompareChunk);
  // A failed allocation counts as changed, so the file is rewritten rather than skipped.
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

// True when the files at `first` and `second` hold the same bytes. Either
// missing, of another size or not read in full counts as different.
bool SameFiles(FileSystem& files, const std::string& first, const std::string& second) {
  const std::uint64_t size = files.FileSize(first);
  // Differing sizes end the check before either file is opened.
  if (size != files.FileSize(second)) return false;
  Stream one = files.OpenForReading(first);
  Stream other = files.OpenForReading(second);
  if (!one.is_open() || !other.is_open()) return false;
  // One buffer holds both pieces: `mine` is its first half and `theirs` its second.
  std::optional<ByteBuffer> chunks = ByteBuffer::Allocate(2 * kCompareChunk);
  if (!chunks) return false;
  std::uint8_t* const mine = chunks->data();
  std::uint8_t* const theirs = mine + kCompareChunk;
  for (std::uint64_t left = size; left > 0;) {
    const auto want = static_cast<std::uint32_t>(left < kCompareChunk ? left : kCompareChunk);
    if (ReadFully(one, mine, want) != want || ReadFully(other, theirs, want) != want) return false;
    if (std::memcmp(mine, theirs, want) != 0) return false;
    left -= want;
  }
  return true;
}

// Moves the flushed new version from `temporary` to `path`; deletes the
// temporary file when that fails (or `flushed` is false).
bool MoveIntoPlace(FileSystem& files, const std::string& temporary, const std::string& path, bool replace_existing,
                   bool flushed) {
  // An unflushed temporary file is never moved. With `replace_existing` the move overwrites the
  // file at `path`: this is the in-place case. Otherwise the existing file is expected to be at
  // its backup name already, and the move refuses to overwrite.
  const bool moved =
      flushed && (replace_existing ? files.MoveReplacing(temporary, path) : files.MoveWithoutReplacing(temporary, path));
  // Only the installer's own temporary file is ever deleted.
  if (!moved) files.DeleteOwnFile(temporary);
  return moved;
}

// The question is `lead`, the name and `tail` joined with nothing between them.
bool AskQuestion(UserInterface& user, std::string_view lead, std::string_view name, std::string_view tail) {
  Text text(lead);
  text.Name(name).Russian(tail);
  return user.AskYesNo(text);
}

bool AskWriteFailed(UserInterface& user, std::string_view name) {
  return AskQuestion(user, messages::kQuestionCannotWriteNew, name, messages::kQuestionFileSkippedSuffix);
}

enum class BackupStep {
  Moved,    // the existing file is at its backup name
  InPlace,  // no backup: the user agreed to replace the file in place
  Refused,  // no backup and the user answered No
};

// Moves the existing file `name` to its backup name, asking "cannot back up" when that fails.
BackupStep MoveToBackup(FileSystem& files, UserInterface& user, std::string_view target_directory,
                        const std::string& path, std::string_view name, std::string_view version_tag) {
  std::string backup = MakeBackupName(files, target_directory, name, version_tag);
  // An empty backup name or a failed move leaves the existing file where it is; in both cases the
  // user is asked whether to replace it without a backup.
  if (!backup.empty() && files.MoveWithoutReplacing(path, backup)) return BackupStep::Moved;
  if (!AskQuestion(user, messages::kQuestionCannotBackUp, name, messages::kQuestionNoBackupSuffix)) {
    return BackupStep::Refused;
  }
  return BackupStep::InPlace;
}

}  // namespace

std::string TemporaryName(std::uint32_t entry_number) {
  char digits[10];
  char* first = std::end(digits);
  // Digits are written from the end of the buffer and go on until the number is used up and at
  // least three digits exist. For example, 5 gives "005". The largest uint32, 4294967295, has ten
  // digits and exactly fills `digits`.
  for (std::uint32_t rest = entry_number; rest != 0 || std::end(digits) - first < 3; rest /= 10) {
    *--first = static_cast<char>('0' + rest % 10);
  }
  std::string name(kTemporaryPrefix);
  name.append(first, std::end(digits));
  name += kTemporarySuffix;
  return name;
}

bool IsTemporaryName(std::string_view bare) {
  // The shortest accepted name is 5 + 3 + 4 = 12 characters. The prefix and suffix are compared
  // ignoring case, and everything between them must be decimal digits.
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
  // A path already longer than the Windows limit puts no limit on its temporary path; a path
  // within the limit must get a temporary path within it too.
  const bool must_fit = path.size() <= kMaxWindowsPathLength;
  // The file's own folder too deep for the temporary name: the top folder, from where the move stays on its volume.
  if (must_fit && folder.size() + bare.size() > kMaxWindowsPathLength) folder = target_directory;
  // Even the target directory leaves no room for the temporary name. Callers then write without a
  // temporary file, or do not queue the entry.
  if (must_fit && folder.size() + bare.size() > kMaxWindowsPathLength) return std::nullopt;
  return std::string(folder) + bare;
}

// True when the entry's own name is its temporary name, ignoring case. Writing the temporary file
// would then overwrite the very file being replaced, so callers skip that write.
bool IsOwnTemporary(std::string_view temporary, std::string_view path) {
  return CompareNamesIgnoringCase(temporary, path) == 0;
}

namespace {

// PlaceNewFile; `may_be_identical` false when the new version is known to differ from any file at the name.
ReplaceResult Place(FileSystem& files, UserInterface& user, std::string_view target_directory, std::string_view name,
                    const std::string& temporary, bool written_in_full, std::string_view version_tag,
                    bool is_leading_version_entry, bool may_be_identical) {
  std::string path(target_directory);
  path.append(name);
  // A name that is its own temporary name was not written: what is there is the old file.
  const bool own_temporary = IsOwnTemporary(temporary, path);
  // A leading version entry never gets a backup: its file is replaced in place.
  bool replace_in_place = is_leading_version_entry;
  if (files.FileExists(path)) {
    // Only a complete temporary file that is distinct from the file at the name is compared. When
    // they match, nothing is backed up or moved, and the outcome is Unchanged.
    if (may_be_identical && written_in_full && !own_temporary && SameFiles(files, temporary, path)) {
      files.DeleteOwnFile(temporary);
      return {ReplaceOutcome::Unchanged, true};
    }
    if (!is_leading_version_entry) {
      BackupStep step = MoveToBackup(files, user, target_directory, path, name, version_tag);
      if (step == BackupStep::Refused) {
        // When the name is its own temporary name, the file there is the existing file and must
        // not be deleted.
        if (!own_temporary) files.DeleteOwnFile(temporary);
        return {ReplaceOutcome::BackupRefused, false};
      }
      replace_in_place = step == BackupStep::InPlace;
    }
  }
  if (!own_temporary) {
    // Only a completely written temporary file is flushed; an incomplete one makes MoveIntoPlace
    // delete it.
    const bool flushed = written_in_full && files.FlushFiles({&temporary, 1});
    if (MoveIntoPlace(files, temporary, path, replace_in_place, flushed)) return {ReplaceOutcome::Written, true};
  }
  // The own-temporary case also ends here, asked as a failed write. The second field is the user's
  // answer to go on.
  return {ReplaceOutcome::WriteFailed, AskWriteFailed(user, name)};
}

// Writes `new_content` whole at `path`.
bool WriteContent(void* context, FileSystem& files, const std::string& path) {
  // `context` is the ByteSpan that ReplaceFile passes in.
  return files.CreateAndWrite(path, *static_cast<const ByteSpan*>(context));
}

}  // namespace

ReplaceResult PlaceNewFile(FileSystem& files, UserInterface& user, std::string_view target_directory,
                           std::string_view name, const std::string& temporary, bool written_in_full,
                           std::string_view version_tag, bool is_leading_version_entry) {
  return Place(files, user, target_directory, name, temporary, written_in_full, version_tag, is_leading_version_entry,
               true);
}

ReplaceResult ReplaceWithoutTemporary(FileSystem& files, UserInterface& user, std::string_view target_directory,
                                      std::string_view name, std::string_view version_tag,
                                      bool is_leading_version_entry, NewVersionWrite write) {
  std::string path(target_directory);
  path.append(name);
  // After an InPlace answer the existing file stays at the name, and the write replaces it.
  if (files.FileExists(path) && !is_leading_version_entry) {
    if (MoveToBackup(files, user, target_directory, path, name, version_tag) == BackupStep::Refused) {
      return {ReplaceOutcome::BackupRefused, false};
    }
  }
  if (write.write(write.context, files, path)) return {ReplaceOutcome::Written, true};
  return {ReplaceOutcome::WriteFailed, AskWriteFailed(user, name)};
}

ReplaceResult ReplaceFile(FileSystem& files, UserInterface& user, std::string_view target_directory,
                          std::string_view name, ByteSpan new_content, std::string_view version_tag,
                          bool is_leading_version_entry, std::uint32_t entry_number) {
  std::string path(target_directory);
  path.append(name);
  // The content is at hand: an identical file is found before anything is written.
  if (files.FileExists(path) && HoldsExactly(files, path, new_content)) return {ReplaceOutcome::Unchanged, true};
  std::optional<std::string> temporary = TemporaryPath(target_directory, path, entry_number);
  if (!temporary) {
    return ReplaceWithoutTemporary(files, user, target_directory, name, version_tag, is_leading_version_entry,
                                   {&WriteContent, &new_content});
  }
  bool written = false;
  // For an own temporary name nothing is written; `written` stays false, and Place reports a
  // failed write.
  if (!IsOwnTemporary(*temporary, path)) {
    written = files.CreateAndWrite(*temporary, new_content);
  }
  // `may_be_identical` is false because HoldsExactly has already ruled out identical content.
  return Place(files, user, target_directory, name, *temporary, written, version_tag, is_leading_version_entry, false);
}

template <typename Visit>
void PendingMoves::ForEachStem(std::string_view name, Visit visit) {
  const std::size_t slash = name.find_last_of('\\');
  const std::size_t bare = slash == std::string_view::npos ? 0 : slash + 1;
  // A stem is the name cut at each dot after the first character of its bare part. For example,
  // "sub\a.b.c" gives "sub\a" and "sub\a.b", while ".x" gives no stem.
  for (std::size_t dot = name.find('.', bare + 1); dot != std::string_view::npos; dot = name.find('.', dot + 1)) {
    visit(name.substr(0, dot));
  }
}

bool PendingMoves::IsWaitingName(std::string_view name) const {
  bool found = false;
  names_by_hash_.ForEach(HashNameIgnoringCase(name), [&](std::uint32_t at) {
    // Hash chains can collide, so each index found is confirmed by comparing names ignoring case.
    found = found || CompareNamesIgnoringCase(waiting_[at].name, name) == 0;
  });
  return found;
}

// True when `name` equals a waiting name, is a stem of a waiting name, has a waiting name as a
// folder prefix, or has a waiting name as a stem. Callers then do not queue it behind the moves it
// would touch.
bool PendingMoves::Interacts(std::string_view name) const {
  bool found = IsWaitingName(name);
  stems_by_hash_.ForEach(HashNameIgnoringCase(name), [&](std::uint32_t at) {
    // Stems are stored as a waiting index plus a length, so they borrow the waiting name rather
    // than copying it.
    const std::string_view stem = std::string_view(waiting_[stems_[at].waiting].name).substr(0, stems_[at].length);
    found = found || CompareNamesIgnoringCase(stem, name) == 0;
  });
  auto is_waiting = [&](std::string_view prefix) { found = found || IsWaitingName(prefix); };
  for (std::size_t slash = name.find('\\'); slash != std::string_view::npos; slash = name.find('\\', slash + 1)) {
    is_waiting(name.substr(0, slash));
  }
  ForEachStem(name, is_waiting);
  return found;
}

void PendingMoves::Add(std::string_view name, std::string temporary, bool replaces_existing) {
  const auto at = static_cast<std::uint32_t>(waiting_.size());
  names_by_hash_.Insert(HashNameIgnoringCase(name), at);
  ForEachStem(name, [&](std::string_view stem) {
    stems_by_hash_.Insert(HashNameIgnoringCase(stem), static_cast<std::uint32_t>(stems_.size()));
    stems_.push_back({at, static_cast<std::uint32_t>(stem.size())});
  });
  waiting_.push_back({std::string(name), std::move(temporary), replaces_existing});
}

QueueOutcome QueueFile(FileSystem& files, std::string_view name, ByteSpan new_content, std::uint32_t entry_number,
                       PendingMoves& pending) {
  std::string path = pending.target_directory_ + std::string(name);
  // A full queue or an interacting name is not queued.
  if (pending.full() || pending.Interacts(name)) return QueueOutcome::NotQueued;
  // A folder at the name is not looked for: its move fails at completion and asks as an immediate move would.
  const bool exists = files.FileExists(path);
  // An identical file needs no write and no move.
  if (exists && HoldsExactly(files, path, new_content)) return QueueOutcome::Unchanged;
  std::optional<std::string> temporary = TemporaryPath(pending.target_directory_, path, entry_number);
  if (!temporary || IsOwnTemporary(*temporary, path)) return QueueOutcome::NotQueued;
  if (!files.CreateAndWrite(*temporary, new_content)) {
    // A failed write may leave a partial temporary file, which is deleted.
    files.DeleteOwnFile(*temporary);
    return QueueOutcome::NotQueued;
  }
  // Whether a file existed is recorded now; CompletePendingMoves checks existence again before
  // backing up.
  pending.Add(name, std::move(*temporary), exists);
  return QueueOutcome::Queued;
}

QueueOutcome QueueNewFile(FileSystem& files, std::string_view name, const std::string& temporary,
                          bool written_in_full, PendingMoves& pending) {
  std::string path = pending.target_directory_ + std::string(name);
  // An incomplete write, a full or interacting queue, or an own temporary name is not queued.
  if (!written_in_full || pending.full() || pending.Interacts(name) || IsOwnTemporary(temporary, path)) {
    return QueueOutcome::NotQueued;
  }
  const bool exists = files.FileExists(path);
  if (exists && SameFiles(files, temporary, path)) {
    files.DeleteOwnFile(temporary);
    return QueueOutcome::Unchanged;
  }
  pending.Add(name, temporary, exists);
  return QueueOutcome::Queued;
}

std::vector<CompletedMove> CompletePendingMoves(FileSystem& files, UserInterface& user, PendingMoves& pending,
                                                std::string_view version_tag) {
  std::vector<CompletedMove> completed;
  // The queue and both indexes are emptied before any move, so `pending` is empty whatever happens
  // below.
  std::vector<PendingMoves::Waiting> waiting = std::move(pending.waiting_);
  pending.waiting_.clear();
  pending.stems_.clear();
  pending.names_by_hash_ = HashChains();
  pending.stems_by_hash_ = HashChains();
  if (waiting.empty()) return completed;
  std::vector<std::string> temporaries;
  for (const PendingMoves::Waiting& file : waiting) temporaries.push_back(file.temporary);
  // All temporary files are flushed once. If the flush fails, each move is skipped, its temporary
  // file deleted, and the user asked.
  const bool flushed = files.FlushFiles(temporaries);
  std::size_t next = 0;
  bool go_on = true;
  for (; next < waiting.size() && go_on; ++next) {
    PendingMoves::Waiting& file = waiting[next];
    const std::string path = pending.target_directory_ + file.name;
    bool replace_in_place = false;
    // The file may have gone since it was queued; a missing file needs no backup, and the move
    // then does not overwrite.
    if (file.replaces_existing && files.FileExists(path)) {
      BackupStep step = MoveToBackup(files, user, pending.target_directory_, path, file.name, version_tag);
      if (step == BackupStep::Refused) {
        files.DeleteOwnFile(file.temporary);
        // A refused backup is recorded as not moved and ends the loop.
        completed.push_back({std::move(file.name), false, false});
        go_on = false;
        continue;
      }
      replace_in_place = step == BackupStep::InPlace;
    }
    const bool moved = MoveIntoPlace(files, file.temporary, path, replace_in_place, flushed);
    // A failed move asks the user; a No ends the loop after this file.
    if (!moved) go_on = AskWriteFailed(user, file.name);
    completed.push_back({std::move(file.name), moved, go_on});
  }
  // After a No the rest of the run is not done: its temporary files go.
  for (; next < waiting.size(); ++next) files.DeleteOwnFile(waiting[next].temporary);
  return completed;
}

}  // namespace ztrx

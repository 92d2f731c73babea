#pragma once
// File replacement: puts one rebuilt file in place, keeping the file it
// replaces as a backup copy.
//
// The new bytes always go to a temporary file first, are flushed to the disk,
// and only then take the file's name, so that neither an ended process nor a
// power cut leaves a file partly written under its name. Each entry's
// temporary name is fixed ("~ztrx" + entry number + ".tmp"), so that a run
// started again after an interruption writes over, and then moves away, what
// the interrupted run left.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/folder_names.h"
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

// The bare name of entry `entry_number`'s temporary file: "~ztrx", the number
// in at least three decimal digits, ".tmp" ("~ztrx007.tmp").
std::string TemporaryName(std::uint32_t entry_number);

// True when `bare` has exactly the temporary names' pattern ("~ztrx", three or
// more decimal digits, ".tmp"; letter case ignored). The installer writes over
// and deletes files of such names, so a package never installs one.
bool IsTemporaryName(std::string_view bare);

// Where entry `entry_number` writes the new version of `path` (a file below
// `target_directory`) before the move: in the file's own folder, or, when that
// path would be longer than Windows allows while `path` is not, in
// `target_directory` itself. nullopt when neither fits.
std::optional<std::string> TemporaryPath(std::string_view target_directory, std::string_view path,
                                         std::uint32_t entry_number);

// True when `temporary` is `path` itself (letter case ignored): an entry
// whose name is its own temporary name, which cannot be written. Write
// nothing there, and place it as a write that failed.
bool IsOwnTemporary(std::string_view temporary, std::string_view path);

// Puts the new version of `name`, written under `temporary` (see
// TemporaryPath; `written_in_full` false when its creation, a write or its
// end failed), in place, in the order of every replacement: a file at the
// name identical to the temporary one is left alone and the temporary file
// deleted (Unchanged); otherwise the existing file is moved to its backup
// name (not for the leading VERSION entry; "cannot back up" asked when that
// fails: No ends with BackupRefused and the temporary file deleted); then a
// complete temporary file is flushed and moved to `name`, replacing an
// existing file only where the write is meant to replace in place (after Yes
// to going on without a backup, or the leading VERSION entry). A write, flush
// or move that failed deletes the temporary file and asks "cannot create the
// new version" (WriteFailed).
ReplaceResult PlaceNewFile(FileSystem& files, UserInterface& user, std::string_view target_directory,
                           std::string_view name, const std::string& temporary, bool written_in_full,
                           std::string_view version_tag, bool is_leading_version_entry);

// Writes a new version at `path`; true when every byte reached it.
struct NewVersionWrite {
  bool (*write)(void* context, FileSystem& files, const std::string& path);
  void* context;
};

// Where no temporary name fits (TemporaryPath gives nullopt): the existing
// file is moved to its backup name first (as in PlaceNewFile, not for the
// leading VERSION entry), then the new version is written straight to
// `name`; a write that fails asks "cannot create the new version". No
// identical file is looked for. A streamed entry writes its file there with
// a NewFileWriter on the name, finished with a flush.
ReplaceResult ReplaceWithoutTemporary(FileSystem& files, UserInterface& user, std::string_view target_directory,
                                      std::string_view name, std::string_view version_tag,
                                      bool is_leading_version_entry, NewVersionWrite write);

// The new version held whole in memory: an identical file is found before
// anything is written (Unchanged, nothing written); otherwise the content is
// written under the entry's temporary name and placed by PlaceNewFile, or
// by ReplaceWithoutTemporary when no temporary name fits.
ReplaceResult ReplaceFile(FileSystem& files, UserInterface& user, std::string_view target_directory,
                          std::string_view name, ByteSpan new_content, std::string_view version_tag,
                          bool is_leading_version_entry, std::uint32_t entry_number);

enum class QueueOutcome {
  Unchanged,  // the file already holds exactly the new bytes: nothing written, nothing queued
  Queued,     // the new version waits under its temporary name
  NotQueued,  // nothing done: the caller completes the queue and calls ReplaceFile
};

// The end of one waiting move (see CompletePendingMoves).
struct CompletedMove {
  std::string name;
  bool written = false;      // false: the move failed and the user was asked
  bool continue_run = true;  // the answer (Yes = go on)
};

// Files written under their temporary names whose moves into place wait, so
// that one flush covers many files: a flush per file costs a disk commit
// each. A waiting file may replace an existing one: its backup move is then
// made when its turn comes, just before its own move.
class PendingMoves {
 public:
  // `target_directory` ends with a backslash; every name is relative to it.
  explicit PendingMoves(std::string_view target_directory) : target_directory_(target_directory) {}

  // Moves waiting at most; a full queue takes no more. Each costs a few
  // hundred bytes of memory while it waits (its names and their keys).
  static constexpr std::size_t kMaxPending = 16384;

  bool empty() const { return waiting_.empty(); }
  bool full() const { return waiting_.size() >= kMaxPending; }
  // True when a waiting move may change what `name` finds (letter case
  // ignored): the file itself or a folder above it is a waiting name, or the
  // old copies and backups of `name` ("<name>.*.old") may change: a waiting
  // name is `name` up to a dot of its bare name (its backups may be among
  // them), or `name` is a waiting name up to a dot of that name's bare name
  // (`name` may be among its backups). Such a name, its old version search and
  // its backup numbering must wait until the moves are done. Costs one hash
  // lookup per folder and dot of `name`, however many moves wait.
  bool Interacts(std::string_view name) const;
  void Add(std::string_view name, std::string temporary, bool replaces_existing = false);

 private:
  friend QueueOutcome QueueFile(FileSystem&, std::string_view, ByteSpan, std::uint32_t, PendingMoves&);
  friend QueueOutcome QueueNewFile(FileSystem&, std::string_view, const std::string&, bool, PendingMoves&);
  friend std::vector<CompletedMove> CompletePendingMoves(FileSystem&, UserInterface&, PendingMoves&,
                                                        std::string_view);
  // Visits each stem of `name`: its path up to a dot of its bare name.
  template <typename Visit>
  static void ForEachStem(std::string_view name, Visit visit);
  // True when `name` is a waiting name (letter case ignored).
  bool IsWaitingName(std::string_view name) const;

  std::string target_directory_;
  struct Waiting {
    std::string name;       // the entry's name
    std::string temporary;  // the full path of its temporary file
    bool replaces_existing = false;
  };
  std::vector<Waiting> waiting_;  // in the order added
  // Vectors only, as in the folder index: the installer's image has no room
  // for the standard hash containers.
  struct Stem {
    std::uint32_t waiting;  // position in waiting_
    std::uint32_t length;   // of the stem within that name
  };
  std::vector<Stem> stems_;
  HashChains names_by_hash_;  // positions in waiting_
  HashChains stems_by_hash_;  // positions in stems_
};

// Writes the new version of `name` (held whole) under its temporary name and
// queues its move into place (a folder of the name makes that move fail at
// completion, which asks as a move at once would). Leaves an identical
// existing file alone (Unchanged), found before anything is written. Where a
// file exists, the move, when its turn comes, is preceded by the existing
// file's backup move (as in ReplaceFile, asking "cannot back up" there). A
// name that is its own temporary name is not queued. NotQueued, with nothing left behind, when the queue
// is full or interacts with the name, or the write fails: the caller then
// completes the queue and calls ReplaceFile.
QueueOutcome QueueFile(FileSystem& files, std::string_view name, ByteSpan new_content, std::uint32_t entry_number,
                       PendingMoves& pending);

// The same for a new version already written under `temporary` (see
// PlaceNewFile): an identical file at the name leaves it alone and the
// temporary file is deleted (Unchanged); a complete temporary file is
// queued. NotQueued, the temporary file left for PlaceNewFile, when the
// write was not complete or the queue is full or interacts with the name.
QueueOutcome QueueNewFile(FileSystem& files, std::string_view name, const std::string& temporary,
                          bool written_in_full, PendingMoves& pending);

// Flushes every queued file at once, then moves each into place in queue
// order, after the backup move of a file it replaces (a failed backup move
// asks "cannot back up": No ends the completion there, the file listed as not
// written; Yes replaces in place). A move that fails (every move when the
// flush fails) deletes its temporary file and asks "cannot create the new
// version"; a No ends the completion there: the temporary files still queued
// are deleted and left out of the result. Leaves the queue empty.
// `version_tag` names the backups.
std::vector<CompletedMove> CompletePendingMoves(FileSystem& files, UserInterface& user, PendingMoves& pending,
                                                std::string_view version_tag = {});

}  // namespace ztrx

#include "install/old_version.h"

#include <optional>
#include <string>
#include <vector>

#include "install/file_names.h"
#include "install/messages.h"
#include "package/package_format.h"
#include "platform/names.h"

namespace ztrx {
namespace {

// The path is the target directory (the installer's own folder) followed by a name relative to it.
bool AskCannotOpen(UserInterface& user, std::string_view target_directory, std::string_view relative_path) {
  Text text(messages::kQuestionCannotOpen);
  text.OwnPath(target_directory).Name(relative_path).Russian(messages::kQuestionContinueSuffix);
  return user.AskYesNo(text);
}

// A candidate is read in pieces of this size (a multiple of 4, as the checksum's groups).
constexpr std::uint32_t kReadPiece = 1u << 20;

// The OldVersionChecksum of the `size` bytes `file` delivers, read in pieces
// into `piece`; nullopt when fewer arrive.
std::optional<std::uint32_t> ReadChecksum(Stream& file, std::uint32_t size, ByteBuffer& piece) {
  std::uint32_t checksum = 0;
  for (std::uint32_t left = size; left > 0;) {
    const std::uint32_t want = left < piece.size() ? left : static_cast<std::uint32_t>(piece.size());
    if (ReadFully(file, piece.data(), want) != static_cast<std::int64_t>(want)) return std::nullopt;
    checksum = ContinueOldVersionChecksum(checksum, {piece.data(), want});
    left -= want;
  }
  return checksum;
}

// The candidates in listing order: the base name itself and its backups.
std::vector<DirectoryEntry> ListCandidates(FileSystem& files, const std::string& folder, std::string_view bare) {
  std::vector<DirectoryEntry> candidates = files.ListNameAndOldCopies(folder, bare);
  SortListing(candidates);
  return candidates;
}

}  // namespace

bool AskOldVersionUnreadable(UserInterface& user, std::string_view base_name) {
  Text text(messages::kQuestionCannotReadSource);
  text.Name(base_name).Russian(messages::kQuestionSourceSkippedSuffix);
  return user.AskYesNo(text);
}

bool AskOldVersionNotFound(UserInterface& user, std::string_view base_name, std::string_view name) {
  Text text(messages::kQuestionCannotFindSource);
  text.Name(base_name).Russian(messages::kQuestionOrOldVersionFor).Name(name);
  text.Russian(messages::kQuestionWillBeSkippedSuffix);
  return user.AskYesNo(text);
}

OldVersionSearch FindOldVersion(FileSystem& files, UserInterface& user, std::string_view target_directory,
                                std::string_view base_name, std::string_view name, std::uint32_t old_size,
                                std::uint32_t old_checksum, CandidateCheck* check, bool among_alternatives) {
  RelativeName relative = SplitRelativeName(base_name);
  std::vector<DirectoryEntry> candidates;
  std::string folder(target_directory);
  folder.append(relative.folder);
  // A base name that breaks the path rule could lead out of the target directory.
  if (CheckEntryPath(base_name) && !relative.bare.empty()) candidates = ListCandidates(files, folder, relative.bare);

  auto nothing = [](bool continue_run) { return OldVersionSearch{Stream(), 0, continue_run}; };
  auto chosen = [old_size](std::optional<Stream> file) {
    return file ? OldVersionSearch{std::move(*file), old_size, true} : OldVersionSearch{Stream(), 0, true};
  };
  OldVersionChoice<Stream> choice;
  ByteBuffer piece;
  for (const DirectoryEntry& candidate : candidates) {
    if (candidate.size != old_size) continue;
    std::string path = folder + candidate.name;
    Stream file = files.OpenForReading(path);
    if (!file.is_open()) {
      if (!AskCannotOpen(user, target_directory, std::string_view(path).substr(target_directory.size()))) {
        return nothing(false);
      }
      if (check) return nothing(true);
      return chosen(choice.Take());
    }
    if (piece.empty() && !piece.Resize(old_size < kReadPiece ? old_size + 1 : kReadPiece)) {
      // Memory ran short: told, and the run stops as after a No.
      user.ShowMessage(messages::kMessageOutOfMemory);
      return nothing(false);
    }
    std::optional<std::uint32_t> checksum = ReadChecksum(file, old_size, piece);
    if (checksum && check) {
      // Among alternatives only a candidate that agrees with the checksum is
      // rebuilt, and a wrong one ends the search.
      const bool rebuild = !among_alternatives || OldVersionChecksumsAgree(*checksum, old_checksum, old_size);
      if (rebuild) {
        PagedOldVersion pages(file, old_size);
        check->verdict = check->rebuild(check->context, pages);
      }
      if (rebuild && check->verdict == CandidateVerdict::Unreadable) checksum.reset();  // as a short read
      if (rebuild && checksum && (check->verdict != CandidateVerdict::WrongCandidate || among_alternatives)) {
        return nothing(check->verdict != CandidateVerdict::Failed);
      }
    }
    if (!checksum) {
      choice.Drop();
      if (!AskOldVersionUnreadable(user, base_name)) return nothing(false);
      continue;
    }
    // A wrong candidate of a check is kept as "not agreeing"; a check never returns it.
    const bool agrees = !check && OldVersionChecksumsAgree(*checksum, old_checksum, old_size);
    choice.Add(std::move(file), agrees);
  }
  if (check) return nothing(among_alternatives || AskOldVersionNotFound(user, base_name, name));
  if (choice.has_result()) return chosen(choice.Take());
  return nothing(AskOldVersionNotFound(user, base_name, name));
}

}  // namespace ztrx

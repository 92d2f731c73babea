#include "install/old_version.h"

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

bool AskCannotRead(UserInterface& user, std::string_view base_name) {
  Text text(messages::kQuestionCannotReadSource);
  text.Name(base_name).Russian(messages::kQuestionSourceSkippedSuffix);
  return user.AskYesNo(text);
}

// The candidates in listing order: the base name itself and its backups.
std::vector<DirectoryEntry> ListCandidates(FileSystem& files, const std::string& folder, std::string_view bare) {
  std::vector<DirectoryEntry> candidates = files.ListNameAndOldCopies(folder, bare);
  SortListing(candidates);
  return candidates;
}

}  // namespace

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

  OldVersionChoice<ByteBuffer> choice;
  for (const DirectoryEntry& candidate : candidates) {
    if (candidate.size != old_size) continue;
    std::string path = folder + candidate.name;
    Stream file = files.OpenForReading(path);
    if (!file.is_open()) {
      if (!AskCannotOpen(user, target_directory, std::string_view(path).substr(target_directory.size()))) {
        return {std::nullopt, false};
      }
      if (check) return {std::nullopt, true};
      return {choice.Take(), true};
    }
    // The memory of a content this read replaces anyway takes the new candidate.
    std::optional<ByteBuffer> bytes = choice.TakeReplaceable();
    if (!bytes || bytes->size() != old_size) bytes = ByteBuffer::Allocate(old_size);
    if (!bytes) {
      // Memory ran short: told, and the run stops as after a No.
      user.ShowMessage(messages::kMessageOutOfMemory);
      return {std::nullopt, false};
    }
    bool read_in_full = ReadFully(file, bytes->data(), old_size) == static_cast<std::int64_t>(old_size);
    file.Close();
    if (!read_in_full) {
      choice.Drop();
      if (!AskCannotRead(user, base_name)) return {std::nullopt, false};
      continue;
    }
    if (check) {
      // Among alternatives only a candidate that agrees with the checksum is
      // rebuilt, and a wrong one ends the search.
      const bool rebuild = !among_alternatives ||
                           OldVersionChecksumsAgree(OldVersionChecksum(bytes->span()), old_checksum, old_size);
      if (rebuild) check->verdict = check->rebuild(check->context, bytes->span());
      if (rebuild && (check->verdict != CandidateVerdict::WrongCandidate || among_alternatives)) {
        return {std::nullopt, check->verdict != CandidateVerdict::Failed};
      }
    }
    // A wrong candidate of a check is kept as "not agreeing": only its memory is of use again.
    bool agrees = !check && OldVersionChecksumsAgree(OldVersionChecksum(bytes->span()), old_checksum, old_size);
    choice.Add(std::move(*bytes), agrees);
  }
  if (check) return {std::nullopt, among_alternatives || AskOldVersionNotFound(user, base_name, name)};
  if (choice.has_result()) return {choice.Take(), true};
  return {std::nullopt, AskOldVersionNotFound(user, base_name, name)};
}

}  // namespace ztrx

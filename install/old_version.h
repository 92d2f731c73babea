#pragma once
// The old version search: finds the exact old version a delta was made
// against, among the file of the base name and its backup copies, by size.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "package/old_version_reader.h"
#include "platform/byte_buffer.h"
#include "platform/file_system.h"
#include "platform/user_interface.h"

namespace ztrx {

struct OldVersionSearch {
  // The chosen candidate, open for reading (it stands at its end: read it by
  // position, as a PagedOldVersion does); no stream when nothing was found or
  // read (always so with a check).
  Stream old_version;
  std::uint32_t old_size = 0;  // its size in bytes (the entry's OldSize)
  bool continue_run = true;    // with no old version: the user's answer (Yes = go on)
  bool found() const { return old_version.is_open(); }
};

// What a search with a check does with each candidate read in full.
enum class CandidateVerdict {
  Matches,         // the file the entry makes was rebuilt from it: the search ends
  WrongCandidate,  // rebuilt, but into other bytes: the next candidate is tried
  Failed,          // the rebuild failed whatever the candidate (invalid data, memory): the search ends
  Unreadable,      // the candidate could not be read again for the rebuild: as a short read
};

// Rebuilds the new content from one candidate, read through pages, and judges
// it; the rebuilt bytes stay with the caller. `verdict` is the last one given:
// after the search, Matches when a candidate rebuilt the file, Failed when a
// rebuild failed (the search then gives continue_run false).
struct CandidateCheck {
  CandidateVerdict (*rebuild)(void* context, OldVersionReader& old_version) = nullptr;
  void* context = nullptr;
  CandidateVerdict verdict = CandidateVerdict::WrongCandidate;
};

// The choice among the candidates of the right size read in full, taken in
// listing order: the last one whose content agrees with the stored checksum,
// or failing that the last one; a short read drops everything chosen so far.
// `Content` is an open file in the installer and a stand-in for its bytes in
// the packer's prediction, so both choose by the same rule.
template <typename Content>
class OldVersionChoice {
 public:
  bool has_result() const { return agreeing_ || last_; }
  // The chosen content (nullopt when none); the choice is empty afterwards.
  std::optional<Content> Take() { return agreeing_ ? std::move(agreeing_) : std::move(last_); }
  // A candidate could not be read in full.
  void Drop() {
    agreeing_.reset();
    last_.reset();
  }
  // A candidate read in full, and whether it agrees with the checksum.
  void Add(Content content, bool agrees) {
    if (agrees) {
      agreeing_ = std::move(content);
      last_.reset();
    } else if (!agreeing_) {
      last_ = std::move(content);
    }
  }

 private:
  std::optional<Content> agreeing_;
  std::optional<Content> last_;
};

// Looks in the base name's own folder for the base name itself and every
// "<base>.*.old", in listing order (folders first, then names ignoring case,
// then size, then creation time), reads every candidate of exactly `old_size`
// bytes in pieces (its checksum computed on the way: no candidate is held
// whole), and returns, still open, the last one read in full whose content
// agrees with the checksum, or failing that the last one read in full (a
// short read drops the ones before it). Questions: "cannot open" ends the
// search (No: stop; Yes: what was read so far); "cannot read" for each
// candidate that delivers fewer bytes (No: stop; Yes: next candidate);
// "cannot find" when nothing was read in full (the answer is continue_run). A
// base name that breaks the path rule finds no candidate. When memory for the
// piece buffer cannot be had, the user is told and the run stops as after a No.
// With `check` (a Checked entry), each candidate read in full is instead
// rebuilt, read again through a PagedOldVersion, in listing order, and the
// first that Matches ends the search (no old version is returned: the rebuilt
// file is the caller's); a wrong one costs one rebuild; one that cannot be
// read again is a short read ("cannot read"); "cannot open"
// answered Yes, like none matching after "cannot find" answered Yes, gives
// nothing with continue_run. `among_alternatives` (with a check: the entry is
// one of several alternatives) rebuilds only the first candidate whose
// content agrees with the checksum, a wrong one ending the search, so that an
// alternative costs one rebuild at most; finding none then asks nothing and
// gives continue_run (the caller asks once for all the alternatives).
OldVersionSearch FindOldVersion(FileSystem& files, UserInterface& user, std::string_view target_directory,
                                std::string_view base_name, std::string_view name, std::uint32_t old_size,
                                std::uint32_t old_checksum, CandidateCheck* check = nullptr,
                                bool among_alternatives = false);

// The "cannot read" question for a candidate of `base_name` that delivers
// fewer bytes than it should; the answer (Yes = go on without it).
bool AskOldVersionUnreadable(UserInterface& user, std::string_view base_name);

// The "old version not found" question for the file `name` whose old version
// is sought under `base_name`; the answer (Yes = go on without the file).
bool AskOldVersionNotFound(UserInterface& user, std::string_view base_name, std::string_view name);

}  // namespace ztrx

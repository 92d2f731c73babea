#include "install/install_run.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "install/messages.h"
#include "install/new_file_writer.h"
#include "install/old_version.h"
#include "install/replace_file.h"
#include "install/result_report.h"
#include "package/content_hash.h"
#include "package/content_reader.h"
#include "package/entry_source.h"
#include "package/package_format.h"
#include "package/package_source.h"
#include "platform/names.h"

namespace ztrx {
namespace {

// A file already in place is read in pieces of this size to be checked.
constexpr std::uint32_t kCheckChunk = 1u << 20;

// Whether `file` holds the file `checked` makes, read and hashed in pieces so
// that its size costs no memory; its bytes also go to `bytes` when given. A
// file that cannot be read counts as another one.
bool HoldsCheckedFile(Stream& file, const EntryHeader& checked, ByteBuffer* bytes) {
  std::optional<ByteBuffer> chunk = ByteBuffer::Allocate(checked.new_size < kCheckChunk ? checked.new_size : kCheckChunk);
  if (!chunk) return false;
  ContentHasher hasher;
  for (std::uint32_t left = checked.new_size; left > 0;) {
    const std::uint32_t want = left < kCheckChunk ? left : kCheckChunk;
    if (ReadFully(file, chunk->data(), want) != static_cast<std::int64_t>(want)) return false;
    hasher.Add({chunk->data(), want});
    if (bytes != nullptr && !bytes->Append(chunk->data(), want)) return false;
    left -= want;
  }
  return hasher.Digest() == checked.new_hash;
}

// The progress bar follows the read position through the package content:
// the entry's start plus a position inside the entry.
class ProgressReporter {
 public:
  ProgressReporter(const EntrySource& source, UserInterface& user)
      : source_(source), user_(user), shown_(user.Progress()) {}

  void StartEntry(std::uint64_t entry_start) { entry_start_ = entry_start; }

  // Sets the bar only when the whole percentage changes, then keeps the window alive.
  void ReportContentOffset(std::uint64_t offset) {
    const int percent = WholePercent(offset, source_.size());
    if (percent != shown_) {
      shown_ = percent;
      user_.SetProgress(percent);
    }
    user_.DispatchWaitingMessages();
  }

  // `position` inside the current entry.
  void Report(std::size_t position) { ReportContentOffset(entry_start_ + position); }

  ProgressHook Hook() {
    return {[](void* self, std::size_t position) { static_cast<ProgressReporter*>(self)->Report(position); }, this};
  }

 private:
  const EntrySource& source_;
  UserInterface& user_;
  int shown_;
  std::uint64_t entry_start_ = 0;
};

// Takes a new version's bytes for its temporary file, with the size and hash
// of every byte given. A write that fails does not stop the producer: the
// rest is still decoded and hashed, so that a damaged package or a wrong old
// version is told apart from a full disk as when the file was checked before
// it was written.
class TemporaryFileSink final : public NewContentSink {
 public:
  TemporaryFileSink(FileSystem& files, const std::string& path) : writer_(files, path) {}

  // False when memory for the write buffer cannot be had (nothing created);
  // a file that cannot be created counts as a failed write.
  bool Start() { return writer_.Start() != NewFileStart::OutOfMemory; }
  bool Write(ByteSpan bytes) override {
    writer_.Write(bytes);  // counted and hashed even when it fails
    return true;
  }
  // Ends the file; true when every byte reached it.
  bool Finish() { return writer_.intact() && writer_.Finish(false); }
  // Deletes the file: nothing of a version that is not placed stays behind.
  void Discard() { writer_.Discard(); }

  std::uint64_t size() const { return writer_.size(); }
  bool Matches(const EntryHeader& checked) const {
    return writer_.size() == checked.new_size && writer_.hash() == checked.new_hash;
  }

 private:
  NewFileWriter writer_;
};

// The entries of one package content, handled in order.
class EntryRun {
 public:
  EntryRun(std::string_view target_directory, EntrySource& source, FileSystem& files, UserInterface& user,
           const InstallLimits& limits, InstallRunResult& result)
      : target_directory_(target_directory),
        source_(source),
        reader_(ByteSpan{}),
        files_(files),
        user_(user),
        limits_(limits),
        result_(result),
        progress_(source, user) {}

  // Handles every entry up to the content's end or a stop.
  void Run() {
    for (;;) {
      const EntryOutcome next = source_.Next(entry_);
      if (next == EntryOutcome::End) break;
      ++entry_number_;
      if (next != EntryOutcome::Entry) {
        // An entry that cannot be had: as an entry whose header is damaged.
        if (CompletePendingMoves()) {
          user_.ShowMessage(next == EntryOutcome::OutOfMemory ? messages::kMessageOutOfMemory
                                                              : messages::kMessageInvalidUpdateFile);
        }
        result_.stopped_early = true;
        return;
      }
      reader_ = ContentReader(entry_.bytes);
      progress_.StartEntry(entry_.start);
      if (!HandleEntry()) {
        result_.stopped_early = true;
        return;
      }
    }
    if (!CompletePendingMoves()) result_.stopped_early = true;
  }

  const std::string& problem_list() const { return problem_list_; }
  const std::string& updated_list() const { return updated_list_; }

 private:
  // The new version of one entry on its way: in its temporary file (written
  // in order, memory independent of its size) or, where no temporary name
  // serves, held whole.
  struct NewVersion {
    std::optional<std::string> temporary;   // the file written, when one serves
    std::optional<TemporaryFileSink> file;  // while it is written
    bool written_in_full = false;
    ByteBuffer held;  // without a temporary file
  };

  // False when the run stops. New files may wait in `pending_` for their move;
  // the waiting moves are completed before anything else reads or changes the
  // folder's files or speaks to the user, so that every question, message and
  // list line comes in the order of a run that moves each file at once.
  // Offsets are the entry's own (its EntryLength at 0).
  bool HandleEntry() {
    EntryHeader header;
    EntryHeader inner;
    std::size_t alternatives = 0;
    if (entry_.streamed()) {
      // Read by the source: a file carried whole, or a Checked entry with one such inner entry.
      header = entry_.header;
      inner = entry_.inner;
      alternatives = header.kind == EntryKind::Checked ? 1 : 0;
    } else {
      HeaderOutcome outcome = ReadEntryHeader(reader_, header);
      if (outcome != HeaderOutcome::Ok || header.end() <= header.start || header.end() > reader_.size()) {
        if (CompletePendingMoves()) user_.ShowMessage(messages::kMessageInvalidUpdateFile);
        return false;
      }
    }
    if (!CheckEntryPath(header.name)) {
      if (CompletePendingMoves()) user_.ShowMessage(messages::kMessageInvalidPath);
      return false;
    }
    // A Checked entry's inner entry makes the file; the outer one checks it.
    // Of several inner entries (alternatives) the first that fits does.
    const bool checked = header.kind == EntryKind::Checked;
    if (checked && !entry_.streamed() &&
        (CountInnerEntries(reader_, header, alternatives) != HeaderOutcome::Ok ||
         (alternatives == 1 && ReadSoleInnerEntry(reader_, header, inner) != HeaderOutcome::Ok))) {
      if (CompletePendingMoves()) user_.ShowMessage(messages::kMessageInvalidUpdateFile);
      return false;
    }
    const EntryHeader& maker = checked ? inner : header;
    if (checked) {
      if (NewFilesWait() && pending_->Interacts(header.name) && !CompletePendingMoves()) return false;
      if (CheckedFilePresent(header)) {
        // Already the new version: no old version is needed, nothing is written.
        reader_.Seek(header.end());
        return true;
      }
    }

    const std::string target_path = target_directory_ + header.name;
    const bool leading_version = IsLeadingVersionEntry(header);
    NewVersion made;
    // The leading VERSION entry's bytes are the tag and are written in place: it is held whole.
    if (!leading_version) {
      made.temporary = TemporaryPath(target_directory_, target_path, entry_number_);
      if (made.temporary && IsOwnTemporary(*made.temporary, target_path)) made.temporary.reset();
    }

    OldVersionSearch search;  // a delta's old version, open until it is rebuilt
    bool rebuild_from_old_version = maker.rebuilds_from_old_version();
    if (alternatives > 1) {
      switch (ChooseAlternative(header, inner, made)) {
        case AlternativeChoice::Chosen:
          break;
        case AlternativeChoice::NoneFits:
          RecordProblem(header);
          return true;
        case AlternativeChoice::Stop:
          return false;
      }
      rebuild_from_old_version = inner.rebuilds_from_old_version();
      if (rebuild_from_old_version) reader_.Seek(header.end());  // the alternatives after it are passed over
    } else if (rebuild_from_old_version) {
      if (NewFilesWait() && pending_->Interacts(maker.base_name()) && !CompletePendingMoves()) return false;
      CompletingUser speaker(*this);  // the search asks only after the waiting moves are done
      CheckedRebuild rebuild{*this, header, maker, made, DeltaOutcome::Ok};
      CandidateCheck check{&CheckedRebuild::Judge, &rebuild};
      search = FindOldVersion(files_, speaker, target_directory_, maker.base_name(), maker.name, maker.old_size,
                              maker.old_checksum, checked ? &check : nullptr);
      if (check.verdict == CandidateVerdict::Failed) {
        if (!CompletePendingMoves()) return false;
        return StopWith(FailedRebuildMessage(rebuild.outcome), header);
      }
      if (!search.found() && check.verdict != CandidateVerdict::Matches) {
        if (!search.continue_run) return false;
        RecordProblem(header);
        return true;
      }
    }

    if (NewFilesWait() && (pending_->Interacts(header.name) || pending_->full()) && !CompletePendingMoves()) {
      if (made.file) made.file->Discard();
      return false;
    }
    files_.CreateDirectoryWithParents(DirectoryPart(target_path));  // a failure shows up as a failed write
    progress_.Report(reader_.position());

    ByteSpan new_content;
    if (rebuild_from_old_version && checked) {
      new_content = made.held.span();  // rebuilt and checked by the search (or in its temporary file)
    } else if (rebuild_from_old_version) {
      DeltaOutcome delta = DeltaOutcome::Ok;
      {
        PagedOldVersion pages(search.old_version, search.old_size);
        delta = Rebuild(maker, pages, made);
      }
      search.old_version.Close();  // before the file may be moved to its backup
      if (delta == DeltaOutcome::OldVersionUnreadable) {
        // Chosen, then unreadable: as the last candidate delivering fewer bytes, with no other left.
        if (!CompletePendingMoves() || !AskOldVersionUnreadable(user_, maker.base_name()) ||
            !AskOldVersionNotFound(user_, maker.base_name(), maker.name)) {
          return false;
        }
        RecordProblem(header);
        return true;
      }
      if (delta != DeltaOutcome::Ok) {
        if (!CompletePendingMoves()) return false;
        return StopWith(FailedRebuildMessage(delta), header);
      }
      if (made.file) made.written_in_full = made.file->Finish();
      new_content = made.held.span();
    } else if (entry_.streamed()) {
      const DeltaOutcome carried = CarryStreamedFile(made);
      // Bytes that are not the checked file are a damaged package.
      if (carried == DeltaOutcome::Ok && checked && !(made.file ? made.file->Matches(header)
                                                                 : MatchesCheck(header, made.held.span()))) {
        if (made.file) made.file->Discard();
        if (!CompletePendingMoves()) return false;
        return StopWith(messages::kMessageInvalidUpdateFile, header);
      }
      if (carried != DeltaOutcome::Ok) {
        if (made.file) made.file->Discard();
        if (!CompletePendingMoves()) return false;
        return StopWith(FailedRebuildMessage(carried), header);
      }
      if (made.file) made.written_in_full = made.file->Finish();
      new_content = made.held.span();
    } else {
      // Whole content: the entry's bytes are used where they lie, without a copy.
      new_content = reader_.content().subspan(reader_.position(), maker.end() - reader_.position());
      // Bytes that are not the checked file are a damaged package.
      if (new_content.size() > limits_.max_new_content || (checked && !MatchesCheck(header, new_content))) {
        if (!CompletePendingMoves()) return false;
        return StopWith(messages::kMessageInvalidUpdateFile, header);
      }
      reader_.Seek(header.end());
      made.file.reset();  // written from memory below
    }

    if (made.file) return PlaceTemporary(header, made);
    if (leading_version) version_tag_.assign(reinterpret_cast<const char*>(new_content.data()), new_content.size());

    if (NewFilesWait() && !leading_version) {
      QueueOutcome queued = QueueFile(files_, header.name, new_content, entry_number_, *pending_);
      if (queued != QueueOutcome::NotQueued) return true;
    }
    if (!CompletePendingMoves()) return false;
    return Placed(header, ReplaceFile(files_, user_, target_directory_, header.name, new_content, version_tag_,
                                      leading_version, entry_number_));
  }

  // Puts the new version written under its temporary name in place (or queues its move).
  bool PlaceTemporary(const EntryHeader& header, NewVersion& made) {
    if (NewFilesWait()) {
      QueueOutcome queued = QueueNewFile(files_, header.name, *made.temporary, made.written_in_full, *pending_);
      if (queued != QueueOutcome::NotQueued) return true;
    }
    if (!CompletePendingMoves()) {
      files_.DeleteOwnFile(*made.temporary);
      return false;
    }
    return Placed(header, PlaceNewFile(files_, user_, target_directory_, header.name, *made.temporary,
                                       made.written_in_full, version_tag_, false));
  }

  // Lists what a placement did; false when the run stops.
  bool Placed(const EntryHeader& header, const ReplaceResult& replaced) {
    switch (replaced.outcome) {
      case ReplaceOutcome::Unchanged:
        return true;
      case ReplaceOutcome::Written:
        RecordUpdated(header.name);
        return true;
      case ReplaceOutcome::BackupRefused:
        RecordProblem(header);
        return false;
      case ReplaceOutcome::WriteFailed:
        RecordProblem(header);
        return replaced.continue_run;
    }
    return false;
  }

  // Rebuilds the delta `maker` from the reader's position into `made`: into
  // its temporary file when one serves, else into memory. The temporary file
  // is left open for the caller on Ok, deleted otherwise.
  DeltaOutcome Rebuild(const EntryHeader& maker, OldVersionReader& old_version, NewVersion& made) {
    if (!made.temporary) {
      made.held.Resize(0);  // shrinking: cannot fail
      ByteBufferSink sink(made.held);
      return ApplyDelta(maker.delta_form(), old_version, reader_, maker.end(), sink, progress_.Hook(),
                        limits_.max_new_content);
    }
    files_.CreateDirectoryWithParents(DirectoryPart(target_directory_ + maker.name));  // as for any write
    made.file.emplace(files_, *made.temporary);
    if (!made.file->Start()) {
      made.file.reset();
      return DeltaOutcome::OutOfMemory;
    }
    const DeltaOutcome outcome = ApplyDelta(maker.delta_form(), old_version, reader_, maker.end(), *made.file,
                                            progress_.Hook(), limits_.max_new_content);
    if (outcome != DeltaOutcome::Ok) {
      made.file->Discard();
      made.file.reset();
    }
    return outcome;
  }

  // Hands the streamed entry's file data to its temporary file, or, where none
  // serves, into memory. OutOfMemory, TooLarge (past the run's limit) or
  // Malformed (the content could not be read further).
  DeltaOutcome CarryStreamedFile(NewVersion& made) {
    if (entry_.data_length() > limits_.max_new_content) return DeltaOutcome::TooLarge;
    if (made.temporary) {
      made.file.emplace(files_, *made.temporary);
      if (!made.file->Start()) {
        made.file.reset();
        return DeltaOutcome::OutOfMemory;
      }
    } else if (!made.held.Reserve(entry_.data_length())) {
      return DeltaOutcome::OutOfMemory;
    }
    ByteSpan piece;
    while (source_.data_left() > 0) {
      if (!source_.ReadData(piece)) return DeltaOutcome::Malformed;
      if (made.file) {
        made.file->Write(piece);
      } else {
        made.held.Append(piece);  // reserved: cannot fail
      }
      progress_.ReportContentOffset(source_.position());
    }
    return DeltaOutcome::Ok;
  }

  enum class AlternativeChoice {
    Chosen,    // `inner` makes the file: a delta rebuilt into `made`, or a file carried whole
    NoneFits,  // no alternative fits and the user chose to go on without the file
    Stop,      // the run stops (a No, or a message already shown and the entry listed)
  };

  // Tries the alternatives of the Checked entry `checked` in order, passing
  // over without a question those whose old version is not there (a wrong one
  // costs one rebuild at most); the first that fits is read into `inner`. When
  // none fits the "old version not found" question is asked once, naming the
  // first alternative's base. A whole file is left for the caller to check,
  // with the reader at its data.
  AlternativeChoice ChooseAlternative(const EntryHeader& checked, EntryHeader& inner, NewVersion& made) {
    CompletingUser speaker(*this);  // the search asks only after the waiting moves are done
    std::string first_base;
    for (std::size_t start = checked.data_start; start < checked.end(); start = inner.end()) {
      reader_.Seek(start);
      ReadInnerEntryHeader(reader_, checked, inner);  // read once already by CountInnerEntries
      if (!inner.rebuilds_from_old_version()) return AlternativeChoice::Chosen;
      if (first_base.empty()) first_base = inner.base_name();
      if (NewFilesWait() && pending_->Interacts(inner.base_name()) && !CompletePendingMoves()) {
        return AlternativeChoice::Stop;
      }
      CheckedRebuild rebuild{*this, checked, inner, made, DeltaOutcome::Ok};
      CandidateCheck check{&CheckedRebuild::Judge, &rebuild};
      OldVersionSearch search = FindOldVersion(files_, speaker, target_directory_, inner.base_name(), inner.name,
                                               inner.old_size, inner.old_checksum, &check, true);
      if (check.verdict == CandidateVerdict::Failed) {
        if (CompletePendingMoves()) StopWith(FailedRebuildMessage(rebuild.outcome), checked);
        return AlternativeChoice::Stop;
      }
      if (!search.continue_run) return AlternativeChoice::Stop;
      if (check.verdict == CandidateVerdict::Matches) return AlternativeChoice::Chosen;
    }
    return AskOldVersionNotFound(speaker, first_base, checked.name) ? AlternativeChoice::NoneFits
                                                                    : AlternativeChoice::Stop;
  }

  // Rebuilds a Checked entry's delta from one candidate of the old version
  // search. A rebuilt file of another size than NewSize is invalid data
  // (a delta's output size does not depend on the old version's bytes); one of
  // that size but another hash came from the wrong old version, and its
  // temporary file is deleted.
  struct CheckedRebuild {
    EntryRun& run;
    const EntryHeader& checked;
    const EntryHeader& maker;
    NewVersion& made;
    DeltaOutcome outcome;

    static CandidateVerdict Judge(void* context, OldVersionReader& old_version) {
      CheckedRebuild& self = *static_cast<CheckedRebuild*>(context);
      self.run.reader_.Seek(self.maker.data_start);
      self.outcome = self.run.Rebuild(self.maker, old_version, self.made);
      const std::uint64_t size = self.made.file ? self.made.file->size() : self.made.held.size();
      if (self.outcome == DeltaOutcome::Ok && size != self.checked.new_size) {
        self.outcome = DeltaOutcome::Malformed;
        if (self.made.file) self.made.file->Discard();
        self.made.file.reset();
      }
      if (self.outcome == DeltaOutcome::OldVersionUnreadable) return CandidateVerdict::Unreadable;
      if (self.outcome != DeltaOutcome::Ok) return CandidateVerdict::Failed;
      const bool matches =
          self.made.file ? self.made.file->Matches(self.checked) : MatchesCheck(self.checked, self.made.held.span());
      if (!matches) {
        if (self.made.file) self.made.file->Discard();
        self.made.file.reset();
        return CandidateVerdict::WrongCandidate;
      }
      if (self.made.file) self.made.written_in_full = self.made.file->Finish();
      return CandidateVerdict::Matches;
    }
  };

  // Whether the file the Checked entry `checked` makes already stands under
  // its name; a leading VERSION entry then takes the tag from it. The file is
  // hashed in chunks, so its size costs no memory. A file that cannot be read
  // counts as another one.
  bool CheckedFilePresent(const EntryHeader& checked) {
    const std::string path = target_directory_ + checked.name;
    if (!files_.FileExists(path) || files_.FileSize(path) != checked.new_size) return false;
    Stream file = files_.OpenForReading(path);
    ByteBuffer tag;
    const bool leading_version = IsLeadingVersionEntry(checked);
    if (!file.is_open() || !HoldsCheckedFile(file, checked, leading_version ? &tag : nullptr)) return false;
    if (leading_version) version_tag_.assign(reinterpret_cast<const char*>(tag.data()), tag.size());
    return true;
  }

  bool IsLeadingVersionEntry(const EntryHeader& header) const {
    return entry_number_ == 1 && header.name == kVersionEntryName;
  }

  // The user, for code that may ask while moves wait: the waiting moves are
  // completed before any box, so that boxes come in the order of a run that
  // moves each file at once. When the completion stops the run (a No), the
  // box is not shown and the question counts as answered No. Where no move
  // waits it only passes everything on.
  class CompletingUser final : public UserInterface {
   public:
    explicit CompletingUser(EntryRun& run) : run_(run) {}
    void ShowMessage(const Text& text, MessageOwner owner) override {
      if (run_.CompletePendingMoves()) run_.user_.ShowMessage(text, owner);
    }
    bool AskYesNo(const Text& text) override {
      return run_.CompletePendingMoves() && run_.user_.AskYesNo(text);
    }
    int Progress() const override { return run_.user_.Progress(); }
    void SetProgress(int percent) override { run_.user_.SetProgress(percent); }
    void DispatchWaitingMessages() override { run_.user_.DispatchWaitingMessages(); }
    void PostQuit() override { run_.user_.PostQuit(); }

   private:
    EntryRun& run_;
  };

  // What the user is told when an entry cannot be rebuilt: the new content
  // held in memory refused only for memory.
  static std::string_view FailedRebuildMessage(DeltaOutcome outcome) {
    return outcome == DeltaOutcome::OutOfMemory || outcome == DeltaOutcome::SinkRefused
               ? messages::kMessageOutOfMemory
               : messages::kMessageInvalidUpdateFile;
  }

  // An entry that cannot be built (invalid, or memory ran short): nothing of it
  // is written; the user is told, the entry is listed as a problem, and the run
  // stops (false).
  bool StopWith(std::string_view message, const EntryHeader& header) {
    user_.ShowMessage(message);
    RecordProblem(header);
    return false;
  }

  // The entry's name goes to the problem list and the rest of the entry is skipped.
  void RecordProblem(const EntryHeader& header) {
    AddProblem(header.name);
    reader_.Seek(header.end());
  }

  void AddProblem(const std::string& name) {
    problem_list_.append("\r\n").append(name);
    result_.problems.push_back(name);
  }

  void RecordUpdated(const std::string& name) {
    updated_list_.append("\r\n").append(name);
    result_.updated.push_back(name);
  }

  // Moves the waiting new files into place and lists them; false when a failed
  // move was answered No (the run stops).
  bool NewFilesWait() const { return limits_.new_files_wait && files_.NewFilesMayWait(); }

  bool CompletePendingMoves() {
    if (!NewFilesWait() || pending_->empty()) return true;
    for (const CompletedMove& done : ztrx::CompletePendingMoves(files_, user_, *pending_, version_tag_)) {
      if (done.written) {
        RecordUpdated(done.name);
      } else {
        AddProblem(done.name);
        if (!done.continue_run) return false;
      }
    }
    return true;
  }

  std::string target_directory_;
  EntrySource& source_;
  SourcedEntry entry_;    // the entry handled, as the source handed it out
  ContentReader reader_;  // over the entry's bytes
  FileSystem& files_;
  UserInterface& user_;
  const InstallLimits& limits_;
  InstallRunResult& result_;
  ProgressReporter progress_;
  std::uint32_t entry_number_ = 0;
  std::string version_tag_;
  std::string problem_list_;
  std::string updated_list_;
  // Only where new files wait: it is large, and a file system that flushes each file never needs it.
  std::unique_ptr<PendingMoves> pending_ = NewFilesWait() ? std::make_unique<PendingMoves>(target_directory_) : nullptr;
};

}  // namespace

int WholePercent(std::uint64_t position, std::uint64_t size) {
  // Searched instead of divided: a 64-bit division would bring the runtime's
  // division helpers (some 600 bytes) into the installer's image.
  if (size == 0) return 0;
  int low = 0, high = 100;  // low * size <= position * 100 < (high + 1) * size
  while (low < high) {
    const int middle = (low + high + 1) / 2;
    if (static_cast<std::uint64_t>(middle) * size <= position * 100) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return low;
}

InstallRunResult RunInstallWithFreshListings(std::string_view target_directory, Stream& package_file,
                                             FileSystem& files, UserInterface& user, const InstallLimits& limits) {
  InstallRunResult result;
  result.source_resolved = true;
  std::optional<EntrySource> source(std::in_place, limits.source);
  const LoadOutcome opened = source->Open(package_file);
  if (opened == LoadOutcome::UnknownMethod) {
    // The installer stays open: no report, no quit request.
    user.ShowMessage(messages::kMessageUnknownMethod, MessageOwner::ApplicationWindowInForeground);
    result.method_refused = true;
    return result;
  }

  std::string problem_list;
  std::string updated_list;
  if (opened == LoadOutcome::Loaded) {
    EntryRun run(target_directory, *source, files, user, limits, result);
    run.Run();
    problem_list = run.problem_list();
    updated_list = run.updated_list();
  } else {
    // Nothing of a package that could not be produced is installed.
    user.ShowMessage(opened == LoadOutcome::OutOfMemory ? messages::kMessageOutOfMemory
                                                        : messages::kMessageInvalidUpdateFile);
    result.load_failed = true;
  }

  // The finishing step: release everything, report, ask the message loop to end.
  source.reset();
  package_file.Close();
  ResultReport(user, problem_list, updated_list);
  user.PostQuit();
  result.reported = true;
  return result;
}

InstallRunResult InstallRun(std::string_view installer_path, const PackageLocation& package, FileSystem& files,
                            UserInterface& user) {
  std::optional<PackageSource> source = ResolvePackageSource(installer_path, package, files, user);
  if (!source) return {};
  return RunInstall(source->target_directory, source->package_file, files, user);
}

}  // namespace ztrx

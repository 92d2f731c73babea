#include "package/delta.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace ztrx {
namespace {

enum class InstructionKind { None, Insert, CopyForward, CopyBackward };

struct Command {
  InstructionKind kind;
  std::uint32_t length_bits;
  bool continued;
  unsigned continuation_bit;  // where the continuation's first group goes
};

// The meaning of a command byte depends on the kind of the instruction before it.
Command DecodeCommand(std::uint8_t byte, InstructionKind before) {
  const bool high = (byte & 0x80) != 0;
  const bool six_bit_flag = (byte & 0x40) != 0;
  if (before == InstructionKind::None) {
    return {high ? InstructionKind::Insert : InstructionKind::CopyForward, byte & 0x3Fu, six_bit_flag, 6};
  }
  if (before == InstructionKind::Insert) {
    return {high ? InstructionKind::CopyBackward : InstructionKind::CopyForward, byte & 0x3Fu, six_bit_flag, 6};
  }
  if (high) return {InstructionKind::Insert, byte & 0x3Fu, six_bit_flag, 6};
  return {six_bit_flag ? InstructionKind::CopyBackward : InstructionKind::CopyForward, byte & 0x1Fu,
          (byte & 0x20) != 0, 5};
}

// Decodes the instructions from the reader's position up to `entry_end` over an
// old version of `old_size` bytes; `sink.Run(start_or_null, old_start, length)`
// takes each run (Insert bytes in the content, or a copy from the old version)
// and returns Ok to go on. Every bound is checked here, once for every user.
template <typename Sink>
DeltaOutcome WalkDelta(std::uint64_t old_size, ContentReader& reader, std::size_t entry_end, ProgressHook progress,
                       Sink& sink) {
  if (entry_end > reader.size() || entry_end < reader.position()) {
    sink.Fault(DeltaFault::PastEntryEnd, reader.position());
    return DeltaOutcome::Malformed;
  }
  // The stream is decoded from local state, which an opaque progress hook
  // cannot touch; the reader learns the position when the entry ends or fails.
  const std::uint8_t* const bytes = reader.content().data();
  std::size_t position = reader.position();
  std::size_t instruction = position;
  auto fail = [&](DeltaOutcome outcome, DeltaFault fault) {
    sink.Fault(fault, instruction);
    reader.Seek(position);
    return outcome;
  };

  // Cursor and lengths are 64-bit: a 32-bit length plus one, or a cursor plus a
  // 32-bit distance, must not wrap around on any platform.
  std::uint64_t cursor = 0;
  InstructionKind before = InstructionKind::None;
  while (position < entry_end) {
    progress(position);
    instruction = position;
    Command command = DecodeCommand(bytes[position++], before);
    std::uint32_t n = command.length_bits;
    if (command.continued) {
      std::optional<std::uint32_t> continuation = DecodeVarUInt(bytes, position, entry_end, command.continuation_bit);
      if (!continuation) return fail(DeltaOutcome::Malformed, DeltaFault::BadNumber);
      n |= *continuation;
    }
    const std::uint64_t length = static_cast<std::uint64_t>(n) + 1;

    DeltaOutcome taken = DeltaOutcome::Ok;
    if (command.kind == InstructionKind::Insert) {
      if (length > entry_end - position) return fail(DeltaOutcome::Malformed, DeltaFault::PastEntryEnd);
      taken = sink.Run(bytes + position, 0, length);
      position += static_cast<std::size_t>(length);
    } else {
      std::optional<std::uint32_t> distance = DecodeVarUInt(bytes, position, entry_end, 0);
      if (!distance) return fail(DeltaOutcome::Malformed, DeltaFault::BadNumber);
      std::uint64_t start = 0;
      if (command.kind == InstructionKind::CopyForward) {
        start = cursor + *distance;
      } else {
        const std::uint64_t back = 1 + static_cast<std::uint64_t>(*distance) + length;
        if (back > cursor) return fail(DeltaOutcome::Malformed, DeltaFault::CopyOutsideOldVersion);
        start = cursor - back;
      }
      if (start > old_size || length > old_size - start) {
        return fail(DeltaOutcome::Malformed, DeltaFault::CopyOutsideOldVersion);
      }
      taken = sink.Run(nullptr, start, length);
      cursor = start + length;
    }
    if (taken != DeltaOutcome::Ok) return fail(taken, DeltaFault::TooLarge);
    before = command.kind;
  }
  reader.Seek(entry_end);
  return DeltaOutcome::Ok;
}

// Zigzag: 0, -1, 1, -2, ... as 0, 1, 2, 3, ...
inline bool SeekIsBackward(std::uint64_t seek) { return (seek & 1) != 0; }

// The approximate form (see delta.h): steps from the control section, each a
// copy (exact, or plus the next differences) and an insert of the next literals.
// `sink.Run` takes each run as WalkDelta's sinks do; `sink.LastRun(length)`
// gives the bytes of the copy just taken for the differences to change, or
// nullptr when nothing is built.
// The differences section is a list of items, each Skip (VarUInt: that many
// bytes unchanged) and one byte to add to the byte after them; it runs on from
// copy to copy, and the bytes after its last item are unchanged. Every bound
// is checked here, once for every user.
template <typename Sink>
DeltaOutcome WalkApproximateDelta(std::uint64_t old_size, ContentReader& reader, std::size_t entry_end,
                                  ProgressHook progress, Sink& sink) {
  if (entry_end > reader.size() || entry_end < reader.position()) {
    sink.Fault(DeltaFault::PastEntryEnd, reader.position());
    return DeltaOutcome::Malformed;
  }
  const std::uint8_t* const bytes = reader.content().data();
  std::size_t position = reader.position();
  std::size_t instruction = position;
  auto fail = [&](DeltaOutcome outcome, DeltaFault fault) {
    sink.Fault(fault, instruction);
    reader.Seek(position);
    return outcome;
  };

  std::optional<std::uint32_t> control_size = DecodeVarUInt(bytes, position, entry_end, 0);
  if (!control_size) return fail(DeltaOutcome::Malformed, DeltaFault::BadNumber);
  std::optional<std::uint32_t> diff_size = DecodeVarUInt(bytes, position, entry_end, 0);
  if (!diff_size) return fail(DeltaOutcome::Malformed, DeltaFault::BadNumber);
  if (*control_size > entry_end - position) return fail(DeltaOutcome::Malformed, DeltaFault::PastEntryEnd);
  const std::size_t control_end = position + *control_size;
  if (*diff_size > entry_end - control_end) return fail(DeltaOutcome::Malformed, DeltaFault::PastEntryEnd);
  const std::size_t diff_end = control_end + *diff_size;
  std::size_t diff = control_end;
  std::size_t literal = diff_end;
  // Differences and literals are each used once: the new content holds at least them.
  sink.Expect(static_cast<std::uint64_t>(entry_end - control_end));

  std::uint64_t cursor = 0;
  std::uint64_t unchanged_left = 0;  // of the current differences item, then its byte if pending
  bool add_pending = false;
  std::uint8_t add_value = 0;
  while (position < control_end) {
    progress(diff + (literal - diff_end));
    instruction = position;
    std::optional<std::uint64_t> seek = DecodeWideNumber(bytes, position, control_end);
    if (!seek) return fail(DeltaOutcome::Malformed, DeltaFault::BadNumber);
    std::optional<std::uint64_t> copy = DecodeWideNumber(bytes, position, control_end);
    if (!copy) return fail(DeltaOutcome::Malformed, DeltaFault::BadNumber);
    std::optional<std::uint32_t> inserted = DecodeVarUInt(bytes, position, control_end, 0);
    if (!inserted) return fail(DeltaOutcome::Malformed, DeltaFault::BadNumber);

    std::uint64_t start = 0;
    if (SeekIsBackward(*seek)) {
      const std::uint64_t back = (*seek >> 1) + 1;
      if (back > cursor) return fail(DeltaOutcome::Malformed, DeltaFault::CopyOutsideOldVersion);
      start = cursor - back;
    } else {
      start = cursor + (*seek >> 1);
    }
    const std::uint64_t length = *copy >> 1;
    const bool exact = (*copy & 1) != 0;
    if (start > old_size || length > old_size - start) {
      return fail(DeltaOutcome::Malformed, DeltaFault::CopyOutsideOldVersion);
    }
    if (*inserted > entry_end - literal) return fail(DeltaOutcome::Malformed, DeltaFault::PastEntryEnd);

    // A long copy goes out in the pieces the sink takes at once; the
    // differences run on across them as they do across copies.
    for (std::uint64_t done = 0; done < length;) {
      const std::uint64_t piece = sink.Piece(length - done);
      DeltaOutcome taken = sink.Run(nullptr, start + done, piece);
      if (taken != DeltaOutcome::Ok) return fail(taken, DeltaFault::TooLarge);
      sink.Copied(start + done, piece);
      std::uint8_t* const changed = exact ? nullptr : sink.LastRun(piece);
      for (std::uint64_t at = 0; !exact && at < piece;) {
        if (unchanged_left == 0 && !add_pending) {
          if (diff == diff_end) break;  // after the last item the inexact copies stay as they are
          if (bytes[diff] < 0x80) {
            unchanged_left = bytes[diff++];  // the common one-byte Skip
          } else {
            std::optional<std::uint32_t> skip = DecodeVarUInt(bytes, diff, diff_end, 0);
            if (!skip) return fail(DeltaOutcome::Malformed, DeltaFault::BadNumber);
            unchanged_left = *skip;
          }
          if (diff == diff_end) return fail(DeltaOutcome::Malformed, DeltaFault::BadNumber);
          add_value = bytes[diff++];
          add_pending = true;
        }
        const std::uint64_t unchanged = unchanged_left < piece - at ? unchanged_left : piece - at;
        at += unchanged;
        unchanged_left -= unchanged;
        if (at < piece && unchanged_left == 0) {
          if (changed != nullptr) changed[at] = static_cast<std::uint8_t>(changed[at] + add_value);
          ++at;
          add_pending = false;
        }
      }
      done += piece;
    }
    if (*inserted > 0) {
      DeltaOutcome taken = sink.Run(bytes + literal, 0, *inserted);
      if (taken != DeltaOutcome::Ok) return fail(taken, DeltaFault::TooLarge);
      literal += *inserted;
    }
    cursor = start + length;
  }
  instruction = position;
  if (diff != diff_end || unchanged_left != 0 || add_pending || literal != entry_end) return fail(DeltaOutcome::Malformed, DeltaFault::UnusedBytes);
  reader.Seek(entry_end);
  return DeltaOutcome::Ok;
}

// Where a rebuild puts the new content: straight into a ByteBuffer (the
// in-memory overloads: each byte copied once, as ever), or into a buffer of at
// most `piece` bytes that goes to a NewContentSink whenever it is full.
class NewContentOutput {
 public:
  explicit NewContentOutput(ByteBuffer& whole) : current_(whole), whole_(true) {}
  NewContentOutput(NewContentSink& sink, std::size_t piece)
      : current_(staging_), sink_(&sink), piece_(piece == 0 ? 1 : piece) {}
  NewContentOutput(const NewContentOutput&) = delete;
  NewContentOutput& operator=(const NewContentOutput&) = delete;

  bool whole() const { return whole_; }
  // The bytes produced so far.
  std::uint64_t size() const { return flushed_ + current_.size(); }
  // The buffer the last Take placed its bytes in, at its end.
  ByteBuffer& current() { return current_; }
  // How many of `wanted` bytes the next Take places in one run.
  std::uint64_t Piece(std::uint64_t wanted) const {
    if (whole_) return wanted;
    const std::size_t room = current_.size() < piece_ ? piece_ - current_.size() : piece_;
    return wanted < room ? wanted : room;
  }
  // Room for `count` bytes at the end of current() (at most Piece(count) when
  // staged); nullptr when memory is short (OutOfMemory) or the sink refused
  // the bytes before them (SinkRefused), as failure() then says.
  std::uint8_t* Take(std::uint64_t count) {
    if (!whole_ && current_.size() + count > piece_ && !Flush()) return nullptr;
    const std::size_t before = current_.size();
    if (count > SIZE_MAX - before || !Grow(before + static_cast<std::size_t>(count))) {
      failure_ = DeltaOutcome::OutOfMemory;
      return nullptr;
    }
    current_.Resize(before + static_cast<std::size_t>(count));  // within the capacity: cannot fail
    return current_.data() + before;
  }
  // Hands what is still buffered to the sink; false when it refused.
  bool Flush() {
    if (whole_ || current_.empty()) return true;
    if (!sink_->Write(current_.span())) {
      failure_ = DeltaOutcome::SinkRefused;
      return false;
    }
    flushed_ += current_.size();
    current_.Clear();
    return true;
  }
  DeltaOutcome failure() const { return failure_; }

 private:
  // Capacity for `needed` bytes: doubling in memory, the whole piece when staged.
  bool Grow(std::size_t needed) {
    if (needed <= current_.capacity()) return true;
    if (!whole_) return current_.Reserve(piece_ > needed ? piece_ : needed);
    const std::size_t doubled = current_.capacity() > SIZE_MAX / 2 ? SIZE_MAX : current_.capacity() * 2;
    return (doubled > needed && current_.Reserve(doubled)) || current_.Reserve(needed);
  }

  ByteBuffer staging_;
  ByteBuffer& current_;
  bool whole_ = false;
  NewContentSink* sink_ = nullptr;
  std::size_t piece_ = 0;
  std::uint64_t flushed_ = 0;
  DeltaOutcome failure_ = DeltaOutcome::Ok;
};

// Rebuilds the new content: inserts from the entry, copies read from the old
// version (or, for the reference-aware form, from the predicted tables after it).
struct RebuildingSink {
  OldVersionReader& old_version;
  NewContentOutput& output;
  std::uint64_t size_limit;
  const ReferencePredictor* predictor = nullptr;  // the reference-aware form's
  ByteSpan predicted_relocations{};  // the predicted tables, copied from as if they followed the old version

  DeltaOutcome Run(const std::uint8_t* inserted, std::uint64_t old_start, std::uint64_t length) {
    if (output.size() > size_limit || length > size_limit - output.size()) return DeltaOutcome::TooLarge;
    while (length > 0) {
      const std::uint64_t piece = output.Piece(length);
      std::uint8_t* place = output.Take(piece);
      if (place == nullptr) return output.failure();
      const std::size_t count = static_cast<std::size_t>(piece);  // Take placed it: it fits
      if (inserted != nullptr) {
        std::memcpy(place, inserted, count);
        inserted += count;
      } else if (!CopyOld(old_start, place, count)) {
        return DeltaOutcome::OldVersionUnreadable;
      }
      old_start += piece;
      length -= piece;
    }
    return DeltaOutcome::Ok;
  }
  // The walk bounded the copy by the old version plus the predicted tables.
  bool CopyOld(std::uint64_t old_start, std::uint8_t* place, std::size_t count) {
    const std::uint64_t old_size = old_version.size();
    const std::size_t from_old =
        old_start >= old_size ? 0 : old_size - old_start < count ? static_cast<std::size_t>(old_size - old_start) : count;
    if (from_old > 0 && !old_version.ReadAt(old_start, place, from_old)) return false;
    if (from_old < count) {
      const std::size_t table_start = static_cast<std::size_t>(old_start + from_old - old_size);
      std::memcpy(place + from_old, predicted_relocations.data() + table_start, count - from_old);
    }
    return true;
  }
  std::uint64_t Piece(std::uint64_t wanted) const { return output.Piece(wanted); }
  // The last `length` bytes taken, for the differences to change.
  std::uint8_t* LastRun(std::uint64_t length) {
    return output.current().data() + (output.current().size() - static_cast<std::size_t>(length));
  }
  // Room for what is known to come; a refusal is met again, and reported, by Run.
  void Expect(std::uint64_t bytes) {
    ByteBuffer& whole = output.current();
    if (output.whole() && bytes <= size_limit - whole.size()) whole.Reserve(whole.size() + static_cast<std::size_t>(bytes));
  }
  // The copy just appended takes its predicted references (only ever built whole).
  void Copied(std::uint64_t old_start, std::uint64_t length) {
    if (predictor == nullptr) return;
    ByteBuffer& whole = output.current();
    const std::size_t new_start = whole.size() - static_cast<std::size_t>(length);
    predictor->Predict(new_start, old_start, length, whole.data() + new_start);
  }
  void Fault(DeltaFault, std::size_t) {}
};

// Notes where every copy lands, for the equivalences of the reference-aware form.
struct CopyCollectingSink {
  FallibleArray<CopyPlacement>& copies;
  std::uint64_t new_size = 0;

  DeltaOutcome Run(const std::uint8_t* inserted, std::uint64_t old_start, std::uint64_t length) {
    if (length > kMaxNewContentSize - new_size) return DeltaOutcome::TooLarge;
    if (inserted == nullptr && !copies.Push({new_size, old_start, length})) return DeltaOutcome::OutOfMemory;
    new_size += length;
    return DeltaOutcome::Ok;
  }
  std::uint64_t Piece(std::uint64_t wanted) const { return wanted; }
  std::uint8_t* LastRun(std::uint64_t) { return nullptr; }
  void Expect(std::uint64_t) {}
  void Copied(std::uint64_t, std::uint64_t) {}
  void Fault(DeltaFault, std::size_t) {}
};

// Counts the new size and remembers the first fault.
struct CheckingSink {
  DeltaCheck& check;

  DeltaOutcome Run(const std::uint8_t*, std::uint64_t, std::uint64_t length) {
    if (length > kMaxNewContentSize - check.new_size) return DeltaOutcome::TooLarge;
    check.new_size += length;
    return DeltaOutcome::Ok;
  }
  std::uint64_t Piece(std::uint64_t wanted) const { return wanted; }
  std::uint8_t* LastRun(std::uint64_t) { return nullptr; }  // nothing to change
  void Expect(std::uint64_t) {}
  void Copied(std::uint64_t, std::uint64_t) {}
  void Fault(DeltaFault fault, std::size_t position) {
    check.fault = fault;
    check.fault_position = position;
  }
};

}  // namespace

DeltaOutcome ApplyDelta(ByteSpan old_version, ContentReader& reader, std::size_t entry_end, ByteBuffer& new_content,
                        ProgressHook progress, std::uint64_t size_limit) {
  return ApplyDelta(DeltaForm::CopyInsert, old_version, reader, entry_end, new_content, progress, size_limit);
}

DeltaCheck CheckDelta(std::uint64_t old_size, ContentReader& reader, std::size_t entry_end) {
  DeltaCheck check;
  CheckingSink sink{check};
  WalkDelta(old_size, reader, entry_end, ProgressHook{}, sink);
  return check;
}

namespace {

// Moves the reader past the reference-aware form's NewLayout into `layout`;
// false (reader unchanged) when it is cut off or has too many sections.
bool ReadNewLayout(DeltaForm form, ContentReader& reader, std::size_t entry_end, ImageLayout& layout) {
  if (entry_end > reader.size() || entry_end < reader.position()) return false;
  std::size_t position = reader.position();
  std::optional<ImageLayout> decoded = form == DeltaForm::ReferenceAware64
                                           ? DecodeNewLayout64(reader.content().data(), position, entry_end)
                                           : DecodeNewLayout(reader.content().data(), position, entry_end);
  if (!decoded) return false;
  layout = *decoded;
  reader.Seek(position);
  return true;
}

// Whether the predicted tables of `layout` are within their bounds (each at most the old version).
bool TablesFit(const ImageLayout& layout, std::uint64_t old_size) {
  return layout.predicted_relocations_size <= old_size && layout.predicted_exceptions_size <= old_size;
}

std::uint64_t TablesSize(const ImageLayout& layout) {
  return std::uint64_t{layout.predicted_relocations_size} + layout.predicted_exceptions_size;
}

// The reference-aware form, built whole in memory from an old version in memory.
DeltaOutcome ApplyReferenceAware(DeltaForm form, ByteSpan old_version, ContentReader& reader, std::size_t entry_end,
                                 NewContentOutput& output, ProgressHook progress, std::uint64_t size_limit) {
  std::optional<ImageLayout> layout(std::in_place);
  if (!ReadNewLayout(form, reader, entry_end, *layout)) return DeltaOutcome::Malformed;
  if (!TablesFit(*layout, old_version.size())) return DeltaOutcome::Malformed;
  const std::uint64_t source_size = std::uint64_t{old_version.size()} + TablesSize(*layout);
  InMemoryOldVersion old_reader(old_version);
  RebuildingSink sink{old_reader, output, size_limit};
  // A first walk finds where every copy lands; a stream it finds broken is
  // walked again without predictions, to fail at the same place.
  std::optional<ReferencePredictor> predictor;
  ByteBuffer predicted_relocations;
  {
    FallibleArray<CopyPlacement> copies;
    CopyCollectingSink collecting{copies};
    ContentReader first_walk = reader;
    const DeltaOutcome collected = WalkApproximateDelta(source_size, first_walk, entry_end, ProgressHook{}, collecting);
    if (collected == DeltaOutcome::OutOfMemory) return collected;
    if (collected == DeltaOutcome::Ok) {
      predictor.emplace();
      ByteBuffer exceptions;
      if (!predictor->Build(old_version, *layout, copies.data(), copies.size()) ||
          !predictor->PredictRelocations(layout->predicted_relocations_size, predicted_relocations) ||
          !predictor->PredictExceptions(layout->predicted_exceptions_size, exceptions) ||
          !predicted_relocations.Append(exceptions.data(), exceptions.size())) {
        return DeltaOutcome::OutOfMemory;
      }
      sink.predictor = &*predictor;
    } else if (!predicted_relocations.Resize(static_cast<std::size_t>(TablesSize(*layout)))) {
      return DeltaOutcome::OutOfMemory;  // the walk fails before it copies from there, but stays in bounds
    }
    sink.predicted_relocations = ByteSpan{predicted_relocations.data(), predicted_relocations.size()};
  }
  return WalkApproximateDelta(source_size, reader, entry_end, progress, sink);
}

// The copy/insert and approximate forms, whose copies read the old version
// where they need it: memory does not grow with it when the output is staged.
DeltaOutcome ApplyCopyingForm(DeltaForm form, OldVersionReader& old_version, ContentReader& reader,
                              std::size_t entry_end, NewContentOutput& output, ProgressHook progress,
                              std::uint64_t size_limit) {
  RebuildingSink sink{old_version, output, size_limit};
  if (form == DeltaForm::CopyInsert) return WalkDelta(old_version.size(), reader, entry_end, progress, sink);
  return WalkApproximateDelta(old_version.size(), reader, entry_end, progress, sink);
}

}  // namespace

DeltaOutcome ApplyDelta(DeltaForm form, ByteSpan old_version, ContentReader& reader, std::size_t entry_end,
                        ByteBuffer& new_content, ProgressHook progress, std::uint64_t size_limit) {
  size_limit = std::min(size_limit, kMaxNewContentSize);
  NewContentOutput output(new_content);
  if (form == DeltaForm::ReferenceAware || form == DeltaForm::ReferenceAware64) {
    return ApplyReferenceAware(form, old_version, reader, entry_end, output, progress, size_limit);
  }
  InMemoryOldVersion old_reader(old_version);
  return ApplyCopyingForm(form, old_reader, reader, entry_end, output, progress, size_limit);
}

DeltaOutcome ApplyDelta(DeltaForm form, OldVersionReader& old_version, ContentReader& reader, std::size_t entry_end,
                        NewContentSink& sink, ProgressHook progress, std::uint64_t size_limit,
                        std::size_t output_piece) {
  size_limit = std::min(size_limit, kMaxNewContentSize);
  if (form == DeltaForm::ReferenceAware || form == DeltaForm::ReferenceAware64) {
    // Built whole: its tables need the old image whole, and images are small.
    if (old_version.size() > SIZE_MAX) return DeltaOutcome::OutOfMemory;
    std::optional<ByteBuffer> old_bytes = ByteBuffer::Allocate(static_cast<std::size_t>(old_version.size()));
    if (!old_bytes) return DeltaOutcome::OutOfMemory;
    if (!old_version.ReadAt(0, old_bytes->data(), old_bytes->size())) return DeltaOutcome::OldVersionUnreadable;
    ByteBuffer new_content;
    NewContentOutput output(new_content);
    const DeltaOutcome built =
        ApplyReferenceAware(form, old_bytes->span(), reader, entry_end, output, progress, size_limit);
    if (built != DeltaOutcome::Ok) return built;
    old_bytes.reset();
    return sink.Write(new_content.span()) ? DeltaOutcome::Ok : DeltaOutcome::SinkRefused;
  }
  NewContentOutput output(sink, output_piece);
  const DeltaOutcome outcome = ApplyCopyingForm(form, old_version, reader, entry_end, output, progress, size_limit);
  if (outcome != DeltaOutcome::Ok) return outcome;
  return output.Flush() ? DeltaOutcome::Ok : DeltaOutcome::SinkRefused;
}

DeltaCheck CheckDelta(DeltaForm form, std::uint64_t old_size, ContentReader& reader, std::size_t entry_end) {
  if (form == DeltaForm::CopyInsert) return CheckDelta(old_size, reader, entry_end);
  DeltaCheck check;
  if (form == DeltaForm::ReferenceAware || form == DeltaForm::ReferenceAware64) {
    std::optional<ImageLayout> layout(std::in_place);
    if (!ReadNewLayout(form, reader, entry_end, *layout) || !TablesFit(*layout, old_size)) {
      check.fault = DeltaFault::BadLayout;
      check.fault_position = reader.position();
      return check;
    }
    old_size += TablesSize(*layout);
  }
  CheckingSink sink{check};
  WalkApproximateDelta(old_size, reader, entry_end, ProgressHook{}, sink);
  return check;
}

// Reads `count` sections of 16 bytes each (VirtualAddress, VirtualSize,
// PointerToRawData, SizeOfRawData) into `layout`; returns the byte after them.
static const std::uint8_t* ReadSectionTable(const std::uint8_t* at, std::size_t count, ImageLayout& layout) {
  for (std::size_t i = 0; i < count; ++i, at += 16) {
    ImageSection& section = layout.sections[i];
    section.virtual_address = LoadLittleEndian32(at);
    section.virtual_size = LoadLittleEndian32(at + 4);
    section.raw_offset = LoadLittleEndian32(at + 8);
    section.raw_size = LoadLittleEndian32(at + 12);
  }
  return at;
}

std::optional<ImageLayout> DecodeNewLayout(const std::uint8_t* bytes, std::size_t& position, std::size_t end) {
  if (position > end || end - position < 9) return std::nullopt;
  const bool has_relocations = (bytes[position + 8] & kPredictedRelocationsFlag) != 0;
  const std::size_t count = bytes[position + 8] & ~kPredictedRelocationsFlag;
  const std::size_t length = 9 + count * 16 + (has_relocations ? 4 : 0);
  if (count > kMaxImageSections || end - position < length) return std::nullopt;
  std::optional<ImageLayout> layout(std::in_place);
  const std::uint8_t* at = bytes + position;
  layout->image_base = LoadLittleEndian32(at);
  layout->headers_size = LoadLittleEndian32(at + 4);
  layout->section_count = count;
  at = ReadSectionTable(at + 9, count, *layout);
  if (has_relocations) layout->predicted_relocations_size = LoadLittleEndian32(at);
  position += length;
  return layout;
}

std::optional<ImageLayout> DecodeNewLayout64(const std::uint8_t* bytes, std::size_t& position, std::size_t end) {
  if (position > end || end - position < 14) return std::nullopt;
  const std::uint8_t tables = bytes[position + 12];
  const std::size_t count = bytes[position + 13];
  if ((tables & ~(kPredictedRelocationsTable | kPredictedExceptionsTable)) != 0 || count > kMaxImageSections) {
    return std::nullopt;
  }
  const bool has_relocations = (tables & kPredictedRelocationsTable) != 0;
  const bool has_exceptions = (tables & kPredictedExceptionsTable) != 0;
  const std::size_t length = 14 + count * 16 + (has_relocations ? 4 : 0) + (has_exceptions ? 4 : 0);
  if (end - position < length) return std::nullopt;
  std::optional<ImageLayout> layout(std::in_place);
  const std::uint8_t* at = bytes + position;
  layout->architecture = ImageArchitecture::X64;
  layout->image_base = LoadLittleEndian32(at) | std::uint64_t{LoadLittleEndian32(at + 4)} << 32;
  layout->headers_size = LoadLittleEndian32(at + 8);
  layout->section_count = count;
  at = ReadSectionTable(at + 14, count, *layout);
  if (has_relocations) {
    layout->predicted_relocations_size = LoadLittleEndian32(at);
    at += 4;
  }
  if (has_exceptions) layout->predicted_exceptions_size = LoadLittleEndian32(at);
  position += length;
  return layout;
}

std::optional<std::uint64_t> DecodeWideNumber(const std::uint8_t* bytes, std::size_t& position, std::size_t end) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 5 && position + i < end; ++i) {
    const std::uint8_t byte = bytes[position + i];
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if (value >> 33 != 0) return std::nullopt;
    if ((byte & 0x80) == 0) {
      position += i + 1;
      return value;
    }
  }
  return std::nullopt;
}

const char* DeltaFaultText(DeltaFault fault) {
  switch (fault) {
    case DeltaFault::None:
      return "sound";
    case DeltaFault::PastEntryEnd:
      return "an instruction runs past the end of its entry";
    case DeltaFault::BadNumber:
      return "a length or distance is cut off or passes 32 bits";
    case DeltaFault::CopyOutsideOldVersion:
      return "a copy reaches outside the old version (OldSize)";
    case DeltaFault::TooLarge:
      return "the new file would reach 4 GiB";
    case DeltaFault::UnusedBytes:
      return "differences or literals are left over after the last step";
    case DeltaFault::BadLayout:
      return "the new image's layout is cut off, has more than 96 sections or an unknown table";
  }
  return "?";
}

}  // namespace ztrx

#pragma once
// The delta instruction streams, executed over an old version to rebuild a new
// file: the copy/insert form (CopyForward, CopyBackward, Insert) and the
// approximate form (copies plus byte-wise differences, and inserts).

#include <cstddef>
#include <cstdint>
#include <optional>

#include "package/content_reader.h"
#include "package/new_content_sink.h"
#include "package/old_version_reader.h"
#include "package/pe_references.h"
#include "platform/byte_buffer.h"

namespace ztrx {

// Called before every instruction with the content offset of its command
// byte; keep it cheap.
struct ProgressHook {
  void (*call)(void* context, std::size_t position) = nullptr;
  void* context = nullptr;
  void operator()(std::size_t position) const {
    if (call) call(context, position);
  }
};

enum class DeltaOutcome {
  Ok,
  Malformed,     // an instruction past the entry's end, a copy outside the old version, a bad VarUInt
  TooLarge,      // the new content would pass the size limit (4 GiB at most)
  OutOfMemory,   // memory ran short while the new content grew (or for the output buffer)
  // The old version could not be read where a copy needed it (a failed or
  // short read: the file changed or broke after it was chosen). Not the
  // package's fault: another candidate may do.
  OldVersionUnreadable,
  // The sink refused bytes (a failed write, a full disk, its memory): the
  // rebuild stopped there, and what the sink holds must not be used.
  SinkRefused,
};

// New content may not pass 4 GiB: sizes are 32-bit throughout the installer.
inline constexpr std::uint64_t kMaxNewContentSize = 0xFFFFFFFFu;

// Executes the instructions from the reader's position up to `entry_end`,
// appending to `new_content`, and calls `progress` before every instruction.
// On Ok the reader stands at `entry_end`. On failure the reader stands inside
// the instruction that failed and `new_content` holds a partial result that
// must not be written. Reads never leave [reader position, entry_end) nor
// `old_version`; `new_content` never grows past `size_limit` bytes (capped at
// kMaxNewContentSize), which gives TooLarge; a failed allocation gives OutOfMemory.
DeltaOutcome ApplyDelta(ByteSpan old_version, ContentReader& reader, std::size_t entry_end, ByteBuffer& new_content,
                        ProgressHook progress = {}, std::uint64_t size_limit = kMaxNewContentSize);

// What is wrong with an instruction stream, for tools that explain damage.
enum class DeltaFault {
  None,
  PastEntryEnd,           // an Insert's bytes, or the stream itself, run past the entry's end
  BadNumber,              // a VarUInt cut off by the entry's end, too long, or past 32 bits
  CopyOutsideOldVersion,  // a copy before the start or past the end of the old version
  TooLarge,               // the new content would pass kMaxNewContentSize
  UnusedBytes,            // approximate form: differences or literals that no step uses
  BadLayout,              // reference-aware form: the new image's layout is cut off or has too many sections
};

// The instruction streams a delta entry may carry; its EntryKind says which.
enum class DeltaForm : std::uint8_t {
  CopyInsert,      // CopyForward, CopyBackward, Insert
  Approximate,     // steps of (seek, copy plus differences, insert) over three sections
  ReferenceAware,  // the new image's layout, then the approximate form with references re-pointed
  ReferenceAware64,  // the same for x86-64 images, with a layout of its own (DecodeNewLayout64)
};

struct DeltaCheck {
  DeltaFault fault = DeltaFault::None;
  std::size_t fault_position = 0;  // content offset of the failing instruction's command byte
  std::uint64_t new_size = 0;      // of the new content, as far as it was decoded
};

// Decodes the instructions from the reader's position up to `entry_end` as
// ApplyDelta does, against an old version of `old_size` bytes whose content is
// not needed: every copy must lie inside it, every instruction inside the entry.
DeltaCheck CheckDelta(std::uint64_t old_size, ContentReader& reader, std::size_t entry_end);

// The same two operations for any form; CopyInsert is the pair above.
// The approximate form's EntryData: ControlSize and DiffSize (VarUInts), the
// control section (ControlSize bytes of steps), the differences (DiffSize
// bytes) and the literals (the rest of the entry). Each step: Seek (a wide
// number, zigzag: the copy starts at cursor + Seek), CopyField (a wide number:
// length x 2 + 1 for an exact copy, length x 2 for one whose bytes take the
// next differences), InsertLength (VarUInt: the next literals). The
// differences are items, each Skip (VarUInt: bytes left as they are) and one
// byte added mod 256 to the byte after them, running on from copy to copy;
// after the last item the rest of the inexact copies is unchanged. The
// progress hook gets the data offset the step's output has reached (differences
// and literals used), so a long stream advances evenly.
// The reference-aware form's EntryData: the new image's layout (NewLayout:
// ImageBase and SizeOfHeaders as u32 LE, SectionCount as one byte of at most
// 96, then per section VirtualAddress, VirtualSize, PointerToRawData and
// SizeOfRawData as u32 LE), then the approximate form's EntryData. Before a
// copy takes its differences, every reference of the old version (see
// package/pe_references.h) whose field lies wholly inside the copy is
// re-pointed: its old target goes through the copies of the entry to the new
// layout. An old version that is no PE32 x86 image has no references.
// Memory: the new content, plus about 12 bytes per reference of the old
// version and 32 per copy.
DeltaOutcome ApplyDelta(DeltaForm form, ByteSpan old_version, ContentReader& reader, std::size_t entry_end,
                        ByteBuffer& new_content, ProgressHook progress = {},
                        std::uint64_t size_limit = kMaxNewContentSize);
DeltaCheck CheckDelta(DeltaForm form, std::uint64_t old_size, ContentReader& reader, std::size_t entry_end);

// The largest piece of new content the streaming ApplyDelta holds before it
// goes to the sink.
inline constexpr std::size_t kDeltaOutputPiece = std::size_t{1} << 20;

// The same rebuild, with the old version read through `old_version` where a
// copy needs it and the new content handed to `sink` in order; the ByteSpan
// overloads above are this walk with the old version and the new content in
// memory, so both give the same bytes and the same outcome for every stream
// (a stream that is both too large and broken may fail as either).
// Memory, for the copy/insert and approximate forms: a buffer of at most
// `output_piece` bytes (kDeltaOutputPiece; smaller only for tests), whatever
// the file sizes; copies are cut at its end, the differences running on
// across the pieces. The reference-aware forms read the old version whole
// through `old_version` and build the new content whole (their tables need the
// whole image; images are small), then write it to the sink: memory as above
// plus the old version and the new content.
// Failures add to those above: OldVersionUnreadable when `old_version` could
// not give bytes a copy needs, SinkRefused when `sink` refused bytes; either
// way the bytes already written form a partial result that must not be used.
// Exactly the bytes of the new content reach the sink on Ok, never more than
// `size_limit` in all.
DeltaOutcome ApplyDelta(DeltaForm form, OldVersionReader& old_version, ContentReader& reader, std::size_t entry_end,
                        NewContentSink& sink, ProgressHook progress = {},
                        std::uint64_t size_limit = kMaxNewContentSize, std::size_t output_piece = kDeltaOutputPiece);

// A wide number of the approximate form: like a VarUInt at bit 0, at most five
// bytes, but up to 33 bits (a 32-bit length or distance and one more bit).
// nullopt (position unchanged) when cut off by `end`, longer, or wider.
std::optional<std::uint64_t> DecodeWideNumber(const std::uint8_t* bytes, std::size_t& position, std::size_t end);

// Set in NewLayout's SectionCount byte: a u32 PredictedRelocationsSize follows
// the section table.
inline constexpr std::uint8_t kPredictedRelocationsFlag = 0x80;

// The NewLayout of the reference-aware form at `position`, which moves past
// it; nullopt (position unchanged) when it is cut off by `end` or has more than
// kMaxImageSections sections.
std::optional<ImageLayout> DecodeNewLayout(const std::uint8_t* bytes, std::size_t& position, std::size_t end);

// Bits of the 64-bit NewLayout's Tables byte: which predicted tables follow
// the old version (their u32 sizes follow the section table, in this order).
inline constexpr std::uint8_t kPredictedRelocationsTable = 0x01;
inline constexpr std::uint8_t kPredictedExceptionsTable = 0x02;

// The NewLayout of the 64-bit reference-aware form (ImageBase u64,
// SizeOfHeaders u32, Tables u8, SectionCount u8, the sections, then the sizes
// the Tables bits announce), as DecodeNewLayout; nullopt also for an unknown
// Tables bit.
std::optional<ImageLayout> DecodeNewLayout64(const std::uint8_t* bytes, std::size_t& position, std::size_t end);

// A short English phrase for `fault`.
const char* DeltaFaultText(DeltaFault fault);

}  // namespace ztrx

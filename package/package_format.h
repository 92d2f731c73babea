#pragma once
// The update package: its container (method, unpacked size, payload) and the
// entries of its content.

#include <cstdint>
#include <string>
#include <string_view>

#include "package/content_reader.h"
#include "package/delta.h"
#include "platform/byte_buffer.h"
#include "platform/stream.h"

namespace ztrx {

inline constexpr std::uint8_t kMethodStored = 0;
inline constexpr std::uint8_t kMethodUcl = 1;
inline constexpr std::uint8_t kMethodLzma = 2;
inline constexpr std::uint32_t kPackageBlockSize = 0x10000;
// The largest package content a reader accepts: it is asked for in one read,
// whose count is a signed 32-bit number.
inline constexpr std::uint32_t kMaxContentSize = 0x7FFFFFFF;

enum class EntryKind : std::uint8_t {
  WholeFile = 0x21,       // '!'
  DeltaFromOther = 0x3C,  // '<'
  DeltaFromSame = 0x3D,   // '='
  // Deltas in the approximate form (copies plus differences), with the
  // headers of the two kinds above.
  ApproxFromSame = 0x3A,   // ':'
  ApproxFromOther = 0x3B,  // ';'
  // Deltas in the reference-aware form (the approximate form whose copies
  // re-point the references of a 32-bit x86 image), with the same headers.
  RefFromSame = 0x28,   // '('
  RefFromOther = 0x29,  // ')'
  // The reference-aware form of x86-64 images, with the same headers.
  Ref64FromSame = 0x5B,   // '['
  Ref64FromOther = 0x5D,  // ']'
  // NewSize and NewHash of the file it makes, then its inner entry (an entry
  // of any other kind with the same Name), which makes that file; two or
  // more inner entries are alternatives, and the first that fits makes it.
  Checked = 0x23,  // '#'
};

// Whether an entry of this kind carries OldName (the kinds from another file).
constexpr bool HasOldName(EntryKind kind) {
  return kind == EntryKind::DeltaFromOther || kind == EntryKind::ApproxFromOther || kind == EntryKind::RefFromOther ||
         kind == EntryKind::Ref64FromOther;
}

inline constexpr std::string_view kVersionEntryName = "VERSION";

enum class LoadOutcome {
  Loaded,         // content holds the whole package content (possibly empty)
  UnknownMethod,  // the compression method is none of 0, 1, 2
  Failed,         // the content could not be produced (decompressor or stream failure)
  OutOfMemory,    // memory ran short while the content was produced
};

struct LoadedPackage {
  LoadOutcome outcome = LoadOutcome::Failed;
  std::uint8_t method = 0;
  std::uint32_t unpacked_size = 0;  // methods 1 and 2 only
  ByteBuffer content;
};

// Reads the package from `package_file`, positioned at the package offset, up to
// the end of the stream. No byte at all counts as method 0 with empty content.
// Method 0 drops fewer than 8 zero bytes after its last whole entry: the
// padding that signing puts before the certificate table it appends.
// Method 1 decompresses through a decompressing stream with 64 KiB blocks; the
// content grows as the blocks deliver it, up to UnpackedSize at most, so a
// payload that ends early gives a shorter content and holds only the memory
// of what it delivers. A damaged block, or memory that runs short, fails.
// Method 2 decodes its LZMA stream straight into the content
// (LoadLzmaContent): a stream that ends before UnpackedSize bytes fails.
LoadedPackage LoadPackageContent(Stream& package_file);

struct EntryHeader {
  std::size_t start = 0;       // content offset of EntryLength
  std::uint32_t length = 0;    // EntryLength
  EntryKind kind = EntryKind::WholeFile;
  std::string name;
  std::string old_name;        // the kinds from another file only (HasOldName)
  std::uint32_t old_size = 0;  // delta kinds only
  std::uint32_t old_checksum = 0;
  std::uint32_t new_size = 0;  // Checked only
  std::uint64_t new_hash = 0;  // Checked only: ContentHash of the file it makes
  std::size_t data_start = 0;  // content offset of EntryData (for Checked: of its inner entries)

  std::size_t end() const { return start + length; }
  bool is_delta() const { return kind != EntryKind::WholeFile && kind != EntryKind::Checked; }
  DeltaForm delta_form() const {
    if (kind == EntryKind::ApproxFromSame || kind == EntryKind::ApproxFromOther) return DeltaForm::Approximate;
    if (kind == EntryKind::RefFromSame || kind == EntryKind::RefFromOther) return DeltaForm::ReferenceAware;
    if (kind == EntryKind::Ref64FromSame || kind == EntryKind::Ref64FromOther) return DeltaForm::ReferenceAware64;
    return DeltaForm::CopyInsert;
  }
  // OldName for the kinds from another file, Name for the other deltas, empty for WholeFile and Checked.
  std::string_view base_name() const {
    return HasOldName(kind) ? std::string_view(old_name) : is_delta() ? std::string_view(name) : std::string_view();
  }
  // Whether the file is rebuilt from an old version; otherwise EntryData is
  // the file itself (WholeFile, and a delta kind whose OldName is empty).
  bool rebuilds_from_old_version() const { return is_delta() && !base_name().empty(); }
};

enum class HeaderOutcome {
  Ok,
  UnknownKind,  // EntryKind is not 0x21, 0x23, 0x28, 0x29, 0x3A, 0x3B, 0x3C, 0x3D, 0x5B or 0x5D
  Malformed,    // the entry's bytes do not lie inside the content, or its header does not fit its
                // length: fewer than 4 bytes left, EntryLength < 5 (so a run always moves on) or
                // past the content's end, a string without its 0x00 inside the entry, a VarUInt
                // of more than five bytes or beyond bit 31, a checksum, NewSize or NewHash cut by
                // the entry's end
};

// Reads the header of the entry at the reader's position and leaves the reader
// at the first byte of EntryData. On failure the position is unspecified but
// within the content.
HeaderOutcome ReadEntryHeader(ContentReader& reader, EntryHeader& header);

// Reads the header of an inner entry of the Checked entry `outer` at the
// reader's position, as ReadEntryHeader does, and leaves the reader at its
// EntryData. Malformed also when the inner entry does not lie inside `outer`,
// is itself Checked, or has a Name other than the outer one, byte for byte.
HeaderOutcome ReadInnerEntryHeader(ContentReader& reader, const EntryHeader& outer, EntryHeader& inner);

// The inner entry of the Checked entry `outer`, which must hold exactly one
// (its EntryData is that one entry, end to end); the reader is left at the
// inner entry's EntryData. Malformed for none or more than one, and as
// ReadInnerEntryHeader.
HeaderOutcome ReadSoleInnerEntry(ContentReader& reader, const EntryHeader& outer, EntryHeader& inner);

// Counts the inner entries of the Checked entry `outer` (two or more are
// alternatives, each a way to make the file): read as ReadInnerEntryHeader
// does, from its EntryData on, each one where the one before ends, the last
// ending exactly where `outer` ends. Malformed (or UnknownKind) as
// ReadInnerEntryHeader, also for none; the reader's position is then
// unspecified but within the content.
HeaderOutcome CountInnerEntries(ContentReader& reader, const EntryHeader& outer, std::size_t& count);

// Reading a header from the head of an entry, its first bytes only: what a
// reader that holds a large entry's headers but not its data needs.
enum class HeadOutcome {
  Ok,
  UnknownKind,
  Malformed,  // as HeaderOutcome: more of the entry would not change it
  NeedsMore,  // a field runs past the head: read more of the entry and try again
};

// Reads the header of an entry of `entry_length` bytes (an EntryLength that
// lies inside the content) from `head`, the entry's first bytes from its
// EntryLength on, as ReadEntryHeader reads it in a content that ends at the
// entry's end: offsets are the entry's own (start 0). With the whole entry at
// hand, never NeedsMore.
HeadOutcome ReadEntryHead(ByteSpan head, std::uint32_t entry_length, EntryHeader& header);

// Reads the inner entry of the Checked entry `outer` (read by ReadEntryHead
// from the same head) as ReadSoleInnerEntry does: Malformed (or UnknownKind)
// as it is, also for none or more than one; NeedsMore when the head ends
// before the inner entry's header does.
HeadOutcome ReadSoleInnerEntryHead(ByteSpan head, const EntryHeader& outer, EntryHeader& inner);

// Whether `bytes` are the file the Checked entry `checked` makes: NewSize
// bytes whose ContentHash is NewHash.
bool MatchesCheck(const EntryHeader& checked, ByteSpan bytes);

// The path rule: false when `name` contains "..", ":", "\\\\" (two backslashes) or "/",
// or when a backslash-separated component is a name Windows maps
// to a device: CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 in any letter case, also
// with an extension or trailing spaces before it (nul.txt, "con .log").
bool CheckEntryPath(std::string_view name);

// The OldVersionChecksum of an old version: a running u32, 0 at the start,
// rotated left by one bit and then XOR-ed with each little-endian group of
// four bytes; the last partial group is padded with zero bytes.
std::uint32_t OldVersionChecksum(ByteSpan old_version);

// The OldVersionChecksum continued from `value` over the next piece of an old
// version read in pieces; every piece but the last must hold a multiple of 4 bytes.
std::uint32_t ContinueOldVersionChecksum(std::uint32_t value, ByteSpan piece);

// True when two OldVersionChecksums of `size`-byte old versions agree on the
// bits the packer fixes: all 32 when the size is a multiple of 4, otherwise
// the low 8 x (size mod 4) bits (the high bytes of the last group are padding
// whose value a package need not keep).
bool OldVersionChecksumsAgree(std::uint32_t a, std::uint32_t b, std::uint64_t size);

}  // namespace ztrx

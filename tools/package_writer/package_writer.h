#pragma once
// The package writer: makes the bytes of update packages, byte for byte as
// the package format describes them, for the packer (`ztrx
// build`), the tools and the tests' fixtures. The installer never links it.
//
// Contract shared by every function here:
// - Names are byte strings in code page 1251, handed over unchanged.
// - Functions refuse impossible requests (a sequence of instructions no reader
//   can decode, a name holding 0x00, a size beyond 32 bits, a bad level) by
//   throwing WriterError with a message that says what was wrong; they never
//   write a package the reader would decode differently from what was asked.
// - They do not apply the installer's policies: a Name that breaks the path
//   rule, a copy outside the old version or an empty base name are written as
//   asked (tests need such packages). Call ztrx::CheckEntryPath
//   (package/package_format.h) to refuse bad names before writing.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "package/package_format.h"
#include "platform/byte_buffer.h"

namespace ztrx::writer {

using Bytes = std::vector<std::uint8_t>;

class WriterError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

inline ByteSpan AsSpan(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }
inline ByteSpan AsSpan(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// ---------------------------------------------------------------------------
// Integers

// Appends `value` as a little-endian u32.
void AppendU32(Bytes& out, std::uint32_t value);

// Appends the VarUInt that ReadVarUInt(first_bit) reads back as `value`: the
// groups of value >> first_bit, 7 bits a byte, least significant first, bit 7
// set on every byte but the last. The bits of `value` below `first_bit` are not
// written (an instruction's command byte carries them); they must be zero, else
// WriterError. first_bit is 0 to 6.
void AppendVarUInt(Bytes& out, std::uint32_t value, unsigned first_bit = 0);

// ---------------------------------------------------------------------------
// Delta instruction streams

enum class InstructionKind { CopyForward, CopyBackward, Insert };

struct Instruction {
  InstructionKind kind = InstructionKind::Insert;
  std::uint32_t length = 0;    // run length, at least 1; for Insert it is literal.size()
  std::uint32_t distance = 0;  // copies only: d of the cursor rules
  Bytes literal;               // Insert only: the bytes inserted

  static Instruction CopyForward(std::uint32_t length, std::uint32_t distance) {
    return {InstructionKind::CopyForward, length, distance, {}};
  }
  static Instruction CopyBackward(std::uint32_t length, std::uint32_t distance) {
    return {InstructionKind::CopyBackward, length, distance, {}};
  }
  static Instruction Insert(Bytes bytes) {
    auto length = static_cast<std::uint32_t>(bytes.size());
    return {InstructionKind::Insert, length, 0, std::move(bytes)};
  }
  static Instruction Insert(std::string_view text) { return Insert(Bytes(text.begin(), text.end())); }
};

// Appends one instruction, encoded for the instruction before it (`previous`,
// nullptr for the first instruction of an entry): the command byte by the
// command-byte context table, a length continuation only when the length bits of
// the command byte cannot hold length - 1, then the distance (copies) or the
// literal bytes (Insert). WriterError for a length of 0, an Insert whose length
// differs from literal.size(), an Insert after an Insert, or a CopyBackward as
// the first instruction.
void AppendInstruction(Bytes& out, const Instruction& instruction, const InstructionKind* previous);

// The EntryData of a delta entry: every instruction in order. Same refusals as
// AppendInstruction. An empty list gives an empty stream.
Bytes EncodeDelta(const std::vector<Instruction>& instructions);

// Where the copies of `instructions` read the old version, by the cursor rules
// (for tests and the packer's self-check): the new content they rebuild from
// `old_version`. WriterError when a copy leaves the old version.
Bytes RunDelta(ByteSpan old_version, const std::vector<Instruction>& instructions);

// The approximate form's EntryData (ApproxFromSame, ApproxFromOther), step by
// step: each step seeks, copies (exactly, or plus differences) and inserts.
class ApproxDeltaBuilder {
 public:
  // One step: the copy starts at cursor + `seek` and runs `copy_length` bytes
  // (0 for none), `differences` holding one byte a copied byte unless `exact`;
  // then `inserted` follows. WriterError for a seek outside [-4 GiB, 4 GiB),
  // a length past 32 bits, or differences that do not fit the copy. Bounds
  // against the old version are not checked (tests need such streams).
  void Add(std::int64_t seek, std::uint64_t copy_length, bool exact, ByteSpan differences, ByteSpan inserted);
  // ControlSize, DiffSize, the control section, the differences (as items:
  // the unchanged bytes before each changed one, then its difference), the
  // literals.
  Bytes Finish() const;

 private:
  Bytes control_, differences_, literals_;
  std::uint64_t unchanged_ = 0;  // differences of 0 not yet written
};

// The reference-aware form's NewLayout (ImageBase, SizeOfHeaders, the
// sections; for an X64 layout the 64-bit form's, with its Tables byte) for `layout`; its EntryData is this followed by an approximate
// form's EntryData. WriterError for more than kMaxImageSections sections.
Bytes EncodeNewLayout(const ImageLayout& layout);

// ---------------------------------------------------------------------------
// Entries

// The packer writes the package format's own OldVersionChecksum.
using ztrx::OldVersionChecksum;

// One entry with every field given. `old_name` is written for DeltaFromOther
// and ApproxFromOther only; `old_size` and `old_checksum` for the delta kinds
// only; `new_size` and `new_hash` for Checked only. WriterError when a name
// holds 0x00 or the entry would pass 4 GiB.
struct EntryFields {
  EntryKind kind = EntryKind::WholeFile;
  std::string name;
  std::string old_name;
  std::uint32_t old_size = 0;
  std::uint32_t old_checksum = 0;
  Bytes data;  // EntryData: the file's content, the instruction stream, or (Checked) the inner entries
  std::uint32_t new_size = 0;
  std::uint64_t new_hash = 0;
};
Bytes EncodeEntry(const EntryFields& fields);

// A Checked entry around `inner_entries` (whole entries, one after another)
// that checks for `new_content`: its size as NewSize, its ContentHash as
// NewHash. The inner entries are written as given, whatever their kind and
// name. WriterError when `new_content` passes 4 GiB, and as EncodeEntry.
Bytes CheckedEntry(std::string_view name, ByteSpan new_content, const std::vector<Bytes>& inner_entries);

// A WholeFile entry: `content` is the new file.
Bytes WholeFileEntry(std::string_view name, ByteSpan content);
// A DeltaFromOther entry against `old_version` of the file `old_name`
// (OldSize and OldVersionChecksum are computed from it).
Bytes DeltaFromOtherEntry(std::string_view name, std::string_view old_name, ByteSpan old_version,
                          ByteSpan delta_stream);
// A DeltaFromSame entry against `old_version` of the file `name` itself.
Bytes DeltaFromSameEntry(std::string_view name, ByteSpan old_version, ByteSpan delta_stream);

// ---------------------------------------------------------------------------
// PackageContent: entries one after another, no count, no terminator.

class ContentBuilder {
 public:
  ContentBuilder& Add(ByteSpan entry_bytes);
  ContentBuilder& AddWholeFile(std::string_view name, ByteSpan content) {
    return Add(AsSpan(WholeFileEntry(name, content)));
  }
  ContentBuilder& AddDeltaFromOther(std::string_view name, std::string_view old_name, ByteSpan old_version,
                                    const std::vector<Instruction>& instructions) {
    return Add(AsSpan(DeltaFromOtherEntry(name, old_name, old_version, AsSpan(EncodeDelta(instructions)))));
  }
  ContentBuilder& AddDeltaFromSame(std::string_view name, ByteSpan old_version,
                                   const std::vector<Instruction>& instructions) {
    return Add(AsSpan(DeltaFromSameEntry(name, old_version, AsSpan(EncodeDelta(instructions)))));
  }
  const Bytes& bytes() const { return content_; }
  Bytes Take() { return std::move(content_); }

 private:
  Bytes content_;
};

// ---------------------------------------------------------------------------
// Containers

struct CompressionOptions {
  // UCL's compression level, 1 (fastest) to 10 (smallest).
  int level = 10;
  // Slice size of the content per block. The installer reads any block that
  // decompresses to at most 73,984 bytes; packers write 65,536.
  std::uint32_t block_size = kPackageBlockSize;
  // Decompresses every block in place, as the installer will, and compares.
  bool verify = true;
};

// One complete NRV2E stream (8-bit bit buffer) of `slice`, by ucl_nrv2e_99_compress.
Bytes CompressBlock(ByteSpan slice, int level = 10);

// The block framing: for each slice of `content`, its BlockLength
// (u32) and NRV2E data. An empty content gives no block. WriterError when
// compression or verification fails or the options are out of range.
Bytes CompressBlocks(ByteSpan content, const CompressionOptions& options = {});

// A package of method 0: the byte 0x00 and the content.
Bytes StoredPackage(ByteSpan content);

// A package of method 1: the byte 0x01, UnpackedSize (u32) and the blocks.
Bytes CompressedPackage(ByteSpan content, const CompressionOptions& options = {});

// The LZMA SDK encoder's settings for method 2. The same settings give the
// same bytes on every platform (single-threaded encoder).
struct LzmaOptions {
  int lc = 3;  // literal context bits, 0..8
  int lp = 0;  // literal position bits, 0..4
  int pb = 0;  // position bits, 0..4 (the SDK's default is 2)
  // Dictionary size; 0: the content's size, at least 4 KiB and at most
  // kLzmaDefaultDictionaryLimit (the encoder's memory is about 10 x this).
  std::uint32_t dictionary = 0;
  int nice_length = 128;  // the encoder's "fb", 5..273
  bool binary_tree = true;  // match finder: binary tree (bt) or hash chain (hc)
  int hash_bytes = 4;       // 2, 3 or 4
  std::uint32_t match_cycles = 0;  // 0: the encoder's default for nice_length
  bool end_marker = false;
  // Decodes the result with the installer's own reader and compares.
  bool verify = true;
  // May be empty: called now and then with the content bytes encoded so far.
  std::function<void(std::uint64_t done)> progress;
};
inline constexpr std::uint32_t kLzmaDefaultDictionaryLimit = 64u << 20;

// The payload of method 2: the five property bytes (lc/lp/pb byte, dictionary
// size as u32) and one raw LZMA stream of `content`. WriterError when the
// options are out of range, memory is short or verification fails.
Bytes LzmaPayload(ByteSpan content, const LzmaOptions& options = {});

// The size LzmaPayload would have (options.verify aside), with memory only for
// the bytes the encoder writes: for estimates of large contents.
std::uint64_t LzmaPayloadSize(ByteSpan content, const LzmaOptions& options = {});

// A package of method 2: the byte 0x02, UnpackedSize (u32) and LzmaPayload.
Bytes LzmaPackage(ByteSpan content, const LzmaOptions& options = {});

// Reads "KNOB=VALUE,KNOB=VALUE" (lc, lp, pb, dict, fb, mf=bt2|bt3|bt4|hc4, mc,
// eos=0|1) into `options`; the reason on a bad text or a value out of range,
// else empty.
std::string ParseLzmaSettings(std::string_view text, LzmaOptions& options);

// ---------------------------------------------------------------------------
// Installers

// The installer: `image` followed directly by `package`. WriterError unless
// `image` is a program image whose PackageOffset (ComputePackageOffset) is its
// own length: an image with anything after its last section (an unstripped
// symbol table, an earlier package) would make the installer look for the
// package in the wrong place.
Bytes AppendPackage(ByteSpan image, ByteSpan package);

// A minimal 32-bit PE image for tests and samples: "MZ" header, PE signature at
// 0x80, COFF header, a 224-byte PE32 optional header and one 40-byte header per
// section, then each section's raw data (zero bytes) at its PointerToRawData.
// Sections with SizeOfRawData 0 have no data in the file. Headers are padded
// to `file_alignment`. The image cannot run; ComputePackageOffset reads it as
// it reads a real one.
struct PeSection {
  std::string name;  // up to 8 characters
  std::uint32_t pointer_to_raw_data = 0;  // 0: placed after the previous section
  std::uint32_t size_of_raw_data = 0;
};
Bytes MinimalPeImage(const std::vector<PeSection>& sections, std::uint32_t file_alignment = 0x200);

// ---------------------------------------------------------------------------
// Files

// The whole file, or WriterError naming the path.
Bytes ReadFileBytes(const std::string& path);
// Creates or replaces the file with `bytes`, or WriterError naming the path.
void WriteFileBytes(const std::string& path, ByteSpan bytes);

}  // namespace ztrx::writer

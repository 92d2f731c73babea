#pragma once
// References inside Windows program images: 32-bit x86 (PE32, machine 0x14C)
// and x86-64 (PE32+, machine 0x8664). The absolute addresses the
// base-relocation table lists, the rel32 operands of call/jmp/jcc in
// executable sections and, on x86-64, RIP-relative operands and the exception
// table's RVAs. The reference-aware delta
// form re-points them through the copies of a delta, so that code which only
// moved needs no differences. One implementation for the installer and the packer.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/byte_buffer.h"

namespace ztrx {

// An array of trivially copyable values whose allocations can fail without
// ending the process (the installer has no exceptions).
template <typename T>
class FallibleArray {
 public:
  bool Push(const T& value) { return bytes_.Append(&value, sizeof value); }
  // Room for `count` values; false when memory is short.
  bool Reserve(std::size_t count) { return count <= SIZE_MAX / sizeof(T) && bytes_.Reserve(count * sizeof(T)); }
  void Shrink(std::size_t count) {
    if (count < size()) static_cast<void>(bytes_.Resize(count * sizeof(T)));
  }
  T* data() { return reinterpret_cast<T*>(bytes_.data()); }
  const T* data() const { return reinterpret_cast<const T*>(bytes_.data()); }
  std::size_t size() const { return bytes_.size() / sizeof(T); }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T* begin() { return data(); }
  T* end() { return data() + size(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }

 private:
  ByteBuffer bytes_;
};

enum class ImageArchitecture : std::uint8_t {
  X86,  // PE32, machine 0x14C, optional header magic 0x10B
  X64,  // PE32+, machine 0x8664, optional header magic 0x20B
};

// One section as the section table gives it.
struct ImageSection {
  std::uint32_t virtual_address = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_offset = 0;  // PointerToRawData
  std::uint32_t raw_size = 0;    // SizeOfRawData
  bool executable = false;       // IMAGE_SCN_CNT_CODE or IMAGE_SCN_MEM_EXECUTE
};

// At most this many sections are taken from an image or a layout.
inline constexpr std::size_t kMaxImageSections = 96;

// Where an image's sections lie in the file and in memory.
struct ImageLayout {
  ImageArchitecture architecture = ImageArchitecture::X86;
  std::uint64_t image_base = 0;  // below 2^32 for X86
  std::uint32_t headers_size = 0;  // SizeOfHeaders
  std::uint32_t relocations_rva = 0;   // the base-relocation directory; 0 and 0 when there is none
  std::uint32_t relocations_size = 0;
  std::uint32_t exceptions_rva = 0;  // X64: the exception directory; 0 and 0 when there is none
  std::uint32_t exceptions_size = 0;
  std::size_t section_count = 0;
  ImageSection sections[kMaxImageSections];
  // A delta's new layout only: the bytes of the predicted relocation table
  // (ReferencePredictor::PredictRelocations) that follow the old version as
  // more old bytes to copy from; 0 when the delta has none.
  std::uint32_t predicted_relocations_size = 0;
  // X64 only: the bytes of the predicted exception table
  // (ReferencePredictor::PredictExceptions), after the predicted relocations.
  std::uint32_t predicted_exceptions_size = 0;

  // The RVA of the file offset `offset`: inside a section's raw data (the
  // first section that holds it) or the headers; nullopt elsewhere.
  std::optional<std::uint32_t> RvaOfOffset(std::uint64_t offset) const;
  // The file offset of `rva`: inside a section's raw data that is also inside
  // its virtual size, or the headers; nullopt elsewhere (uninitialised data).
  std::optional<std::uint32_t> OffsetOfRva(std::uint32_t rva) const;
  // The index of the first section whose memory [VirtualAddress, + max(VirtualSize, SizeOfRawData)) holds `rva`.
  std::optional<std::size_t> SectionOfRva(std::uint32_t rva) const;
};

// The layout of a PE32 x86 image (or, with X64, a PE32+ x86-64 image), or
// nullopt when `image` is not one ("MZ", e_lfanew, "PE\0\0", the machine,
// the optional header magic, a section table inside the file). Reads never
// leave `image`; more than kMaxImageSections sections count as not an image.
std::optional<ImageLayout> ParseImageLayout(ByteSpan image, ImageArchitecture architecture = ImageArchitecture::X86);

enum class ReferenceKind : std::uint8_t {
  Absolute,     // a 32-bit address (image base + RVA) listed by the base-relocation table
  Relative,     // a rel32 operand: the target is the RVA after the operand plus its value
  Absolute64,   // X64: a 64-bit address listed by the relocation table (DIR64)
  Rva,          // X64: an RVA of the exception table (a function's start, its unwind data)
  RvaEnd,       // X64: an exception record's EndAddress, just past its function: moves with the byte before it
  RipRelative,  // X64: a disp32 relative to the end of its instruction (`tail` bytes after the field)
};

// Bytes of a reference's field.
constexpr unsigned FieldWidth(ReferenceKind kind) { return kind == ReferenceKind::Absolute64 ? 8 : 4; }

// A field of the image that points at `target` (an RVA).
struct ImageReference {
  std::uint32_t offset = 0;  // file offset of the field
  std::uint32_t target = 0;  // RVA it points at
  ReferenceKind kind = ReferenceKind::Absolute;
  std::uint8_t tail = 0;     // RipRelative: bytes of the instruction after the field
};

// One x86-64 instruction as the reference sweep sees it.
struct DecodedInstruction {
  unsigned length = 0;  // 0 when the bytes do not decode
  unsigned field = 0;   // offset of its rel32 or RIP-relative disp32; 0 when it has none
  bool branch = false;  // the field is a call/jmp/jcc rel32
};
// The length of the instruction at `bytes` (at most `available` of them).
DecodedInstruction DecodeInstruction64(const std::uint8_t* bytes, std::size_t available);

// One record of an x86-64 exception table: the file offset of its 12 bytes
// and the values of its three RVAs (begin, end, unwind data).
struct ExceptionRecord {
  std::uint32_t offset = 0;
  std::uint32_t rva[3] = {0, 0, 0};
};
// The records of the exception directory of `layout` (X64) that lie wholly
// inside one section's mapped raw data. False when memory runs short.
bool FindExceptionRecords(ByteSpan image, const ImageLayout& layout, FallibleArray<ExceptionRecord>& records);

// The references of `image` (whose layout is `layout`), by offset, none
// overlapping another. X86: every HIGHLOW entry of the base-relocation table whose
// field lies inside a section's raw data, then, in each executable section's
// raw data, scanned from its start, each E8 or E9 byte (and each 0F 80..8F
// pair) followed by four bytes whose target lies inside an executable
// section, unless the instruction overlaps a relocated field; the scan goes
// on after the operand it takes. X64: DIR64 relocations, the exception
// records' RVAs and, swept by instruction lengths, rel32 and RIP-relative
// operands (doc/format.md). False when memory runs short (`references` then
// holds a part).
bool FindReferences(ByteSpan image, const ImageLayout& layout, FallibleArray<ImageReference>& references);

// A copy of a delta: `length` old bytes from `old_start` land at `new_start`.
struct CopyPlacement {
  std::uint64_t new_start = 0;
  std::uint64_t old_start = 0;
  std::uint64_t length = 0;
};

// Which references a predictor re-points; the package format uses the
// defaults, the others are there to measure what each rule gives.
struct ReferenceRules {
  bool absolute = true;          // the base-relocation table's
  bool relative = true;          // the rel32 operands'
  bool rip_relative = true;      // X64: the RIP-relative operands'
  bool exceptions = true;        // X64: the exception records' RVAs
  bool section_fallback = true;  // a target no copy holds moves with its section
  bool nearest_piece = true;      // a target no copy holds moves with the copy whose end or start is nearer
};

// Predicts the references of copied old bytes in the new image: each one's
// old target is mapped through the copy that holds it (the equivalences), so
// code that only moved rebuilds without differences.
class ReferencePredictor {
 public:
  // From the old image, the new image's layout, and every copy of the delta in
  // new-content order. Copies that continue one another (both offsets) join;
  // where copies overlap in the old version, each old byte belongs to the
  // one that starts first (the longer one on a tie, then the earlier). An old
  // image that is no image of the new layout's architecture gives no references. False when memory
  // runs short.
  bool Build(ByteSpan old_image, const ImageLayout& new_layout, const CopyPlacement* copies, std::size_t copy_count,
             const ReferenceRules& rules = {});

  // Writes into `out` (the `length` old bytes from `old_start` just copied to
  // new offset `new_start`) the predicted value of every reference whose field
  // lies wholly inside them. A target no copy holds moves with the copy whose
  // end or start lies nearer; one in uninitialised data (or with no copy at
  // all) moves with its section (same index in both layouts). A reference
  // whose target or field has no place in the new layout keeps its old bytes.
  void Predict(std::uint64_t new_start, std::uint64_t old_start, std::uint64_t length, std::uint8_t* out) const;

  // The new image's base-relocation table as a linker would write it for the
  // old absolute references that the copies carry: each field's new RVA
  // (through the copy that holds the whole field), sorted and unique, in
  // blocks of one 4 KiB page (page RVA, block size, HIGHLOW entries, one
  // zero entry when the count is odd). Cut or zero-filled to `size` bytes in
  // `out`. False when memory runs short.
  bool PredictRelocations(std::uint32_t size, ByteBuffer& out) const;

  // X64: the new image's exception table predicted from the old records whose
  // begin lies inside a copy: each record's RVAs as Predict re-points them, sorted
  // by the new begin (ties in old order), cut or zero-filled to `size` bytes
  // in `out`. False when memory runs short.
  bool PredictExceptions(std::uint32_t size, ByteBuffer& out) const;

  // The old version's references (the rules' kinds), by offset.
  const FallibleArray<ImageReference>& references() const { return references_; }
  // Memory held, in bytes.
  std::size_t memory() const {
    return references_.size() * sizeof(ImageReference) + pieces_.size() * sizeof(Piece) +
           exceptions_.size() * sizeof(ExceptionRecord);
  }

 private:
  struct Piece {
    std::uint32_t old_begin;
    std::uint32_t old_end;
    std::uint32_t new_begin;
  };
  std::optional<std::uint32_t> NewTarget(std::uint32_t old_target) const;
  // NewTarget for a reference of `kind` (an end moves with the byte before it).
  std::optional<std::uint32_t> NewTargetOf(ReferenceKind kind, std::uint32_t old_target) const;
  const Piece* Holder(std::uint32_t old_offset) const;

  bool have_old_ = false;
  bool section_fallback_ = true;
  bool nearest_piece_ = true;
  ImageLayout old_layout_;
  ImageLayout new_layout_;
  FallibleArray<ImageReference> references_;
  FallibleArray<Piece> pieces_;  // disjoint, by old_begin
  FallibleArray<ExceptionRecord> exceptions_;  // X64: the old image's
};

}  // namespace ztrx

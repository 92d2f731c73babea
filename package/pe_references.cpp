/*
 * Parses a PE image's headers into an ImageLayout, finds the references in its bytes and predicts
 * what those references become in a rebuilt image. ParseImageLayout validates the headers and
 * records the sections and directories. FindReferences then lists reference fields by file offset:
 * for x86, base relocations plus rel32 branches found by a byte scan; for x64, relocations,
 * exception-record RVAs and RIP-relative or rel32 fields found by DecodeInstruction64.
 * ReferencePredictor::Build keeps the old image's references together with disjoint copy pieces
 * sorted by old offset, and it must run before Predict, PredictRelocations or PredictExceptions,
 * which rewrite fields or produce whole tables from those lists.
 */
#include "package/pe_references.h"

#include <algorithm>

namespace ztrx {
namespace {

// Header values ParseImageLayout requires for each architecture: the COFF machine field and the
// optional header magic.
constexpr std::uint16_t kMachineI386 = 0x14C;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
// Indexes into the data directory array, whose entries are 8 bytes each (an RVA, then a size).
constexpr std::size_t kExceptionDirectory = 3;
constexpr unsigned kRelocationDir64 = 10;
// An exception record is three 32-bit RVAs. The code treats the second as an exclusive end
// (ReferenceKind::RvaEnd).
constexpr std::size_t kExceptionRecordSize = 12;
// A section counts as executable when either of these characteristic bits is set.
constexpr std::uint32_t kSectionCode = 0x20;
constexpr std::uint32_t kSectionExecute = 0x20000000;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kRelocationDirectory = 5;
constexpr unsigned kRelocationHighLow = 3;

std::uint16_t Load16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// Writes `value` little-endian; the caller must provide four writable bytes.
void Store32(std::uint8_t* bytes, std::uint32_t value) {
  bytes[0] = static_cast<std::uint8_t>(value);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
  bytes[2] = static_cast<std::uint8_t>(value >> 16);
  bytes[3] = static_cast<std::uint8_t>(value >> 24);
}

// Builds the value from two little-endian 32-bit halves, low half first.
std::uint64_t Load64(const std::uint8_t* bytes) {
  return LoadLittleEndian32(bytes) | std::uint64_t{LoadLittleEndian32(bytes + 4)} << 32;
}

// The relocation entry type an architecture's absolute references have.
unsigned RelocationType(ImageArchitecture architecture) {
  return architecture == ImageArchitecture::X64 ? kRelocationDir64 : kRelocationHighLow;
}

// The bytes of a section the loader maps from the file: its raw data, no
// further than its virtual size (when given) nor the file's end.
std::uint64_t MappedRawSize(const ImageSection& section) {
  // Example: raw_size 0x400 and virtual_size 0x300 give 0x300. A virtual_size of 0 falls back to
  // the full raw_size.
  return section.virtual_size != 0 ? std::min(section.raw_size, section.virtual_size) : section.raw_size;
}

// The file offset of the `width` bytes at `rva` when they lie inside one
// section's mapped raw data (or the headers) and inside the file.
std::optional<std::uint32_t> FieldOffset(ByteSpan image, const ImageLayout& layout, std::uint64_t rva, unsigned width) {
  // Computed in 64 bits, so a field whose last byte would pass 0xFFFFFFFF (rva 0xFFFFFFFE, width
  // 4) is rejected before the casts below can wrap.
  if (rva + width > 0xFFFFFFFFu) return std::nullopt;
  std::optional<std::uint32_t> field = layout.OffsetOfRva(static_cast<std::uint32_t>(rva));
  std::optional<std::uint32_t> last = layout.OffsetOfRva(static_cast<std::uint32_t>(rva + width - 1));
  // Both ends must map, and their file offsets must lie exactly width-1 apart. This rejects a
  // field that straddles two sections whose raw data are not adjacent in the file.
  if (!field || !last || *last != *field + (width - 1) || std::uint64_t{*field} + width > image.size()) return std::nullopt;
  return field;
}

// Walks the base relocation blocks (page RVA, block size, then 16-bit entries with the type in the
// top 4 bits and the page offset in the low 12). Each entry of the architecture's absolute type
// becomes a reference from the field's file offset to its target RVA. A malformed directory only
// ends the walk; false means only that `out` could not grow.
bool FindRelocations(ByteSpan image, const ImageLayout& layout, FallibleArray<ImageReference>& out) {
  const unsigned type = RelocationType(layout.architecture);
  const bool wide = layout.architecture == ImageArchitecture::X64;
  const ReferenceKind kind = wide ? ReferenceKind::Absolute64 : ReferenceKind::Absolute;
  const unsigned width = FieldWidth(kind);
  // With no directory, or a directory that does not start in mapped data, the result is an empty
  // list and success.
  if (layout.relocations_rva == 0 || layout.relocations_size == 0) return true;
  std::optional<std::uint32_t> start = layout.OffsetOfRva(layout.relocations_rva);
  if (!start) return true;
  // The end is clamped to the image, so every block read below stays inside `bytes`.
  const std::uint64_t end = std::min<std::uint64_t>(image.size(), std::uint64_t{*start} + layout.relocations_size);
  const std::uint8_t* const bytes = image.data();
  std::uint64_t block = *start;
  while (block + 8 <= end) {
    const std::uint32_t page = LoadLittleEndian32(bytes + block);
    const std::uint32_t block_size = LoadLittleEndian32(bytes + block + 4);
    // A size below the 8-byte header, or one reaching past the directory, stops the walk. A block
    // of exactly 8 has no entries.
    if (block_size < 8 || block_size > end - block) break;
    for (std::uint64_t entry = block + 8; entry + 2 <= block + block_size; entry += 2) {
      const std::uint16_t value = Load16(bytes + entry);
      if ((value >> 12) != type) continue;
      // Example for x86: page 0x2000 and entry 0x3ABC give type 3 and rva 0x2ABC.
      const std::uint64_t rva = std::uint64_t{page} + (value & 0xFFFu);
      std::optional<std::uint32_t> field = FieldOffset(image, layout, rva, width);
      if (!field) continue;
      std::uint32_t target = 0;
      if (wide) {
        const std::uint64_t address = Load64(bytes + *field);
        // Addresses below the image base, or more than 4 GiB above it, are skipped because targets
        // are 32-bit RVAs.
        if (address < layout.image_base || address - layout.image_base > 0xFFFFFFFFu) continue;
        target = static_cast<std::uint32_t>(address - layout.image_base);
      } else {
        // The subtraction wraps modulo 2^32, so here an address below the base gives a large RVA
        // instead of being skipped.
        target = LoadLittleEndian32(bytes + *field) - static_cast<std::uint32_t>(layout.image_base);
      }
      if (!out.Push({*field, target, kind})) return false;
    }
    block += block_size;
  }
  // Blocks and entries may come in any order, so the list is sorted before overlaps are removed.
  std::sort(out.begin(), out.end(),
            [](const ImageReference& a, const ImageReference& b) { return a.offset < b.offset; });
  // Overlapping fields: the first one stays.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Example with width 4: after a field kept at 0x100, one at 0x102 is dropped and one at 0x104
    // is kept. Of duplicate offsets, one survives.
    if (kept > 0 && out[i].offset < std::uint64_t{out[kept - 1].offset} + width) continue;
    out[kept++] = out[i];
  }
  out.Shrink(kept);
  return true;
}

// Whether `rva` lies inside an executable section's memory.
bool InExecutable(const ImageLayout& layout, std::uint32_t rva) {
  // A section's memory extent here is the larger of its virtual and raw sizes, so raw data past
  // virtual_size still counts as code.
  for (std::size_t i = 0; i < layout.section_count; ++i) {
    const ImageSection& section = layout.sections[i];
    if (section.executable && rva >= section.virtual_address &&
        rva - section.virtual_address < std::max(section.virtual_size, section.raw_size)) {
      return true;
    }
  }
  return false;
}

// Calls `sweep(begin, end, rva_minus_offset)` for the mapped raw data of each
// executable section, in file order, each file byte once; false when it does.
template <typename Sweep>
bool SweepExecutable(ByteSpan image, const ImageLayout& layout, Sweep sweep) {
  // Executable sections in file order, so that the references come out by offset.
  std::size_t order[kMaxImageSections];
  std::size_t count = 0;
  for (std::size_t i = 0; i < layout.section_count; ++i) {
    if (layout.sections[i].executable) order[count++] = i;
  }
  // Ties on raw_offset keep header order, which makes the sweep order, and with it the output
  // order, deterministic.
  std::sort(order, order + count, [&](std::size_t a, std::size_t b) {
    return layout.sections[a].raw_offset < layout.sections[b].raw_offset ||
           (layout.sections[a].raw_offset == layout.sections[b].raw_offset && a < b);
  });
  std::uint64_t scanned_to = 0;  // sections overlapping in the file are scanned once
  for (std::size_t k = 0; k < count; ++k) {
    const ImageSection& section = layout.sections[order[k]];
    // Starting at scanned_to skips bytes an earlier overlapping section already swept. Example: A
    // covers 0x400..0x1400 and B 0x1000..0x2000, so B is swept over 0x1400..0x2000. scanned_to
    // only grows, so the offsets handed to `sweep` increase.
    const std::uint64_t begin = std::max<std::uint64_t>(section.raw_offset, scanned_to);
    const std::uint64_t end = std::min<std::uint64_t>(image.size(), std::uint64_t{section.raw_offset} + MappedRawSize(section));
    if (begin >= end) continue;
    scanned_to = end;
    // The 32-bit difference may wrap; adding a file offset to it still gives the RVA modulo 2^32.
    if (!sweep(begin, end, section.virtual_address - section.raw_offset)) return false;
  }
  return true;
}

// Scans x86 code byte by byte, without decoding, for E8/E9 and 0F 80..8F followed by a rel32. A
// candidate is accepted when its operand does not overlap a relocated field and its target lies in
// an executable section. The relocation cursor is shared across sweep calls, which works because
// the sweep only moves forward in the file.
bool FindBranches(ByteSpan image, const ImageLayout& layout, const FallibleArray<ImageReference>& relocations,
                  FallibleArray<ImageReference>& out) {
  const std::uint8_t* const bytes = image.data();
  std::size_t relocation = 0;
  return SweepExecutable(image, layout, [&](std::uint64_t begin, std::uint64_t end, std::uint32_t rva_minus_offset) {
    // Five bytes cover an E8/E9 opcode and its operand. The two-byte 0F form needs six, checked in
    // its own condition.
    for (std::uint64_t at = begin; at + 5 <= end;) {
      const std::uint8_t opcode = bytes[at];
      std::uint64_t operand = 0;
      if (opcode == 0xE8 || opcode == 0xE9) {
        operand = at + 1;
      } else if (opcode == 0x0F && (bytes[at + 1] & 0xF0) == 0x80 && at + 6 <= end) {
        operand = at + 2;
      } else {
        ++at;
        continue;
      }
      while (relocation < relocations.size() && std::uint64_t{relocations[relocation].offset} + 4 <= at) ++relocation;
      if (relocation < relocations.size() && relocations[relocation].offset < operand + 4) {
        ++at;  // the instruction would overlap a relocated field
        continue;
      }
      // The target is the RVA after the operand plus the signed displacement, in wrapping 32-bit
      // arithmetic. Example: operand at file 0x500 with rva_minus_offset 0xC00 gives next_rva
      // 0x1104, and displacement 0xFFFFFF00 gives target 0x1004.
      const std::uint32_t next_rva = static_cast<std::uint32_t>(operand + 4) + rva_minus_offset;
      const std::uint32_t target = next_rva + LoadLittleEndian32(bytes + operand);
      if (!InExecutable(layout, target)) {
        ++at;
        continue;
      }
      if (!out.Push({static_cast<std::uint32_t>(operand), target, ReferenceKind::Relative})) return false;
      // An accepted branch resumes after its operand, so its displacement bytes are never taken as
      // opcodes. A rejected candidate advances by one byte only.
      at = operand + 4;
    }
    return true;
  });
}

// Instruction forms: the immediate in the low bits, then flags.
enum : std::uint8_t {
  kNoImmediate = 0,
  kImmediate8 = 1,
  kImmediate16 = 2,
  kImmediateZ = 3,      // 4 bytes, 2 with 0x66 (and no REX.W)
  kImmediate32 = 4,     // rel32
  kImmediate16And8 = 5, // enter
  kImmediateOffset = 6, // moffs: 8 bytes, 4 with 0x67
  kImmediateZOr64 = 7,  // mov reg, imm: 8 bytes with REX.W
  // The low three bits hold one of the immediate kinds above, and the bits above them are flags
  // tested with `&`.
  kImmediateMask = 7,
  kModRm = 0x08,
  kInvalid = 0x10,
  kGroupImmediate = 0x20,  // the immediate only when ModRM.reg is 0 or 1
  kEscape = 0x40,          // 0x0F, VEX, EVEX
};

// Indexed by an opcode byte, giving that opcode's form byte.
struct OpcodeMap {
  std::uint8_t form[256];
};

// Built at compile time. Entries never assigned stay 0 (kNoImmediate), and later assignments
// override earlier ones, so the order of the statements matters. In 0x00..0x3F the low three bits
// choose the form: 0-3 ModRM, 4 imm8, 5 immZ, and 6-7 invalid.
constexpr OpcodeMap OneByteMap() {
  OpcodeMap map{};
  for (unsigned op = 0; op < 0x40; ++op) {
    const unsigned low = op & 7;
    map.form[op] = low < 4 ? kModRm : low == 4 ? kImmediate8 : low == 5 ? kImmediateZ : kInvalid;
  }
  for (unsigned op : {0x26u, 0x2Eu, 0x36u, 0x3Eu}) map.form[op] = kNoImmediate;  // a prefix after REX stands alone
  map.form[0x0F] = kEscape;
  for (unsigned op : {0x62u, 0xC4u, 0xC5u}) map.form[op] = kEscape;
  // Opcodes marked kInvalid make DecodeInstruction64 return a zero length.
  for (unsigned op : {0x60u, 0x61u, 0x82u, 0x9Au, 0xCEu, 0xD4u, 0xD5u, 0xD6u, 0xEAu}) map.form[op] = kInvalid;
  for (unsigned op : {0x63u, 0xD0u, 0xD1u, 0xD2u, 0xD3u, 0xFEu, 0xFFu}) map.form[op] = kModRm;
  for (unsigned op = 0x84; op <= 0x8F; ++op) map.form[op] = kModRm;
  for (unsigned op = 0xD8; op <= 0xDF; ++op) map.form[op] = kModRm;
  for (unsigned op : {0x6Au, 0xA8u, 0xCDu, 0xEBu}) map.form[op] = kImmediate8;
  for (unsigned op = 0x70; op <= 0x7F; ++op) map.form[op] = kImmediate8;
  for (unsigned op = 0xB0; op <= 0xB7; ++op) map.form[op] = kImmediate8;
  for (unsigned op = 0xE0; op <= 0xE7; ++op) map.form[op] = kImmediate8;
  for (unsigned op : {0x68u, 0xA9u}) map.form[op] = kImmediateZ;
  for (unsigned op = 0xB8; op <= 0xBF; ++op) map.form[op] = kImmediateZOr64;
  for (unsigned op = 0xA0; op <= 0xA3; ++op) map.form[op] = kImmediateOffset;
  map.form[0xE8] = map.form[0xE9] = kImmediate32;
  map.form[0xC2] = map.form[0xCA] = kImmediate16;
  map.form[0xC8] = kImmediate16And8;
  for (unsigned op : {0x69u, 0x81u, 0xC7u}) map.form[op] = kModRm | kImmediateZ;
  for (unsigned op : {0x6Bu, 0x80u, 0x83u, 0xC0u, 0xC1u, 0xC6u}) map.form[op] = kModRm | kImmediate8;
  // For F6/F7 the immediate is present only when ModRM.reg is 0 or 1; DecodeInstruction64 applies
  // that rule through kGroupImmediate.
  map.form[0xF6] = kModRm | kImmediate8 | kGroupImmediate;
  map.form[0xF7] = kModRm | kImmediateZ | kGroupImmediate;
  return map;
}

// Every two-byte opcode defaults to ModRM with no immediate. 0x80..0x8F are jcc rel32 with no
// ModRM. 0F 38 and 0F 3A never reach this table, because the decoder handles them first.
constexpr OpcodeMap TwoByteMap() {
  OpcodeMap map{};
  for (unsigned op = 0; op < 256; ++op) map.form[op] = kModRm;
  for (unsigned op = 0x80; op <= 0x8F; ++op) map.form[op] = kImmediate32;
  for (unsigned op : {0x70u, 0x71u, 0x72u, 0x73u, 0xA4u, 0xACu, 0xBAu, 0xC2u, 0xC4u, 0xC5u, 0xC6u, 0x0Fu}) {
    map.form[op] = kModRm | kImmediate8;
  }
  for (unsigned op : {0x05u, 0x06u, 0x07u, 0x08u, 0x09u, 0x0Bu, 0x0Eu, 0x77u, 0xA0u, 0xA1u, 0xA2u, 0xA8u, 0xA9u, 0xAAu}) {
    map.form[op] = kNoImmediate;
  }
  for (unsigned op = 0x30; op <= 0x37; ++op) map.form[op] = kNoImmediate;
  for (unsigned op = 0xC8; op <= 0xCF; ++op) map.form[op] = kNoImmediate;
  for (unsigned op : {0x04u, 0x0Au, 0x0Cu, 0x24u, 0x25u, 0x26u, 0x27u, 0x39u, 0x3Bu, 0x3Cu, 0x3Du, 0x3Eu, 0x3Fu,
                      0x7Au, 0x7Bu, 0xA6u, 0xA7u, 0xFFu}) {
    map.form[op] = kInvalid;
  }
  return map;
}

constexpr OpcodeMap kOneByteMap = OneByteMap();
constexpr OpcodeMap kTwoByteMap = TwoByteMap();

// The decoder consumes any number of these bytes, up to the 15-byte limit.
bool IsLegacyPrefix(std::uint8_t byte) {
  switch (byte) {
    case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3:
    case 0x2E: case 0x36: case 0x3E: case 0x26: case 0x64: case 0x65:
      return true;
    default:
      return false;
  }
}

// VEX/EVEX map 1 opcodes with an 8-bit immediate.
bool VexTakesImmediate8(std::uint8_t op) {
  return (op >= 0x70 && op <= 0x73) || op == 0xC2 || op == 0xC4 || op == 0xC5 || op == 0xC6;
}

// Whether `rva` lies inside any section's memory or the headers (code takes
// the image base itself as a base for tables of RVAs).
bool InImage(const ImageLayout& layout, std::uint32_t rva) {
  // Unlike InExecutable, any section qualifies here, as do RVAs inside the headers.
  return rva < layout.headers_size || layout.SectionOfRva(rva).has_value();
}

// Decodes x64 code one instruction at a time, moving one byte forward past anything undecodable. A
// 32-bit field is kept when its target, taken relative to the instruction's end, lies in
// executable code (for a branch) or anywhere in the image (for a RIP-relative operand).
bool FindCode64(ByteSpan image, const ImageLayout& layout, FallibleArray<ImageReference>& out) {
  const std::uint8_t* const bytes = image.data();
  return SweepExecutable(image, layout, [&](std::uint64_t begin, std::uint64_t end, std::uint32_t rva_minus_offset) {
    for (std::uint64_t at = begin; at < end;) {
      const DecodedInstruction instruction = DecodeInstruction64(bytes + at, static_cast<std::size_t>(end - at));
      if (instruction.length == 0) {
        ++at;
        continue;
      }
      const std::uint64_t next = at + instruction.length;
      if (instruction.field != 0) {
        const std::uint64_t field = at + instruction.field;
        const std::uint32_t target =
            static_cast<std::uint32_t>(next) + rva_minus_offset + LoadLittleEndian32(bytes + field);
        if (instruction.branch ? InExecutable(layout, target) : InImage(layout, target)) {
          const ReferenceKind kind = instruction.branch ? ReferenceKind::Relative : ReferenceKind::RipRelative;
          // The tail is the number of bytes between the field and the instruction's end. Example:
          // C7 05 disp32 imm32 has its field at offset 2 and a length of 10, so the tail is 4.
          const auto tail = static_cast<std::uint8_t>(next - (field + 4));
          if (!out.Push({static_cast<std::uint32_t>(field), target, kind, tail})) return false;
        }
      }
      at = next;
    }
    return true;
  });
}

// Appends `a` and `b` (each by offset) to `out` by offset, `a` first on a tie,
// dropping every field that starts before the end of the one kept before it.
bool MergeReferences(const FallibleArray<ImageReference>& a, const FallibleArray<ImageReference>& b,
                     FallibleArray<ImageReference>& out) {
  // Reserving once up front keeps every Push in the loop from failing.
  if (!out.Reserve(out.size() + a.size() + b.size())) return false;
  std::uint64_t kept_end = 0;
  std::size_t i = 0, k = 0;
  while (i < a.size() || k < b.size()) {
    const bool take_a = k == b.size() || (i < a.size() && a[i].offset <= b[k].offset);
    const ImageReference& next = take_a ? a[i++] : b[k++];
    // Example: after an Absolute64 kept at 0x100 (width 8), a Relative field at 0x104 is dropped.
    if (next.offset < kept_end) continue;
    static_cast<void>(out.Push(next));  // room reserved
    kept_end = std::uint64_t{next.offset} + FieldWidth(next.kind);
  }
  return true;
}

// Relocations and exception-record fields are merged first, then merged with the decoded code. On
// an overlap, the table entries therefore win over fields found by decoding.
bool FindReferences64(ByteSpan image, const ImageLayout& layout, FallibleArray<ImageReference>& references) {
  FallibleArray<ImageReference> relocations;
  FallibleArray<ExceptionRecord> records;
  FallibleArray<ImageReference> exceptions;
  FallibleArray<ImageReference> code;
  if (!FindRelocations(image, layout, relocations) || !FindExceptionRecords(image, layout, records) ||
      !exceptions.Reserve(records.size() * 3) || !FindCode64(image, layout, code)) {
    return false;
  }
  for (const ExceptionRecord& record : records) {
    for (unsigned field = 0; field < 3; ++field) {
      // The second RVA of each record is an exclusive end.
      const ReferenceKind kind = field == 1 ? ReferenceKind::RvaEnd : ReferenceKind::Rva;
      static_cast<void>(exceptions.Push({record.offset + 4 * field, record.rva[field], kind}));
    }
  }
  FallibleArray<ImageReference> tables;
  return MergeReferences(relocations, exceptions, tables) && MergeReferences(tables, code, references);
}

}  // namespace

// Sections are searched in header order over their full raw_size, and the first match wins.
// Offsets that fall in no section but lie below headers_size map to the same value.
std::optional<std::uint32_t> ImageLayout::RvaOfOffset(std::uint64_t offset) const {
  for (std::size_t i = 0; i < section_count; ++i) {
    const ImageSection& section = sections[i];
    if (offset >= section.raw_offset && offset - section.raw_offset < section.raw_size) {
      return static_cast<std::uint32_t>(section.virtual_address + (offset - section.raw_offset));
    }
  }
  if (offset < headers_size) return static_cast<std::uint32_t>(offset);
  return std::nullopt;
}

// Only the mapped raw part of a section has file bytes. Example: a section at RVA 0x1000, raw
// offset 0x400, raw size 0x200 and virtual size 0x800 maps 0x1100 to 0x500, while 0x1300 has no
// offset unless it lies inside the headers.
std::optional<std::uint32_t> ImageLayout::OffsetOfRva(std::uint32_t rva) const {
  for (std::size_t i = 0; i < section_count; ++i) {
    const ImageSection& section = sections[i];
    if (rva >= section.virtual_address && rva - section.virtual_address < MappedRawSize(section)) {
      const std::uint64_t offset = std::uint64_t{section.raw_offset} + (rva - section.virtual_address);
      // raw_offset plus the distance into the section can exceed 32 bits.
      if (offset > 0xFFFFFFFFu) return std::nullopt;
      return static_cast<std::uint32_t>(offset);
    }
  }
  if (rva < headers_size) return rva;
  return std::nullopt;
}

// Returns the first section whose memory extent, the larger of its virtual and raw sizes, contains
// `rva`.
std::optional<std::size_t> ImageLayout::SectionOfRva(std::uint32_t rva) const {
  for (std::size_t i = 0; i < section_count; ++i) {
    const ImageSection& section = sections[i];
    if (rva >= section.virtual_address &&
        rva - section.virtual_address < std::max(section.virtual_size, section.raw_size)) {
      return i;
    }
  }
  return std::nullopt;
}

// Finds the length of one x64 instruction. It returns that length, the offset of a RIP-relative
// disp32 or rel32 field (0 when there is none), and whether the instruction is a branch. A zero
// length means the bytes are undecodable or truncated. Example: 48 8B 05 d32 gives length 7 and
// field 3.
DecodedInstruction DecodeInstruction64(const std::uint8_t* bytes, std::size_t available) {
  // No instruction is longer than 15 bytes, so decoding never looks further than that.
  const std::size_t limit = available < 15 ? available : 15;
  std::size_t i = 0;
  bool operand_size = false, address_size = false, wide = false;
  while (i < limit && IsLegacyPrefix(bytes[i])) {
    operand_size = operand_size || bytes[i] == 0x66;
    address_size = address_size || bytes[i] == 0x67;
    ++i;
  }
  // A REX byte (0x40..0x4F) counts only directly before the opcode; its W bit sets `wide`.
  if (i < limit && (bytes[i] & 0xF0) == 0x40) wide = (bytes[i++] & 0x08) != 0;
  if (i >= limit) return {};
  const std::uint8_t op = bytes[i++];
  std::uint8_t form = kOneByteMap.form[op];
  bool branch = op == 0xE8 || op == 0xE9;
  if (op == 0x0F) {
    if (i >= limit) return {};
    const std::uint8_t second = bytes[i++];
    if (second == 0x38 || second == 0x3A) {
      // In the three-byte maps, 0F 38 has no immediate and 0F 3A has an imm8. The third byte is
      // skipped without being inspected.
      if (i++ >= limit) return {};
      form = second == 0x38 ? kModRm : kModRm | kImmediate8;
    } else {
      form = kTwoByteMap.form[second];
      branch = (second & 0xF0) == 0x80;
    }
  } else if (form & kEscape) {
    // VEX2 (C5) has one payload byte, VEX3 (C4) two and EVEX (62) three. The map comes from the
    // first payload byte: its low 5 bits for VEX3, its low 2 bits for EVEX.
    const std::size_t payload = op == 0xC5 ? 1 : op == 0xC4 ? 2 : 3;
    // The payload and the vector opcode after it must both lie within the limit.
    if (limit - i < payload + 1) return {};
    const unsigned map = op == 0xC5 ? 1 : op == 0xC4 ? (bytes[i] & 0x1Fu) : (bytes[i] & 0x03u);
    i += payload;
    const std::uint8_t vector_op = bytes[i++];
    if (map == 1) {
      form = vector_op == 0x77 ? kNoImmediate : VexTakesImmediate8(vector_op) ? kModRm | kImmediate8 : kModRm;
    } else if (map == 2 || map == 3) {
      form = map == 2 ? kModRm : kModRm | kImmediate8;
    } else {
      return {};
    }
  }
  if (form & kInvalid) return {};
  std::size_t field = 0;
  unsigned reg = 0;
  if (form & kModRm) {
    if (i >= limit) return {};
    const std::uint8_t modrm = bytes[i++];
    const unsigned mod = modrm >> 6, rm = modrm & 7u;
    reg = (modrm >> 3) & 7u;
    if (mod != 3) {
      if (rm == 4) {
        if (i >= limit) return {};
        // A SIB whose base is 5 under mod 0 carries a disp32 that is not RIP-relative, so no field
        // is recorded for it.
        if (mod == 0 && (bytes[i] & 7u) == 5) i += 4;
        ++i;
      } else if (mod == 0 && rm == 5) {
        field = i;
        i += 4;
      }
      if (mod == 1) i += 1;
      if (mod == 2) i += 4;
    }
  }
  std::size_t immediate = 0;
  switch (form & kImmediateMask) {
    case kImmediate8: immediate = 1; break;
    case kImmediate16: immediate = 2; break;
    // The 0x66 prefix shrinks the immediate to 2 bytes, unless REX.W is set.
    case kImmediateZ: immediate = operand_size && !wide ? 2 : 4; break;
    case kImmediate32: immediate = 4; break;
    case kImmediate16And8: immediate = 3; break;
    case kImmediateOffset: immediate = address_size ? 4 : 8; break;
    case kImmediateZOr64: immediate = wide ? 8 : operand_size ? 2 : 4; break;
    default: break;
  }
  if ((form & kGroupImmediate) && reg > 1) immediate = 0;
  i += immediate;
  // Displacement and immediate bytes are added without per-step checks, so this single test
  // rejects anything running past the limit.
  if (i > limit) return {};
  // A branch's rel32 is always its last four bytes. Example: E8 d32 gives field 1, and 0F 85 d32
  // gives field 2 with length 6.
  if (branch) field = i - 4;
  return {static_cast<unsigned>(i), static_cast<unsigned>(field), branch};
}

// Reads the 12-byte exception records, skipping any whose bytes do not map contiguously into the
// file. False means only an allocation failure.
bool FindExceptionRecords(ByteSpan image, const ImageLayout& layout, FallibleArray<ExceptionRecord>& records) {
  if (layout.exceptions_rva == 0 || layout.exceptions_size < kExceptionRecordSize) return true;
  // Records lie in the file: a directory larger than the file is read as far as the file's size.
  const std::uint64_t count = std::min<std::uint64_t>(layout.exceptions_size, image.size()) / kExceptionRecordSize;
  if (!records.Reserve(static_cast<std::size_t>(count))) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Computed in 64 bits, so a large directory cannot wrap the RVA.
    const std::uint64_t rva = std::uint64_t{layout.exceptions_rva} + std::uint64_t{i} * kExceptionRecordSize;
    std::optional<std::uint32_t> offset = FieldOffset(image, layout, rva, kExceptionRecordSize);
    if (!offset) continue;
    ExceptionRecord record;
    record.offset = *offset;
    for (unsigned field = 0; field < 3; ++field) record.rva[field] = LoadLittleEndian32(image.data() + *offset + 4 * field);
    if (!records.Push(record)) return false;
  }
  return true;
}

// Accepts an image only when it has MZ, the PE signature, the machine and optional-header magic of
// `architecture`, at most kMaxImageSections sections, and a section table inside `image`.
std::optional<ImageLayout> ParseImageLayout(ByteSpan image, ImageArchitecture architecture) {
  const bool x64 = architecture == ImageArchitecture::X64;
  const std::uint8_t* const bytes = image.data();
  const std::uint64_t size = image.size();
  if (size < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return std::nullopt;
  const std::uint64_t pe = LoadLittleEndian32(bytes + 0x3C);
  // 24 bytes cover the 4-byte signature and the 20-byte COFF header.
  if (pe + 24 > size || LoadLittleEndian32(bytes + pe) != 0x00004550u) return std::nullopt;
  if (Load16(bytes + pe + 4) != (x64 ? kMachineAmd64 : kMachineI386)) return std::nullopt;
  const std::size_t section_count = Load16(bytes + pe + 6);
  const std::uint64_t optional_size = Load16(bytes + pe + 20);
  const std::uint64_t optional = pe + 24;
  const std::uint64_t directories_at = x64 ? 112 : 96;  // NumberOfRvaAndSizes is the u32 before
  // The optional header must reach the data directories (byte 96 for PE32, 112 for PE32+) and must
  // fit inside the image.
  if (optional_size < directories_at || optional + optional_size > size) return std::nullopt;
  if (Load16(bytes + optional) != (x64 ? kMagicPe32Plus : kMagicPe32)) return std::nullopt;
  if (section_count > kMaxImageSections) return std::nullopt;
  const std::uint64_t table = optional + optional_size;
  // The section table starts where the optional header ends, as given by its declared size.
  if (table + section_count * kSectionHeaderSize > size) return std::nullopt;

  std::optional<ImageLayout> layout(std::in_place);
  layout->architecture = architecture;
  // ImageBase is 8 bytes at offset 24 in PE32+, and 4 bytes at offset 28 in PE32.
  layout->image_base = x64 ? Load64(bytes + optional + 24) : LoadLittleEndian32(bytes + optional + 28);
  layout->headers_size = LoadLittleEndian32(bytes + optional + 60);
  const std::uint32_t directories = LoadLittleEndian32(bytes + optional + directories_at - 4);
  auto directory = [&](std::size_t index, std::uint32_t& rva, std::uint32_t& directory_size) {
    const std::uint64_t entry = optional + directories_at + index * 8;
    // A directory is read only when NumberOfRvaAndSizes covers its index and its entry lies inside
    // the declared optional header. Otherwise the layout's values stay as they were constructed.
    if (directories > index && entry + 8 <= optional + optional_size) {
      rva = LoadLittleEndian32(bytes + entry);
      directory_size = LoadLittleEndian32(bytes + entry + 4);
    }
  };
  directory(kRelocationDirectory, layout->relocations_rva, layout->relocations_size);
  // Only x64 layouts record an exception directory.
  if (x64) directory(kExceptionDirectory, layout->exceptions_rva, layout->exceptions_size);
  layout->section_count = section_count;
  for (std::size_t i = 0; i < section_count; ++i) {
    const std::uint8_t* header = bytes + table + i * kSectionHeaderSize;
    ImageSection& section = layout->sections[i];
    section.virtual_size = LoadLittleEndian32(header + 8);
    section.virtual_address = LoadLittleEndian32(header + 12);
    section.raw_size = LoadLittleEndian32(header + 16);
    section.raw_offset = LoadLittleEndian32(header + 20);
    const std::uint32_t characteristics = LoadLittleEndian32(header + 36);
    section.executable = (characteristics & (kSectionCode | kSectionExecute)) != 0;
  }
  return layout;
}

// For x86, FindBranches skips every field overlapping a relocation, so the two sorted lists merge
// without dropping anything.
bool FindReferences(ByteSpan image, const ImageLayout& layout, FallibleArray<ImageReference>& references) {
  if (layout.architecture == ImageArchitecture::X64) return FindReferences64(image, layout, references);
  FallibleArray<ImageReference> relocations;
  FallibleArray<ImageReference> branches;
  if (!FindRelocations(image, layout, relocations) || !FindBranches(image, layout, relocations, branches)) return false;
  if (!references.Reserve(references.size() + relocations.size() + branches.size())) return false;
  // Both lists are by offset and never overlap one another: merge them.
  std::size_t a = 0, b = 0;
  while (a < relocations.size() || b < branches.size()) {
    const bool take_relocation =
        b == branches.size() || (a < relocations.size() && relocations[a].offset < branches[b].offset);
    static_cast<void>(references.Push(take_relocation ? relocations[a++] : branches[b++]));  // room reserved
  }
  return true;
}

// Records the new layout and the rules, and parses the old image with the new layout's
// architecture. An old image that does not parse still returns true, with have_old_ false, and
// every prediction then writes nothing. References are filtered by the rules, and the copies
// become disjoint pieces sorted by old offset, which NewTarget, Holder and PredictRelocations
// need.
bool ReferencePredictor::Build(ByteSpan old_image, const ImageLayout& new_layout, const CopyPlacement* copies,
                               std::size_t copy_count, const ReferenceRules& rules) {
  new_layout_ = new_layout;
  section_fallback_ = rules.section_fallback;
  nearest_piece_ = rules.nearest_piece;
  std::optional<ImageLayout> old_layout = ParseImageLayout(old_image, new_layout.architecture);
  have_old_ = old_layout.has_value();
  if (!have_old_) return true;
  old_layout_ = *old_layout;
  if (!FindReferences(old_image, old_layout_, references_)) return false;
  if (old_layout_.architecture == ImageArchitecture::X64 && !FindExceptionRecords(old_image, old_layout_, exceptions_)) {
    return false;
  }
  if (!rules.absolute || !rules.relative || !rules.rip_relative || !rules.exceptions) {
    auto wanted = [&](ReferenceKind kind) {
      switch (kind) {
        case ReferenceKind::Absolute:
        case ReferenceKind::Absolute64:
          return rules.absolute;
        case ReferenceKind::Relative:
          return rules.relative;
        case ReferenceKind::RipRelative:
          return rules.rip_relative;
        case ReferenceKind::Rva:
        case ReferenceKind::RvaEnd:
          return rules.exceptions;
      }
      return false;
    };
    std::size_t kept = 0;
    for (const ImageReference& reference : references_) {
      if (wanted(reference.kind)) references_[kept++] = reference;
    }
    references_.Shrink(kept);
  }

  // Copies that continue one another are one equivalence.
  FallibleArray<Piece> joined;
  if (!joined.Reserve(copy_count)) return false;
  for (std::size_t i = 0; i < copy_count; ++i) {
    const CopyPlacement& copy = copies[i];
    // Empty copies, copies reaching past the old image, and copies whose ends do not fit in 32
    // bits are skipped.
    if (copy.length == 0 || copy.old_start + copy.length > std::min<std::uint64_t>(old_image.size(), 0xFFFFFFFFu) || copy.new_start + copy.length > 0xFFFFFFFFu) {
      continue;
    }
    const auto old_begin = static_cast<std::uint32_t>(copy.old_start);
    const auto old_end = static_cast<std::uint32_t>(copy.old_start + copy.length);
    const auto new_begin = static_cast<std::uint32_t>(copy.new_start);
    if (joined.size() > 0) {
      Piece& last = joined[joined.size() - 1];
      // Example: a last piece at old 0x100..0x180 → new 0x500, followed by a copy at old 0x180 →
      // new 0x580, extends the piece to the copy's end.
      if (last.old_end == old_begin && last.new_begin + (last.old_end - last.old_begin) == new_begin) {
        last.old_end = old_end;
        continue;
      }
    }
    static_cast<void>(joined.Push({old_begin, old_end, new_begin}));  // room reserved
  }
  // On equal starts, the longer piece sorts first, so it keeps the shared bytes.
  std::sort(joined.begin(), joined.end(), [](const Piece& a, const Piece& b) {
    if (a.old_begin != b.old_begin) return a.old_begin < b.old_begin;
    if (a.old_end != b.old_end) return a.old_end > b.old_end;
    return a.new_begin < b.new_begin;
  });
  if (!pieces_.Reserve(joined.size())) return false;
  std::uint32_t covered = 0;
  for (const Piece& piece : joined) {
    // Overlaps are trimmed from the front. Example: [0x100,0x200)→0x900 followed by
    // [0x180,0x300)→0x2000 leaves the second as [0x200,0x300)→0x2080.
    const std::uint32_t begin = std::max(piece.old_begin, covered);
    if (piece.old_end <= begin) continue;
    static_cast<void>(pieces_.Push({begin, piece.old_end, piece.new_begin + (begin - piece.old_begin)}));
    covered = piece.old_end;
  }
  return true;
}

// Maps an old target RVA to its file offset, finds the piece holding that offset (or the nearest
// piece when nearest_piece_ is set), and carries its position within the piece over to a new
// offset and then a new RVA.
std::optional<std::uint32_t> ReferencePredictor::NewTarget(std::uint32_t old_target) const {
  std::optional<std::uint32_t> old_offset = old_layout_.OffsetOfRva(old_target);
  if (old_offset) {
    const Piece* after = std::upper_bound(pieces_.begin(), pieces_.end(), *old_offset,
                                          [](std::uint32_t offset, const Piece& piece) { return offset < piece.old_begin; });
    const Piece* holder = nullptr;
    if (after != pieces_.begin() && *old_offset < (after - 1)->old_end) {
      holder = after - 1;
    } else if (nearest_piece_) {
      // The copy whose end or start lies nearer.
      if (after == pieces_.end() || (after != pieces_.begin() && *old_offset - (after - 1)->old_end < after->old_begin - *old_offset)) {
        holder = after != pieces_.begin() ? after - 1 : nullptr;
      } else {
        holder = after;
      }
    }
    if (holder != nullptr) {
      const Piece& piece = *holder;
      // A copy after the target moves it back (the new offset stays within 33 bits).
      const std::int64_t new_offset = std::int64_t{piece.new_begin} + std::int64_t{*old_offset} - std::int64_t{piece.old_begin};
      std::optional<std::uint32_t> rva =
          new_offset < 0 ? std::nullopt : new_layout_.RvaOfOffset(static_cast<std::uint64_t>(new_offset));
      if (rva) return rva;
    }
  }
  // Uninitialised data, or no copy to go by: the section moved as a whole.
  std::optional<std::size_t> section = old_layout_.SectionOfRva(old_target);
  // Sections are paired by index, so the new layout must have a section at that index.
  if (section_fallback_ && section && *section < new_layout_.section_count) {
    // Example: old section at 0x3000, new at 0x4000, and old target 0x3210 give 0x4210.
    return old_target - old_layout_.sections[*section].virtual_address + new_layout_.sections[*section].virtual_address;
  }
  return std::nullopt;
}

// An exclusive end is mapped through its last byte and then incremented, because the end itself
// may belong to the next piece or section. Example: end 0x2000 maps 0x1FFF; if that becomes
// 0x2FFF, the result is 0x3000.
std::optional<std::uint32_t> ReferencePredictor::NewTargetOf(ReferenceKind kind, std::uint32_t old_target) const {
  if (kind != ReferenceKind::RvaEnd) return NewTarget(old_target);
  std::optional<std::uint32_t> last = NewTarget(old_target - 1);
  if (!last) return std::nullopt;
  return *last + 1;
}

// For old bytes [old_start, old_start+length) copied to new_start, overwrites in `out`, which is
// indexed from old_start, each reference field lying wholly inside the span. Each field gets its
// value for the new target. Fields without a new target keep the bytes already in `out`.
void ReferencePredictor::Predict(std::uint64_t new_start, std::uint64_t old_start, std::uint64_t length,
                                 std::uint8_t* out) const {
  if (!have_old_ || length < 4) return;
  // Needs references_ sorted by offset. Fields starting before old_start are excluded, and the
  // loop stops at the first field that does not end inside the span.
  const ImageReference* reference =
      std::lower_bound(references_.begin(), references_.end(), old_start,
                       [](const ImageReference& r, std::uint64_t offset) { return r.offset < offset; });
  const std::uint64_t old_end = old_start + length;
  for (; reference != references_.end() && std::uint64_t{reference->offset} + FieldWidth(reference->kind) <= old_end;
       ++reference) {
    std::optional<std::uint32_t> target = NewTargetOf(reference->kind, reference->target);
    if (!target) continue;
    const std::uint64_t at = reference->offset - old_start;
    std::uint32_t value = 0;
    if (reference->kind == ReferenceKind::Absolute64) {
      const std::uint64_t address = new_layout_.image_base + *target;
      Store32(out + at, static_cast<std::uint32_t>(address));
      Store32(out + at + 4, static_cast<std::uint32_t>(address >> 32));
      continue;
    }
    if (reference->kind == ReferenceKind::Absolute) {
      value = static_cast<std::uint32_t>(new_layout_.image_base) + *target;
    } else if (reference->kind == ReferenceKind::Rva || reference->kind == ReferenceKind::RvaEnd) {
      value = *target;
    } else {
      std::optional<std::uint32_t> field = new_layout_.RvaOfOffset(new_start + at);
      if (!field) continue;
      // Relative values count from the instruction's end. Example: field RVA 0x1001 with tail 0
      // and target 0x2000 give 0x2000-0x1005 = 0xFFB.
      value = *target - (*field + 4 + reference->tail);
    }
    Store32(out + at, value);
  }
}

// Builds a zero-filled base relocation directory of `size` bytes from the old absolute fields
// lying wholly inside one piece, each at its new RVA. The fields are sorted, grouped into 4 KiB
// page blocks, deduplicated and padded to an even entry count. Output stops at `size`.
bool ReferencePredictor::PredictRelocations(std::uint32_t size, ByteBuffer& out) const {
  if (!out.Resize(size)) return false;
  std::fill(out.data(), out.data() + out.size(), std::uint8_t{0});
  if (!have_old_) return true;
  FallibleArray<std::uint32_t> fields;
  const ReferenceKind absolute =
      old_layout_.architecture == ImageArchitecture::X64 ? ReferenceKind::Absolute64 : ReferenceKind::Absolute;
  const unsigned type = RelocationType(old_layout_.architecture);
  const Piece* piece = pieces_.begin();
  for (const ImageReference& reference : references_) {
    if (reference.kind != absolute) continue;
    while (piece != pieces_.end() && piece->old_end <= reference.offset) ++piece;
    if (piece == pieces_.end()) break;
    if (reference.offset < piece->old_begin || std::uint64_t{reference.offset} + FieldWidth(absolute) > piece->old_end) continue;
    std::optional<std::uint32_t> rva = new_layout_.RvaOfOffset(std::uint64_t{piece->new_begin} + (reference.offset - piece->old_begin));
    if (rva && !fields.Push(*rva)) return false;
  }
  std::sort(fields.begin(), fields.end());
  std::uint8_t* const bytes = out.data();
  std::size_t at = 0;
  auto put = [&](std::uint32_t value, unsigned width) {
    for (unsigned i = 0; i < width && at < size; ++i) bytes[at++] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  for (std::size_t i = 0; i < fields.size() && at < size;) {
    const std::uint32_t page = fields[i] & ~0xFFFu;
    std::size_t end = i;
    std::size_t entries = 0;
    for (; end < fields.size() && (fields[end] & ~0xFFFu) == page; ++end) {
      if (end == i || fields[end] != fields[end - 1]) ++entries;
    }
    // Example: 3 entries are padded to 4, giving a block size of 8+2*4 = 16.
    const std::size_t padded = entries + (entries & 1);
    put(page, 4);
    put(static_cast<std::uint32_t>(8 + 2 * padded), 4);
    for (std::size_t k = i; k < end; ++k) {
      if (k == i || fields[k] != fields[k - 1]) put(type << 12 | (fields[k] & 0xFFFu), 2);
    }
    if (entries & 1) put(0, 2);
    i = end;
  }
  return true;
}

// Returns the piece containing old_offset, or nullptr. Unlike NewTarget, it never falls back to a
// nearest piece.
const ReferencePredictor::Piece* ReferencePredictor::Holder(std::uint32_t old_offset) const {
  const Piece* after = std::upper_bound(pieces_.begin(), pieces_.end(), old_offset,
                                        [](std::uint32_t offset, const Piece& piece) { return offset < piece.old_begin; });
  return after != pieces_.begin() && old_offset < (after - 1)->old_end ? after - 1 : nullptr;
}

// Builds a zero-filled exception table of `size` bytes. Each old record whose begin lies in a
// copied piece has its three RVAs mapped, and any RVA without a mapping keeps its old value.
// Records are sorted by new begin and written 12 bytes each, and the last one is cut off where
// `size` ends.
bool ReferencePredictor::PredictExceptions(std::uint32_t size, ByteBuffer& out) const {
  if (!out.Resize(size)) return false;
  std::fill(out.data(), out.data() + out.size(), std::uint8_t{0});
  if (!have_old_) return true;
  struct Predicted {
    std::uint32_t rva[3];
    std::uint32_t order;
  };
  FallibleArray<Predicted> records;
  for (std::size_t i = 0; i < exceptions_.size(); ++i) {
    const ExceptionRecord& record = exceptions_[i];
    std::optional<std::uint32_t> begin_offset = old_layout_.OffsetOfRva(record.rva[0]);
    if (!begin_offset || Holder(*begin_offset) == nullptr) continue;
    // `order` holds the old index, so records with equal begins keep their old order after the
    // sort.
    Predicted predicted{{}, static_cast<std::uint32_t>(i)};
    for (unsigned field = 0; field < 3; ++field) {
      const ReferenceKind kind = field == 1 ? ReferenceKind::RvaEnd : ReferenceKind::Rva;
      predicted.rva[field] = NewTargetOf(kind, record.rva[field]).value_or(record.rva[field]);
    }
    if (!records.Push(predicted)) return false;
  }
  std::sort(records.begin(), records.end(), [](const Predicted& a, const Predicted& b) {
    return a.rva[0] != b.rva[0] ? a.rva[0] < b.rva[0] : a.order < b.order;
  });
  std::size_t at = 0;
  for (std::size_t i = 0; i < records.size() && at < size; ++i) {
    std::uint8_t bytes[kExceptionRecordSize];
    for (unsigned field = 0; field < 3; ++field) Store32(bytes + 4 * field, records[i].rva[field]);
    const std::size_t taken = std::min<std::size_t>(kExceptionRecordSize, size - at);
    std::copy(bytes, bytes + taken, out.data() + at);
    at += taken;
  }
  return true;
}

}  // namespace ztrx

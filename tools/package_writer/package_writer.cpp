/*
 * Produces package bytes in layers. Integer encoders (little-endian u32, VarUInt, 64-bit wide
 * numbers) feed the delta instruction encoder and the approximate-delta builder, whose streams
 * become EntryData inside entries framed by EncodeEntry. ContentBuilder concatenates entries,
 * containers wrap that content either stored or as UCL NRV2E blocks, and AppendPackage attaches
 * the result to an installer image. RunDelta replays an instruction stream against an old version
 * so the output can be checked, and the UCL library is initialised lazily once before the first
 * compression. Every size and format limit is enforced by throwing WriterError before any bytes
 * are returned.
 */
#include "tools/package_writer/package_writer.h"

#include <ucl/ucl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "package/content_hash.h"
#include "package/delta.h"
#include "package/package_source.h"
#include "tools/host/host_files.h"

namespace ztrx::writer {
namespace {

void CheckU32(std::size_t size, const char* what) {
  if (size > UINT32_MAX) throw WriterError(std::string(what) + " is larger than 4 GiB - 1");
}

// The differences items for `count` unchanged bytes and then `difference`;
// a Skip holds 32 bits, so longer runs take items that add 0.
void AppendDifferenceItem(Bytes& out, std::uint64_t count, std::uint8_t difference) {
  // Each filler item covers UINT32_MAX skipped bytes plus its own byte adding 0, which is 2^32
  // bytes in all. For example, a count of 2^32 + 5 gives one filler item, then Skip 5 followed by
  // the difference byte.
  for (; count > UINT32_MAX; count -= std::uint64_t{UINT32_MAX} + 1) {
    AppendVarUInt(out, UINT32_MAX, 0);
    out.push_back(0);
  }
  AppendVarUInt(out, static_cast<std::uint32_t>(count), 0);
  out.push_back(difference);
}

// A wide number of the approximate form: 7 bits a byte, least significant first.
void AppendWideNumber(Bytes& out, std::uint64_t value) {
  // This is VarUInt's layout widened to 64 bits, with no first-bit offset. For example, 300 is
  // written as 0xAC 0x02.
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

void AppendName(Bytes& out, std::string_view name, const char* what) {
  // The name is terminated by 0x00, so an embedded 0x00 would end it early on reading.
  if (name.find('\0') != std::string_view::npos) throw WriterError(std::string(what) + " holds a 0x00 byte");
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0x00);
}

const char* KindName(InstructionKind kind) {
  switch (kind) {
    case InstructionKind::CopyForward:
      return "CopyForward";
    case InstructionKind::CopyBackward:
      return "CopyBackward";
    case InstructionKind::Insert:
      return "Insert";
  }
  // Reached only for a value outside the enum; the result is used only in error messages.
  return "?";
}

void EnsureUclReady() {
  // The function-local static runs ucl_init exactly once and caches its result, so a failed
  // initialisation throws on every later call without retrying.
  static const int result = ucl_init();
  if (result != UCL_E_OK) throw WriterError("ucl_init failed");
}

void PutU16(Bytes& out, std::size_t at, std::uint16_t value) {
  // Overwrites two bytes already in `out`, low byte first; the caller must ensure at + 1 is in
  // range.
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutU32(Bytes& out, std::size_t at, std::uint32_t value) {
  // Overwrites four bytes at `at` in little-endian order; `out` must already be at least at + 4
  // bytes long.
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

void AppendU32(Bytes& out, std::uint32_t value) {
  // Writes the low byte first, so 0x12345678 becomes 78 56 34 12.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void AppendVarUInt(Bytes& out, std::uint32_t value, unsigned first_bit) {
  // The command byte can hold at most 6 length bits, which is why first_bit is capped at 6.
  if (first_bit > 6) throw WriterError("VarUInt: first bit position above 6");
  if ((value & ((1u << first_bit) - 1)) != 0) throw WriterError("VarUInt: bits below the first bit position are set");
  // The loop always writes at least one byte, so a value of 0 gives the single byte 0x00. For
  // example, value 0x1C0 with first_bit 6 has rest 7 and gives the single byte 0x07.
  std::uint32_t rest = value >> first_bit;
  for (;;) {
    auto group = static_cast<std::uint8_t>(rest & 0x7F);
    rest >>= 7;
    if (rest == 0) {
      out.push_back(group);
      return;
    }
    out.push_back(group | 0x80);
  }
}

void AppendInstruction(Bytes& out, const Instruction& instruction, const InstructionKind* previous) {
  const InstructionKind kind = instruction.kind;
  if (instruction.length == 0) throw WriterError(std::string(KindName(kind)) + " of length 0");
  if (kind == InstructionKind::Insert && instruction.literal.size() != instruction.length) {
    throw WriterError("Insert whose length differs from its bytes");
  }
  // A CopyBackward reads before the cursor, and the cursor is still at 0 at the start of an entry.
  if (previous == nullptr && kind == InstructionKind::CopyBackward) {
    throw WriterError("CopyBackward as the first instruction of an entry");
  }
  if (previous != nullptr && *previous == InstructionKind::Insert && kind == InstructionKind::Insert) {
    throw WriterError("Insert after Insert");
  }
  // n is the length minus 1, so a length of 1 encodes as 0.
  const std::uint32_t n = instruction.length - 1;
  // After a copy, both copies use the five-bit form: bit 6 tells them apart.
  const bool five_bit = previous != nullptr && *previous != InstructionKind::Insert && kind != InstructionKind::Insert;
  const unsigned length_bits = five_bit ? 5 : 6;
  const std::uint32_t length_mask = (1u << length_bits) - 1;
  std::uint8_t command;
  if (five_bit) {
    command = kind == InstructionKind::CopyBackward ? 0x40 : 0x00;
  } else if (previous == nullptr || *previous != InstructionKind::Insert) {
    command = kind == InstructionKind::Insert ? 0x80 : 0x00;  // first, or after a copy: bit 7 = Insert
  } else {
    command = kind == InstructionKind::CopyBackward ? 0x80 : 0x00;  // after an Insert: bit 7 = CopyBackward
  }
  command |= static_cast<std::uint8_t>(n & length_mask);
  // Continuation is needed only when n does not fit the length bits. For example, a first Insert
  // of 100 bytes has n = 99, so the command is 0x80 | 0x40 | 35 = 0xE3, followed by the VarUInt of
  // 64 at bit 6 (the byte 0x01) and then the 100 literal bytes.
  const bool continued = n > length_mask;
  if (continued) command |= static_cast<std::uint8_t>(1u << length_bits);
  out.push_back(command);
  // Only the bits above the command's length bits are passed, so AppendVarUInt's zero-low-bits
  // rule always holds.
  if (continued) AppendVarUInt(out, n & ~length_mask, length_bits);
  if (kind == InstructionKind::Insert) {
    out.insert(out.end(), instruction.literal.begin(), instruction.literal.end());
  } else {
    AppendVarUInt(out, instruction.distance, 0);
  }
}

Bytes EncodeDelta(const std::vector<Instruction>& instructions) {
  Bytes out;
  const InstructionKind* previous = nullptr;
  for (const Instruction& instruction : instructions) {
    AppendInstruction(out, instruction, previous);
    // `previous` points into `instructions` itself, which stays unchanged for the whole loop.
    previous = &instruction.kind;
  }
  return out;
}

// The cursor rules: CopyForward starts at cursor + distance, CopyBackward starts at cursor - 1 -
// distance - length, and after a copy the cursor moves to its end. Inserts do not move the cursor.
// For example, with the cursor at 100, CopyBackward of length 10 and distance 0 copies 89..99. The
// bounds are checked in int64, so a negative start is caught before any bytes are copied.
Bytes RunDelta(ByteSpan old_version, const std::vector<Instruction>& instructions) {
  Bytes out;
  std::uint64_t cursor = 0;
  for (const Instruction& instruction : instructions) {
    if (instruction.kind == InstructionKind::Insert) {
      out.insert(out.end(), instruction.literal.begin(), instruction.literal.end());
      continue;
    }
    std::int64_t start = instruction.kind == InstructionKind::CopyForward
                             ? static_cast<std::int64_t>(cursor) + instruction.distance
                             : static_cast<std::int64_t>(cursor) - 1 - instruction.distance - instruction.length;
    std::int64_t end = start + instruction.length;
    if (start < 0 || end > static_cast<std::int64_t>(old_version.size())) {
      throw WriterError(std::string(KindName(instruction.kind)) + " outside the old version");
    }
    out.insert(out.end(), old_version.begin() + start, old_version.begin() + end);
    cursor = static_cast<std::uint64_t>(end);
  }
  return out;
}

void ApproxDeltaBuilder::Add(std::int64_t seek, std::uint64_t copy_length, bool exact, ByteSpan differences,
                             ByteSpan inserted) {
  // The accepted seeks are -2^32 through 2^32 - 1.
  if (seek > static_cast<std::int64_t>(UINT32_MAX) || seek < -static_cast<std::int64_t>(UINT32_MAX) - 1) {
    throw WriterError("a seek of 4 GiB or more");
  }
  CheckU32(copy_length, "a copy");
  CheckU32(inserted.size(), "an insert");
  // An exact copy carries no difference bytes, and any other copy carries exactly one per copied
  // byte.
  if (exact ? !differences.empty() : differences.size() != copy_length) {
    throw WriterError(exact ? "an exact copy with differences" : "a copy whose differences differ from its length");
  }
  // Zigzag coding maps 3 to 6, -1 to 1 and -4 to 7.
  const std::uint64_t zigzag = seek < 0 ? (static_cast<std::uint64_t>(-(seek + 1)) << 1) | 1
                                        : static_cast<std::uint64_t>(seek) << 1;
  AppendWideNumber(control_, zigzag);
  // The low bit of the second number marks an exact copy.
  AppendWideNumber(control_, copy_length << 1 | (exact ? 1 : 0));
  AppendVarUInt(control_, static_cast<std::uint32_t>(inserted.size()), 0);
  // Differences as items: the unchanged bytes before each changed one, then its difference.
  for (std::uint8_t difference : differences) {
    if (difference == 0) {
      // unchanged_ carries over between calls, so one skip can span the difference bytes of
      // several steps. Exact copies add nothing to it.
      ++unchanged_;
      continue;
    }
    AppendDifferenceItem(differences_, unchanged_, difference);
    unchanged_ = 0;
  }
  literals_.insert(literals_.end(), inserted.begin(), inserted.end());
}

Bytes ApproxDeltaBuilder::Finish() const {
  // Finish works on a copy, so it is const, may be called more than once, and further Add calls
  // remain possible afterwards.
  Bytes differences = differences_;
  if (unchanged_ > 0) {
    // The last unchanged bytes: an item whose own byte adds nothing.
    AppendDifferenceItem(differences, unchanged_ - 1, 0);
  }
  Bytes out;
  CheckU32(control_.size(), "the control section");
  CheckU32(differences.size(), "the differences");
  // Only the control and difference sizes are written; the literals run to the end of the stream.
  AppendVarUInt(out, static_cast<std::uint32_t>(control_.size()), 0);
  AppendVarUInt(out, static_cast<std::uint32_t>(differences.size()), 0);
  out.reserve(out.size() + control_.size() + differences.size() + literals_.size());
  out.insert(out.end(), control_.begin(), control_.end());
  out.insert(out.end(), differences.begin(), differences.end());
  out.insert(out.end(), literals_.begin(), literals_.end());
  return out;
}

namespace {
void AppendSections(Bytes& out, const ImageLayout& layout) {
  // Each section takes 16 bytes: four u32 fields in a fixed order.
  for (std::size_t i = 0; i < layout.section_count; ++i) {
    const ImageSection& section = layout.sections[i];
    AppendU32(out, section.virtual_address);
    AppendU32(out, section.virtual_size);
    AppendU32(out, section.raw_offset);
    AppendU32(out, section.raw_size);
  }
}
}  // namespace

Bytes EncodeNewLayout(const ImageLayout& layout) {
  if (layout.section_count > kMaxImageSections) throw WriterError("an image layout has more than 96 sections");
  Bytes out;
  if (layout.architecture == ImageArchitecture::X64) {
    // The 64-bit form writes the image base as two u32s, low half first. A zero predicted table
    // size means the table is absent, so its flag and its size field are left out.
    AppendU32(out, static_cast<std::uint32_t>(layout.image_base));
    AppendU32(out, static_cast<std::uint32_t>(layout.image_base >> 32));
    AppendU32(out, layout.headers_size);
    const bool relocations = layout.predicted_relocations_size != 0;
    const bool exceptions = layout.predicted_exceptions_size != 0;
    out.push_back(static_cast<std::uint8_t>((relocations ? kPredictedRelocationsTable : 0) |
                                            (exceptions ? kPredictedExceptionsTable : 0)));
    out.push_back(static_cast<std::uint8_t>(layout.section_count));
    AppendSections(out, layout);
    if (relocations) AppendU32(out, layout.predicted_relocations_size);
    if (exceptions) AppendU32(out, layout.predicted_exceptions_size);
    return out;
  }
  AppendU32(out, layout.image_base);
  AppendU32(out, layout.headers_size);
  const bool has_relocations = layout.predicted_relocations_size != 0;
  // In the 32-bit form the relocations flag is ORed into the section-count byte, so the two share
  // one byte.
  out.push_back(static_cast<std::uint8_t>(layout.section_count | (has_relocations ? kPredictedRelocationsFlag : 0)));
  AppendSections(out, layout);
  if (has_relocations) AppendU32(out, layout.predicted_relocations_size);
  return out;
}

Bytes EncodeEntry(const EntryFields& fields) {
  // EntryLength counts its own 4 bytes. For example, a WholeFile entry named "a" holding 3 bytes
  // is 4 + 1 + 2 + 3 = 10 bytes long.
  Bytes out(4, 0);  // EntryLength, filled in below
  out.push_back(static_cast<std::uint8_t>(fields.kind));
  AppendName(out, fields.name, "Name");
  if (HasOldName(fields.kind)) AppendName(out, fields.old_name, "OldName");
  if (fields.kind == EntryKind::Checked) {
    AppendU32(out, fields.new_size);
    // NewHash is 64 bits, written as two u32s, low half first.
    AppendU32(out, static_cast<std::uint32_t>(fields.new_hash));
    AppendU32(out, static_cast<std::uint32_t>(fields.new_hash >> 32));
  } else if (fields.kind != EntryKind::WholeFile) {
    AppendVarUInt(out, fields.old_size, 0);
    AppendU32(out, fields.old_checksum);
  }
  out.insert(out.end(), fields.data.begin(), fields.data.end());
  CheckU32(out.size(), "the entry");
  PutU32(out, 0, static_cast<std::uint32_t>(out.size()));
  return out;
}

Bytes CheckedEntry(std::string_view name, ByteSpan new_content, const std::vector<Bytes>& inner_entries) {
  CheckU32(new_content.size(), "the checked file");
  EntryFields fields;
  fields.kind = EntryKind::Checked;
  fields.name = name;
  fields.new_size = static_cast<std::uint32_t>(new_content.size());
  fields.new_hash = ContentHash(new_content);
  // The inner entries are concatenated unchanged into the Checked entry's EntryData.
  for (const Bytes& inner : inner_entries) fields.data.insert(fields.data.end(), inner.begin(), inner.end());
  return EncodeEntry(fields);
}

Bytes WholeFileEntry(std::string_view name, ByteSpan content) {
  EntryFields fields;
  fields.kind = EntryKind::WholeFile;
  fields.name = name;
  fields.data.assign(content.begin(), content.end());
  return EncodeEntry(fields);
}

Bytes DeltaFromOtherEntry(std::string_view name, std::string_view old_name, ByteSpan old_version,
                          ByteSpan delta_stream) {
  // Checked before the cast, so OldSize cannot be truncated.
  CheckU32(old_version.size(), "the old version");
  EntryFields fields;
  fields.kind = EntryKind::DeltaFromOther;
  fields.name = name;
  fields.old_name = old_name;
  fields.old_size = static_cast<std::uint32_t>(old_version.size());
  fields.old_checksum = OldVersionChecksum(old_version);
  fields.data.assign(delta_stream.begin(), delta_stream.end());
  return EncodeEntry(fields);
}

Bytes DeltaFromSameEntry(std::string_view name, ByteSpan old_version, ByteSpan delta_stream) {
  CheckU32(old_version.size(), "the old version");
  EntryFields fields;
  fields.kind = EntryKind::DeltaFromSame;
  fields.name = name;
  fields.old_size = static_cast<std::uint32_t>(old_version.size());
  fields.old_checksum = OldVersionChecksum(old_version);
  fields.data.assign(delta_stream.begin(), delta_stream.end());
  return EncodeEntry(fields);
}

ContentBuilder& ContentBuilder::Add(ByteSpan entry_bytes) {
  // Appends the bytes without any checks and returns *this so calls can be chained.
  content_.insert(content_.end(), entry_bytes.begin(), entry_bytes.end());
  return *this;
}

Bytes CompressBlock(ByteSpan slice, int level) {
  if (level < 1 || level > 10) throw WriterError("compression level outside 1..10");
  CheckU32(slice.size(), "a block");
  EnsureUclReady();
  // n + n/8 + 256 is UCL's worst-case output size for n input bytes; out_size goes in as the
  // buffer size and comes back as the size written.
  Bytes out(slice.size() + slice.size() / 8 + 256);
  ucl_uint out_size = static_cast<ucl_uint>(out.size());
  int result = ucl_nrv2e_99_compress(slice.data(), static_cast<ucl_uint>(slice.size()), out.data(), &out_size,
                                     nullptr, level, nullptr, nullptr);
  if (result != UCL_E_OK) throw WriterError("ucl_nrv2e_99_compress failed with " + std::to_string(result));
  out.resize(out_size);
  return out;
}

Bytes CompressBlocks(ByteSpan content, const CompressionOptions& options) {
  if (options.block_size == 0) throw WriterError("block size 0");
  // 65,536 + 8,192 + 256 gives the installer's 73,984-byte in-place buffer.
  const std::uint64_t capacity = static_cast<std::uint64_t>(kPackageBlockSize) + kPackageBlockSize / 8 + 256;
  if (options.block_size > capacity) throw WriterError("block size above the installer's block capacity");
  Bytes out;
  Bytes check;
  if (options.verify) check.resize(capacity);
  for (std::size_t at = 0; at < content.size(); at += options.block_size) {
    // The last slice may be shorter: 150,000 bytes in 65,536-byte blocks gives 65,536, 65,536 and
    // 18,928. Empty content gives no blocks.
    ByteSpan slice = content.subspan(at, std::min<std::size_t>(options.block_size, content.size() - at));
    Bytes block = CompressBlock(slice, options.level);
    if (block.size() > capacity) throw WriterError("a compressed block exceeds the installer's block capacity");
    if (options.verify) {
      // In place, as the installer decompresses: the block at the buffer's tail, the output from its head.
      std::uint8_t* tail = check.data() + (capacity - block.size());
      std::memcpy(tail, block.data(), block.size());
      ucl_uint produced = static_cast<ucl_uint>(capacity);
      int result = ucl_nrv2e_decompress_safe_8(tail, static_cast<ucl_uint>(block.size()), check.data(), &produced,
                                               nullptr);
      if (result != UCL_E_OK || produced != slice.size() ||
          std::memcmp(check.data(), slice.data(), slice.size()) != 0) {
        throw WriterError("a compressed block does not decompress in place to its slice");
      }
    }
    // Each block is framed by its compressed length as a u32.
    AppendU32(out, static_cast<std::uint32_t>(block.size()));
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

Bytes StoredPackage(ByteSpan content) {
  Bytes out;
  out.reserve(content.size() + 1);
  // Stored content is copied verbatim, with no size limit applied here.
  out.push_back(kMethodStored);
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes CompressedPackage(ByteSpan content, const CompressionOptions& options) {
  CheckU32(content.size(), "the package content");
  Bytes out;
  out.push_back(kMethodUcl);
  AppendU32(out, static_cast<std::uint32_t>(content.size()));
  Bytes blocks = CompressBlocks(content, options);
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

Bytes AppendPackage(ByteSpan image, ByteSpan package) {
  // The package must start exactly where the image's sections end, and the total must not pass
  // kMaxPackageEnd.
  std::optional<std::uint32_t> offset = ComputePackageOffset(image);
  if (!offset) throw WriterError("the installer image has no readable PE section table");
  if (*offset != image.size()) {
    throw WriterError("the installer image is " + std::to_string(image.size()) +
                      " bytes but its sections end at " + std::to_string(*offset) +
                      " (strip it, and append to an image that carries no package yet)");
  }
  if (image.size() + package.size() > kMaxPackageEnd) {
    throw WriterError("the installer would be " + std::to_string(image.size() + package.size()) +
                      " bytes, more than the " + std::to_string(kMaxPackageEnd) +
                      " it can read of its own file (ship a smaller package)");
  }
  Bytes out;
  out.reserve(image.size() + package.size());
  out.insert(out.end(), image.begin(), image.end());
  out.insert(out.end(), package.begin(), package.end());
  return out;
}

Bytes MinimalPeImage(const std::vector<PeSection>& sections, std::uint32_t file_alignment) {
  if (sections.size() > 0xFFFF) throw WriterError("too many sections");
  if (file_alignment == 0) throw WriterError("file alignment 0");
  constexpr std::size_t kPeOffset = 0x80;
  constexpr std::size_t kCoff = kPeOffset + 4;
  constexpr std::size_t kOptional = kCoff + 20;
  // The section table starts at 0x80 + 4 + 20 + 224 = 376, with 40 bytes per section.
  constexpr std::size_t kTable = kOptional + 224;
  Bytes out(kTable + 40 * sections.size(), 0);
  out[0] = 'M';
  out[1] = 'Z';
  PutU32(out, 0x3C, kPeOffset);
  std::memcpy(out.data() + kPeOffset, "PE\0\0", 4);
  PutU16(out, kCoff, 0x014C);  // i386
  PutU16(out, kCoff + 2, static_cast<std::uint16_t>(sections.size()));
  PutU16(out, kCoff + 16, 224);     // SizeOfOptionalHeader
  PutU16(out, kCoff + 18, 0x0102);  // executable, 32-bit
  PutU16(out, kOptional, 0x010B);   // PE32
  PutU32(out, kOptional + 32, 0x1000);  // SectionAlignment
  PutU32(out, kOptional + 36, file_alignment);
  // Headers are rounded up to file_alignment: two sections end at 456, which becomes 512 at 0x200.
  std::uint64_t headers = (out.size() + file_alignment - 1) / file_alignment * file_alignment;
  PutU32(out, kOptional + 60, static_cast<std::uint32_t>(headers));  // SizeOfHeaders
  PutU16(out, kOptional + 68, 2);  // subsystem: Windows GUI
  std::uint64_t next = headers;
  std::uint64_t file_end = headers;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const PeSection& section = sections[i];
    if (section.name.size() > 8) throw WriterError("section name longer than 8 characters");
    std::size_t header = kTable + 40 * i;
    // The buffer is already zeroed, so names shorter than 8 bytes are padded with zeros and an
    // 8-byte name fills the field with no terminator.
    std::memcpy(out.data() + header, section.name.data(), section.name.size());
    // A zero pointer places the section at the aligned end of the previous one. Virtual addresses
    // are 0x1000 times the section's position, counting from 1.
    std::uint64_t pointer = section.pointer_to_raw_data != 0 ? section.pointer_to_raw_data : next;
    std::uint64_t end = pointer + section.size_of_raw_data;
    if (end > UINT32_MAX) throw WriterError("section ends beyond 4 GiB");
    PutU32(out, header + 8, section.size_of_raw_data);                      // VirtualSize
    PutU32(out, header + 12, static_cast<std::uint32_t>(0x1000 * (i + 1)));  // VirtualAddress
    PutU32(out, header + 16, section.size_of_raw_data);
    PutU32(out, header + 20, static_cast<std::uint32_t>(pointer));
    next = (end + file_alignment - 1) / file_alignment * file_alignment;
    file_end = std::max(file_end, end);
  }
  // file_end starts at headers, so the resize never shrinks the headers, and unwritten raw data
  // stays as zero bytes.
  out.resize(static_cast<std::size_t>(file_end), 0);
  return out;
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream file(host::PathOf(path), std::ios::binary);
  if (!file) throw WriterError("cannot open " + path);
  Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Only bad() is checked, because reaching end of file sets other stream flags.
  if (file.bad()) throw WriterError("cannot read " + path);
  return bytes;
}

void WriteFileBytes(const std::string& path, ByteSpan bytes) {
  std::ofstream file(host::PathOf(path), std::ios::binary | std::ios::trunc);
  if (!file) throw WriterError("cannot create " + path);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The close flushes the data, so a write failure is detected only by the check after it.
  file.close();
  if (!file) throw WriterError("cannot write " + path);
}

}  // namespace ztrx::writer

#include "package/pe_references.h"

#include <algorithm>

namespace ztrx {
namespace {

constexpr std::uint16_t kMachineI386 = 0x14C;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint32_t kSectionCode = 0x20;
constexpr std::uint32_t kSectionExecute = 0x20000000;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kRelocationDirectory = 5;
constexpr unsigned kRelocationHighLow = 3;

std::uint16_t Load16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

void Store32(std::uint8_t* bytes, std::uint32_t value) {
  bytes[0] = static_cast<std::uint8_t>(value);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
  bytes[2] = static_cast<std::uint8_t>(value >> 16);
  bytes[3] = static_cast<std::uint8_t>(value >> 24);
}

// The bytes of a section the loader maps from the file: its raw data, no
// further than its virtual size (when given) nor the file's end.
std::uint64_t MappedRawSize(const ImageSection& section) {
  return section.virtual_size != 0 ? std::min(section.raw_size, section.virtual_size) : section.raw_size;
}

bool FindRelocations(ByteSpan image, const ImageLayout& layout, FallibleArray<ImageReference>& out) {
  if (layout.relocations_rva == 0 || layout.relocations_size == 0) return true;
  std::optional<std::uint32_t> start = layout.OffsetOfRva(layout.relocations_rva);
  if (!start) return true;
  const std::uint64_t end = std::min<std::uint64_t>(image.size(), std::uint64_t{*start} + layout.relocations_size);
  const std::uint8_t* const bytes = image.data();
  std::uint64_t block = *start;
  while (block + 8 <= end) {
    const std::uint32_t page = LoadLittleEndian32(bytes + block);
    const std::uint32_t block_size = LoadLittleEndian32(bytes + block + 4);
    if (block_size < 8 || block_size > end - block) break;
    for (std::uint64_t entry = block + 8; entry + 2 <= block + block_size; entry += 2) {
      const std::uint16_t value = Load16(bytes + entry);
      if ((value >> 12) != kRelocationHighLow) continue;
      const std::uint64_t rva = std::uint64_t{page} + (value & 0xFFFu);
      if (rva + 4 > 0xFFFFFFFFu) continue;
      std::optional<std::uint32_t> field = layout.OffsetOfRva(static_cast<std::uint32_t>(rva));
      std::optional<std::uint32_t> last = layout.OffsetOfRva(static_cast<std::uint32_t>(rva + 3));
      if (!field || !last || *last != *field + 3 || std::uint64_t{*field} + 4 > image.size()) continue;
      const std::uint32_t target = LoadLittleEndian32(bytes + *field) - layout.image_base;
      if (!out.Push({*field, target, ReferenceKind::Absolute})) return false;
    }
    block += block_size;
  }
  std::sort(out.begin(), out.end(),
            [](const ImageReference& a, const ImageReference& b) { return a.offset < b.offset; });
  // Overlapping fields: the first one stays.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (kept > 0 && out[i].offset < std::uint64_t{out[kept - 1].offset} + 4) continue;
    out[kept++] = out[i];
  }
  out.Shrink(kept);
  return true;
}

// Whether `rva` lies inside an executable section's memory.
bool InExecutable(const ImageLayout& layout, std::uint32_t rva) {
  for (std::size_t i = 0; i < layout.section_count; ++i) {
    const ImageSection& section = layout.sections[i];
    if (section.executable && rva >= section.virtual_address &&
        rva - section.virtual_address < std::max(section.virtual_size, section.raw_size)) {
      return true;
    }
  }
  return false;
}

bool FindBranches(ByteSpan image, const ImageLayout& layout, const FallibleArray<ImageReference>& relocations,
                  FallibleArray<ImageReference>& out) {
  // Executable sections in file order, so that the references come out by offset.
  std::size_t order[kMaxImageSections];
  std::size_t count = 0;
  for (std::size_t i = 0; i < layout.section_count; ++i) {
    if (layout.sections[i].executable) order[count++] = i;
  }
  std::sort(order, order + count, [&](std::size_t a, std::size_t b) {
    return layout.sections[a].raw_offset < layout.sections[b].raw_offset ||
           (layout.sections[a].raw_offset == layout.sections[b].raw_offset && a < b);
  });
  const std::uint8_t* const bytes = image.data();
  std::uint64_t scanned_to = 0;  // sections overlapping in the file are scanned once
  std::size_t relocation = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const ImageSection& section = layout.sections[order[k]];
    const std::uint64_t begin = std::max<std::uint64_t>(section.raw_offset, scanned_to);
    const std::uint64_t end = std::min<std::uint64_t>(image.size(), std::uint64_t{section.raw_offset} + MappedRawSize(section));
    if (begin >= end) continue;
    scanned_to = end;
    const std::uint32_t rva_minus_offset = section.virtual_address - section.raw_offset;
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
      const std::uint32_t next_rva = static_cast<std::uint32_t>(operand + 4) + rva_minus_offset;
      const std::uint32_t target = next_rva + LoadLittleEndian32(bytes + operand);
      if (!InExecutable(layout, target)) {
        ++at;
        continue;
      }
      if (!out.Push({static_cast<std::uint32_t>(operand), target, ReferenceKind::Relative})) return false;
      at = operand + 4;
    }
  }
  return true;
}

}  // namespace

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

std::optional<std::uint32_t> ImageLayout::OffsetOfRva(std::uint32_t rva) const {
  for (std::size_t i = 0; i < section_count; ++i) {
    const ImageSection& section = sections[i];
    if (rva >= section.virtual_address && rva - section.virtual_address < MappedRawSize(section)) {
      const std::uint64_t offset = std::uint64_t{section.raw_offset} + (rva - section.virtual_address);
      if (offset > 0xFFFFFFFFu) return std::nullopt;
      return static_cast<std::uint32_t>(offset);
    }
  }
  if (rva < headers_size) return rva;
  return std::nullopt;
}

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

std::optional<ImageLayout> ParseImageLayout(ByteSpan image) {
  const std::uint8_t* const bytes = image.data();
  const std::uint64_t size = image.size();
  if (size < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return std::nullopt;
  const std::uint64_t pe = LoadLittleEndian32(bytes + 0x3C);
  if (pe + 24 > size || LoadLittleEndian32(bytes + pe) != 0x00004550u) return std::nullopt;
  if (Load16(bytes + pe + 4) != kMachineI386) return std::nullopt;
  const std::size_t section_count = Load16(bytes + pe + 6);
  const std::uint64_t optional_size = Load16(bytes + pe + 20);
  const std::uint64_t optional = pe + 24;
  if (optional_size < 96 || optional + optional_size > size) return std::nullopt;
  if (Load16(bytes + optional) != kMagicPe32) return std::nullopt;
  if (section_count > kMaxImageSections) return std::nullopt;
  const std::uint64_t table = optional + optional_size;
  if (table + section_count * kSectionHeaderSize > size) return std::nullopt;

  std::optional<ImageLayout> layout(std::in_place);
  layout->image_base = LoadLittleEndian32(bytes + optional + 28);
  layout->headers_size = LoadLittleEndian32(bytes + optional + 60);
  const std::uint32_t directories = LoadLittleEndian32(bytes + optional + 92);
  const std::uint64_t relocation_entry = optional + 96 + kRelocationDirectory * 8;
  if (directories > kRelocationDirectory && relocation_entry + 8 <= optional + optional_size) {
    layout->relocations_rva = LoadLittleEndian32(bytes + relocation_entry);
    layout->relocations_size = LoadLittleEndian32(bytes + relocation_entry + 4);
  }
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

bool FindReferences(ByteSpan image, const ImageLayout& layout, FallibleArray<ImageReference>& references) {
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

bool ReferencePredictor::Build(ByteSpan old_image, const ImageLayout& new_layout, const CopyPlacement* copies,
                               std::size_t copy_count, const ReferenceRules& rules) {
  new_layout_ = new_layout;
  section_fallback_ = rules.section_fallback;
  nearest_piece_ = rules.nearest_piece;
  std::optional<ImageLayout> old_layout = ParseImageLayout(old_image);
  have_old_ = old_layout.has_value();
  if (!have_old_) return true;
  old_layout_ = *old_layout;
  if (!FindReferences(old_image, old_layout_, references_)) return false;
  if (!rules.absolute || !rules.relative) {
    std::size_t kept = 0;
    for (const ImageReference& reference : references_) {
      if (reference.kind == ReferenceKind::Absolute ? rules.absolute : rules.relative) references_[kept++] = reference;
    }
    references_.Shrink(kept);
  }

  // Copies that continue one another are one equivalence.
  FallibleArray<Piece> joined;
  if (!joined.Reserve(copy_count)) return false;
  for (std::size_t i = 0; i < copy_count; ++i) {
    const CopyPlacement& copy = copies[i];
    if (copy.length == 0 || copy.old_start + copy.length > std::min<std::uint64_t>(old_image.size(), 0xFFFFFFFFu) || copy.new_start + copy.length > 0xFFFFFFFFu) {
      continue;
    }
    const auto old_begin = static_cast<std::uint32_t>(copy.old_start);
    const auto old_end = static_cast<std::uint32_t>(copy.old_start + copy.length);
    const auto new_begin = static_cast<std::uint32_t>(copy.new_start);
    if (joined.size() > 0) {
      Piece& last = joined[joined.size() - 1];
      if (last.old_end == old_begin && last.new_begin + (last.old_end - last.old_begin) == new_begin) {
        last.old_end = old_end;
        continue;
      }
    }
    static_cast<void>(joined.Push({old_begin, old_end, new_begin}));  // room reserved
  }
  std::sort(joined.begin(), joined.end(), [](const Piece& a, const Piece& b) {
    if (a.old_begin != b.old_begin) return a.old_begin < b.old_begin;
    if (a.old_end != b.old_end) return a.old_end > b.old_end;
    return a.new_begin < b.new_begin;
  });
  if (!pieces_.Reserve(joined.size())) return false;
  std::uint32_t covered = 0;
  for (const Piece& piece : joined) {
    const std::uint32_t begin = std::max(piece.old_begin, covered);
    if (piece.old_end <= begin) continue;
    static_cast<void>(pieces_.Push({begin, piece.old_end, piece.new_begin + (begin - piece.old_begin)}));
    covered = piece.old_end;
  }
  return true;
}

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
      // Outside the new sections the target has no place: the field keeps its old bytes.
      return new_offset < 0 ? std::nullopt : new_layout_.RvaOfOffset(static_cast<std::uint64_t>(new_offset));
    }
  }
  // Uninitialised data, or no copy to go by: the section moved as a whole.
  std::optional<std::size_t> section = old_layout_.SectionOfRva(old_target);
  if (section_fallback_ && section && *section < new_layout_.section_count) {
    return old_target - old_layout_.sections[*section].virtual_address + new_layout_.sections[*section].virtual_address;
  }
  return std::nullopt;
}

void ReferencePredictor::Predict(std::uint64_t new_start, std::uint64_t old_start, std::uint64_t length,
                                 std::uint8_t* out) const {
  if (!have_old_ || length < 4) return;
  const ImageReference* reference =
      std::lower_bound(references_.begin(), references_.end(), old_start,
                       [](const ImageReference& r, std::uint64_t offset) { return r.offset < offset; });
  const std::uint64_t old_end = old_start + length;
  for (; reference != references_.end() && std::uint64_t{reference->offset} + 4 <= old_end; ++reference) {
    std::optional<std::uint32_t> target = NewTarget(reference->target);
    if (!target) continue;
    const std::uint64_t at = reference->offset - old_start;
    std::uint32_t value = 0;
    if (reference->kind == ReferenceKind::Absolute) {
      value = new_layout_.image_base + *target;
    } else {
      std::optional<std::uint32_t> field = new_layout_.RvaOfOffset(new_start + at);
      if (!field) continue;
      value = *target - (*field + 4);
    }
    Store32(out + at, value);
  }
}

bool ReferencePredictor::PredictRelocations(std::uint32_t size, ByteBuffer& out) const {
  if (!out.Resize(size)) return false;
  std::fill(out.data(), out.data() + out.size(), std::uint8_t{0});
  if (!have_old_) return true;
  FallibleArray<std::uint32_t> fields;
  const Piece* piece = pieces_.begin();
  for (const ImageReference& reference : references_) {
    if (reference.kind != ReferenceKind::Absolute) continue;
    while (piece != pieces_.end() && piece->old_end <= reference.offset) ++piece;
    if (piece == pieces_.end()) break;
    if (reference.offset < piece->old_begin || std::uint64_t{reference.offset} + 4 > piece->old_end) continue;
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
    const std::size_t padded = entries + (entries & 1);
    put(page, 4);
    put(static_cast<std::uint32_t>(8 + 2 * padded), 4);
    for (std::size_t k = i; k < end; ++k) {
      if (k == i || fields[k] != fields[k - 1]) put(kRelocationHighLow << 12 | (fields[k] & 0xFFFu), 2);
    }
    if (entries & 1) put(0, 2);
    i = end;
  }
  return true;
}

}  // namespace ztrx

#include "package/package_format.h"

#include <algorithm>
#include <cstring>

#include "package/content_hash.h"
#include "package/decompressing_stream.h"
#include "package/lzma_content.h"

namespace ztrx {
namespace {

// Streams are read in chunks of this size when their length is not known in advance.
constexpr std::uint32_t kStoredChunk = 0x10000;

// Method 0: every remaining byte of the stream. Reads straight into the content
// buffer, sized from the stream's remaining length when the stream can tell it.
LoadOutcome ReadRemaining(Stream& stream, ByteBuffer& content) {
  const std::int64_t position = stream.Position();
  const std::uint64_t size = stream.GetSize();
  if (position >= 0 && size > static_cast<std::uint64_t>(position)) {
    // One extra byte lets the loop see the end without growing the buffer.
    const std::uint64_t hint = size - static_cast<std::uint64_t>(position) + 1;
    if (hint > SIZE_MAX || !content.Reserve(static_cast<std::size_t>(hint))) return LoadOutcome::OutOfMemory;
  }
  for (;;) {
    if (content.capacity() - content.size() < 1) {
      std::size_t grown = content.capacity() < kStoredChunk ? kStoredChunk : content.capacity() * 2;
      // A doubling that overflows is beyond memory too.
      if (grown <= content.capacity() || !content.Reserve(grown)) return LoadOutcome::OutOfMemory;
    }
    std::size_t room = content.capacity() - content.size();
    std::int32_t want = room > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<std::int32_t>(room);
    std::int32_t got = stream.Read(content.data() + content.size(), want);
    if (got < 0) return LoadOutcome::Failed;
    if (got == 0) return LoadOutcome::Loaded;
    content.Resize(content.size() + static_cast<std::size_t>(got));  // within capacity: cannot fail
  }
}

// Signing appends a certificate table after the package and aligns it to 8
// bytes with up to 7 zero bytes, which a stored content would take in as one
// more entry. Fewer than 8 zero bytes after the last whole entry can never be
// an entry (EntryLength 0 is refused), so they are dropped as that padding.
void DropAlignmentPadding(ByteBuffer& content) {
  ContentReader reader(content.span());
  std::size_t position = 0;
  for (std::optional<std::uint32_t> length; (length = reader.ReadU32()).has_value();) {
    if (*length < 5 || *length > content.size() - position) break;  // not a whole entry: the run judges it
    position += *length;
    reader.Seek(position);
  }
  ByteSpan rest = content.span().subspan(position);
  if (rest.size() >= 8 || std::any_of(rest.begin(), rest.end(), [](std::uint8_t byte) { return byte != 0; })) return;
  content.Resize(position);  // shrinking: cannot fail
}

// Scans for the terminator of a string that starts at `from` and must end
// before `end`; returns its offset, or `end` when there is none.
std::size_t FindTerminator(ByteSpan content, std::size_t from, std::size_t end) {
  const void* hit = std::memchr(content.data() + from, 0, end - from);
  return hit == nullptr ? end : static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - content.data());
}

bool ReadString(ContentReader& entry, std::string& out) {
  std::size_t from = entry.position();
  std::size_t end = entry.size();
  std::size_t zero = FindTerminator(entry.content(), from, end);
  if (zero == end) return false;  // no terminator inside the entry
  out.assign(reinterpret_cast<const char*>(entry.content().data() + from), zero - from);
  entry.Seek(zero + 1);
  return true;
}

bool EqualsIgnoringAsciiCase(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// True when one component of a path is a name that Windows maps to a device:
// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in any letter case, also followed by
// an extension (nul.txt) or by spaces before it (nul .txt), which Windows drops.
bool IsReservedDeviceName(std::string_view component) {
  std::size_t dot = component.find('.');
  std::string_view stem = component.substr(0, dot);
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  if (stem.size() == 3) {
    return EqualsIgnoringAsciiCase(stem, "CON") || EqualsIgnoringAsciiCase(stem, "PRN") ||
           EqualsIgnoringAsciiCase(stem, "AUX") || EqualsIgnoringAsciiCase(stem, "NUL");
  }
  if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9') {
    std::string_view prefix = stem.substr(0, 3);
    return EqualsIgnoringAsciiCase(prefix, "COM") || EqualsIgnoringAsciiCase(prefix, "LPT");
  }
  return false;
}

}  // namespace

LoadedPackage LoadPackageContent(Stream& package_file) {
  LoadedPackage package;
  std::uint8_t method = 0;
  std::int32_t got = package_file.Read(&method, 1);
  if (got < 0) return package;  // Failed: the stream reported a failure
  if (got == 0) {
    // No byte at the package offset: method 0 and an empty content.
    package.outcome = LoadOutcome::Loaded;
    return package;
  }
  package.method = method;
  if (method == kMethodStored) {
    package.outcome = ReadRemaining(package_file, package.content);
    if (package.outcome != LoadOutcome::Loaded) package.content.Release();
    DropAlignmentPadding(package.content);
    return package;
  }
  if (method != kMethodUcl && method != kMethodLzma) {
    package.outcome = LoadOutcome::UnknownMethod;
    return package;
  }

  std::uint8_t size_bytes[4];
  if (ReadFully(package_file, size_bytes, 4) != 4) return package;  // Failed: UnpackedSize cut short
  package.unpacked_size = LoadLittleEndian32(size_bytes);
  if (package.unpacked_size > kMaxContentSize) return package;
  if (method == kMethodLzma) {
    package.outcome = LoadLzmaContent(package_file, package.unpacked_size, package.content);
    return package;
  }

  Stream decompressing = CreateDecompressingStream(kPackageBlockSize, package_file);
  if (!decompressing.is_open()) return package;
  // The content grows as the blocks deliver it, never past UnpackedSize: a
  // size far above what the blocks hold costs no memory, and loads alike
  // wherever it runs. The room doubles, so that the bytes move few times.
  const std::size_t unpacked = package.unpacked_size;
  std::size_t delivered = 0;
  LoadOutcome outcome = LoadOutcome::Loaded;
  while (delivered < unpacked) {
    const std::size_t want = std::min<std::size_t>(unpacked - delivered, kPackageBlockSize);
    if (delivered + want > package.content.capacity()) {
      const std::size_t room = std::min(unpacked, std::max(delivered + want, package.content.capacity() * 2));
      if (!package.content.Reserve(room) && !package.content.Reserve(delivered + want)) {
        outcome = LoadOutcome::OutOfMemory;
        break;
      }
    }
    package.content.Resize(delivered + want);  // within the room: cannot fail
    const std::int32_t read = decompressing.Read(package.content.data() + delivered, static_cast<std::int32_t>(want));
    if (read < 0) outcome = LoadOutcome::Failed;
    if (read <= 0) break;
    delivered += static_cast<std::size_t>(read);
  }
  decompressing.Close();
  package.outcome = outcome;
  if (outcome != LoadOutcome::Loaded) {
    package.content.Release();
    return package;
  }
  package.content.Resize(delivered);  // a payload that ends early gives less
  package.content.ShrinkToFit();
  return package;
}

namespace {

// How reading a header from the bytes at hand ended: as HeaderOutcome, or Cut
// when a field runs past the bytes at hand but not past the entry's end.
enum class FieldsOutcome { Ok, UnknownKind, Malformed, Cut };

bool IsKnownKind(std::uint8_t kind) {
  switch (static_cast<EntryKind>(kind)) {
    case EntryKind::WholeFile:
    case EntryKind::DeltaFromOther:
    case EntryKind::DeltaFromSame:
    case EntryKind::ApproxFromSame:
    case EntryKind::ApproxFromOther:
    case EntryKind::RefFromSame:
    case EntryKind::RefFromOther:
    case EntryKind::Ref64FromSame:
    case EntryKind::Ref64FromOther:
    case EntryKind::Checked:
      return true;
  }
  return false;
}

// Reads the header of the entry at `start` (at most `content_end`) of a
// content that ends at `content_end`, from `bytes`: the content up to its end
// or, when only the head of an entry is at hand, fewer of its bytes (at least
// up to `start`). The entry's bounds are checked against `content_end`, its
// fields against its own end.
FieldsOutcome ReadHeaderFrom(ByteSpan bytes, std::size_t start, std::size_t content_end, EntryHeader& header) {
  header.start = start;
  header.length = 0;
  header.name.clear();
  header.old_name.clear();
  header.old_size = 0;
  header.old_checksum = 0;
  header.new_size = 0;
  header.new_hash = 0;
  header.data_start = start;

  if (content_end - start < 4) return FieldsOutcome::Malformed;  // fewer than four bytes left
  if (bytes.size() < start || bytes.size() - start < 4) return FieldsOutcome::Cut;
  const std::uint32_t length = LoadLittleEndian32(bytes.data() + start);
  header.length = length;
  if (length > content_end - start) return FieldsOutcome::Malformed;  // runs past the content's end
  if (length < 5) return FieldsOutcome::Malformed;  // no room for EntryKind: would never move the run on

  // Everything else is read from the entry's own bytes only.
  const bool whole = bytes.size() - start >= length;
  const FieldsOutcome short_of_bytes = whole ? FieldsOutcome::Malformed : FieldsOutcome::Cut;
  ContentReader entry(bytes.first(whole ? start + length : bytes.size()));
  entry.Seek(start + 4);
  std::optional<std::uint8_t> kind = entry.ReadU8();
  if (!kind) return short_of_bytes;
  if (!IsKnownKind(*kind)) return FieldsOutcome::UnknownKind;
  header.kind = static_cast<EntryKind>(*kind);
  if (!ReadString(entry, header.name)) return short_of_bytes;
  if (HasOldName(header.kind) && !ReadString(entry, header.old_name)) return short_of_bytes;
  if (header.kind == EntryKind::Checked) {
    std::optional<std::uint32_t> new_size = entry.ReadU32();
    std::optional<std::uint32_t> hash_low = entry.ReadU32();
    std::optional<std::uint32_t> hash_high = entry.ReadU32();
    if (!new_size || !hash_low || !hash_high) return short_of_bytes;
    header.new_size = *new_size;
    header.new_hash = static_cast<std::uint64_t>(*hash_high) << 32 | *hash_low;
  } else if (header.is_delta()) {
    // A VarUInt holds at most five bytes: one that breaks its rules with five at hand is malformed.
    const bool varuint_at_hand = whole || entry.remaining() >= 5;
    std::optional<std::uint32_t> old_size = entry.ReadVarUInt(0);
    if (!old_size) return varuint_at_hand ? FieldsOutcome::Malformed : FieldsOutcome::Cut;
    std::optional<std::uint32_t> checksum = entry.ReadU32();
    if (!checksum) return short_of_bytes;
    header.old_size = *old_size;
    header.old_checksum = *checksum;
  }
  header.data_start = entry.position();
  return FieldsOutcome::Ok;
}

HeadOutcome ToHeadOutcome(FieldsOutcome outcome) {
  switch (outcome) {
    case FieldsOutcome::Ok:
      return HeadOutcome::Ok;
    case FieldsOutcome::UnknownKind:
      return HeadOutcome::UnknownKind;
    case FieldsOutcome::Malformed:
      return HeadOutcome::Malformed;
    case FieldsOutcome::Cut:
      break;
  }
  return HeadOutcome::NeedsMore;
}

// With the whole content at hand nothing is cut: a field short of bytes is malformed.
HeaderOutcome ToHeaderOutcome(FieldsOutcome outcome) {
  const HeadOutcome head = ToHeadOutcome(outcome);
  return head == HeadOutcome::Ok            ? HeaderOutcome::Ok
         : head == HeadOutcome::UnknownKind ? HeaderOutcome::UnknownKind
                                            : HeaderOutcome::Malformed;
}

// An inner entry read as a content that ends where `outer` ends, so that it
// lies inside it: the rules that ReadInnerEntryHeader adds.
FieldsOutcome ReadInnerHeaderFrom(ByteSpan bytes, std::size_t start, const EntryHeader& outer, EntryHeader& inner) {
  if (start > outer.end()) return FieldsOutcome::Malformed;
  FieldsOutcome outcome = ReadHeaderFrom(bytes.first(std::min(bytes.size(), outer.end())), start, outer.end(), inner);
  if (outcome != FieldsOutcome::Ok) return outcome;
  if (inner.kind == EntryKind::Checked || inner.name != outer.name) return FieldsOutcome::Malformed;
  return FieldsOutcome::Ok;
}

}  // namespace

HeaderOutcome ReadEntryHeader(ContentReader& reader, EntryHeader& header) {
  // The bytes reach the content's end: nothing is cut.
  FieldsOutcome outcome = ReadHeaderFrom(reader.content(), reader.position(), reader.size(), header);
  if (outcome == FieldsOutcome::Ok) reader.Seek(header.data_start);
  return ToHeaderOutcome(outcome);
}

HeaderOutcome ReadInnerEntryHeader(ContentReader& reader, const EntryHeader& outer, EntryHeader& inner) {
  if (outer.end() > reader.size()) return HeaderOutcome::Malformed;
  FieldsOutcome outcome = ReadInnerHeaderFrom(reader.content(), reader.position(), outer, inner);
  if (outcome == FieldsOutcome::Ok) reader.Seek(inner.data_start);
  return ToHeaderOutcome(outcome);
}

HeadOutcome ReadEntryHead(ByteSpan head, std::uint32_t entry_length, EntryHeader& header) {
  return ToHeadOutcome(ReadHeaderFrom(head.first(std::min<std::size_t>(head.size(), entry_length)), 0, entry_length, header));
}

HeadOutcome ReadSoleInnerEntryHead(ByteSpan head, const EntryHeader& outer, EntryHeader& inner) {
  FieldsOutcome outcome = ReadInnerHeaderFrom(head, outer.data_start, outer, inner);
  if (outcome == FieldsOutcome::Ok && inner.end() != outer.end()) return HeadOutcome::Malformed;
  return ToHeadOutcome(outcome);
}

HeaderOutcome ReadSoleInnerEntry(ContentReader& reader, const EntryHeader& outer, EntryHeader& inner) {
  if (!reader.Seek(outer.data_start)) return HeaderOutcome::Malformed;
  HeaderOutcome outcome = ReadInnerEntryHeader(reader, outer, inner);
  if (outcome == HeaderOutcome::Ok && inner.end() != outer.end()) return HeaderOutcome::Malformed;
  return outcome;
}

HeaderOutcome CountInnerEntries(ContentReader& reader, const EntryHeader& outer, std::size_t& count) {
  count = 0;
  if (!reader.Seek(outer.data_start)) return HeaderOutcome::Malformed;
  do {
    EntryHeader inner;
    HeaderOutcome outcome = ReadInnerEntryHeader(reader, outer, inner);
    if (outcome != HeaderOutcome::Ok) return outcome;
    ++count;
    reader.Seek(inner.end());  // inside the outer entry, so inside the content
  } while (reader.position() < outer.end());
  return HeaderOutcome::Ok;
}

bool MatchesCheck(const EntryHeader& checked, ByteSpan bytes) {
  return bytes.size() == checked.new_size && ContentHash(bytes) == checked.new_hash;
}

bool CheckEntryPath(std::string_view name) {
  if (name.find("..") != std::string_view::npos || name.find(':') != std::string_view::npos ||
      name.find("\\\\") != std::string_view::npos || name.find('/') != std::string_view::npos) {
    return false;
  }
  std::size_t from = 0;
  for (;;) {
    std::size_t separator = name.find('\\', from);
    std::string_view component = name.substr(from, separator == std::string_view::npos ? separator : separator - from);
    if (IsReservedDeviceName(component)) return false;
    if (separator == std::string_view::npos) return true;
    from = separator + 1;
  }
}

std::uint32_t OldVersionChecksum(ByteSpan old_version) { return ContinueOldVersionChecksum(0, old_version); }

std::uint32_t ContinueOldVersionChecksum(std::uint32_t value, ByteSpan piece) {
  for (std::size_t at = 0; at < piece.size(); at += 4) {
    std::uint32_t group = 0;
    const std::size_t count = piece.size() - at < 4 ? piece.size() - at : 4;
    for (std::size_t i = 0; i < count; ++i) group |= static_cast<std::uint32_t>(piece[at + i]) << (8 * i);
    value = ((value << 1) | (value >> 31)) ^ group;
  }
  return value;
}

bool OldVersionChecksumsAgree(std::uint32_t a, std::uint32_t b, std::uint64_t size) {
  const unsigned tail = static_cast<unsigned>(size % 4);
  const std::uint32_t fixed_bits = tail == 0 ? 0xFFFFFFFFu : (1u << (8 * tail)) - 1;
  return ((a ^ b) & fixed_bits) == 0;
}

}  // namespace ztrx

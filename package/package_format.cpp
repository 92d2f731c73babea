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

HeaderOutcome ReadEntryHeader(ContentReader& reader, EntryHeader& header) {
  const std::size_t start = reader.position();
  header.start = start;
  header.length = 0;
  header.name.clear();
  header.old_name.clear();
  header.old_size = 0;
  header.old_checksum = 0;
  header.new_size = 0;
  header.new_hash = 0;
  header.data_start = start;

  std::optional<std::uint32_t> length = reader.ReadU32();
  if (!length) return HeaderOutcome::Malformed;  // fewer than four bytes left
  header.length = *length;
  if (*length > reader.size() - start) return HeaderOutcome::Malformed;  // runs past the content's end
  if (*length < 5) return HeaderOutcome::Malformed;  // no room for EntryKind: would never move the run on

  // Everything else is read from the entry's own bytes only.
  ContentReader entry(reader.content().first(start + *length));
  entry.Seek(start + 4);
  std::uint8_t kind = *entry.ReadU8();
  if (kind != static_cast<std::uint8_t>(EntryKind::WholeFile) &&
      kind != static_cast<std::uint8_t>(EntryKind::DeltaFromOther) &&
      kind != static_cast<std::uint8_t>(EntryKind::DeltaFromSame) &&
      kind != static_cast<std::uint8_t>(EntryKind::ApproxFromSame) &&
      kind != static_cast<std::uint8_t>(EntryKind::ApproxFromOther) &&
      kind != static_cast<std::uint8_t>(EntryKind::RefFromSame) &&
      kind != static_cast<std::uint8_t>(EntryKind::RefFromOther) &&
      kind != static_cast<std::uint8_t>(EntryKind::Ref64FromSame) &&
      kind != static_cast<std::uint8_t>(EntryKind::Ref64FromOther) &&
      kind != static_cast<std::uint8_t>(EntryKind::Checked)) {
    return HeaderOutcome::UnknownKind;
  }
  header.kind = static_cast<EntryKind>(kind);
  if (!ReadString(entry, header.name)) return HeaderOutcome::Malformed;
  if (HasOldName(header.kind) && !ReadString(entry, header.old_name)) {
    return HeaderOutcome::Malformed;
  }
  if (header.kind == EntryKind::Checked) {
    std::optional<std::uint32_t> new_size = entry.ReadU32();
    std::optional<std::uint32_t> hash_low = entry.ReadU32();
    std::optional<std::uint32_t> hash_high = entry.ReadU32();
    if (!new_size || !hash_low || !hash_high) return HeaderOutcome::Malformed;
    header.new_size = *new_size;
    header.new_hash = static_cast<std::uint64_t>(*hash_high) << 32 | *hash_low;
  } else if (header.is_delta()) {
    std::optional<std::uint32_t> old_size = entry.ReadVarUInt(0);
    if (!old_size) return HeaderOutcome::Malformed;
    std::optional<std::uint32_t> checksum = entry.ReadU32();
    if (!checksum) return HeaderOutcome::Malformed;
    header.old_size = *old_size;
    header.old_checksum = *checksum;
  }
  header.data_start = entry.position();
  reader.Seek(header.data_start);
  return HeaderOutcome::Ok;
}

HeaderOutcome ReadInnerEntryHeader(ContentReader& reader, const EntryHeader& outer, EntryHeader& inner) {
  // Read as a content that ends where the outer entry ends, so the inner one lies inside it.
  if (outer.end() > reader.size()) return HeaderOutcome::Malformed;
  ContentReader inside(reader.content().first(outer.end()));
  if (!inside.Seek(reader.position())) return HeaderOutcome::Malformed;
  HeaderOutcome outcome = ReadEntryHeader(inside, inner);
  if (outcome != HeaderOutcome::Ok) return outcome;
  if (inner.kind == EntryKind::Checked || inner.name != outer.name) return HeaderOutcome::Malformed;
  reader.Seek(inside.position());
  return HeaderOutcome::Ok;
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

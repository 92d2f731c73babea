// ztrx list [--json] FILE: what an installer or a bare package carries.
//
// kOk when the package was read whole and every entry is one the installer
// accepts; kFindings when entries or the content are damaged (every entry that
// can be read is still listed, each damaged one marked); kRefused when the file
// carries no package whose content can be produced; kFileError when it cannot
// be read.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <iomanip>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "package/delta.h"
#include "package/package_format.h"
#include "package/package_source.h"
#include "platform/cp1251.h"
#include "tools/host/host_files.h"
#include "tools/ztrx/command.h"
#include "tools/ztrx/json.h"

namespace ztrx::cli {
namespace {

std::string KindText(const struct ListedEntry& entry);


struct ListedEntry {
  EntryHeader header;  // of the entry that makes the file: a Checked entry's inner entry
  std::optional<EntryHeader> check;  // the Checked entry around it
  // Of a Checked entry with several inner entries: which alternative (from 1) of how many; 0 otherwise.
  std::size_t alternative = 0, alternatives = 0;
  std::size_t data_length = 0;
  std::uint8_t kind_byte = 0;  // when the kind is unknown
  bool kind_known = true;
  std::string damage;  // empty for a sound entry
};

struct Listing {
  std::uint32_t offset = 0;
  std::uint8_t method = 0;
  std::uint32_t unpacked_size = 0;  // method 1: as declared; method 0: the content's length
  std::size_t content_size = 0;
  std::vector<ListedEntry> entries;
  std::string damage;  // of the content as a whole: where the walk had to stop, a short payload

  std::size_t damaged_entries() const {
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [](const ListedEntry& entry) { return !entry.damage.empty(); }));
  }
  bool sound() const { return damage.empty() && damaged_entries() == 0; }
};

// Whether `path` opened (kFileError otherwise) and was read whole into `out`.
ExitStatus ReadWholeFile(const std::string& path, ByteBuffer& out, std::string& error) {
  std::ifstream file(host::PathOf(path), std::ios::binary | std::ios::ate);
  if (!file) {
    error = "cannot open " + path;
    return ExitStatus::kFileError;
  }
  std::streamoff size = file.tellg();
  if (size < 0 || static_cast<std::uint64_t>(size) > INT32_MAX) {
    error = path + " is too large (the installer's files are limited to 2 GiB)";
    return ExitStatus::kRefused;
  }
  if (!out.Resize(static_cast<std::size_t>(size))) {
    error = "not enough memory to read " + path;
    return ExitStatus::kFileError;
  }
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(out.data()), size)) {
    error = "cannot read " + path;
    return ExitStatus::kFileError;
  }
  return ExitStatus::kOk;
}

// What is wrong with a readable entry, or "" when the installer accepts it.
// Deltas are decoded with the installer's own decoder against their OldSize.
std::string EntryDamage(ByteSpan content, const EntryHeader& header) {
  if (!CheckEntryPath(header.name)) return "the name breaks the path rule (the installer says \"Неверный путь.\")";
  if (!header.is_delta()) return "";
  ContentReader reader(content);
  reader.Seek(header.data_start);
  DeltaCheck check = CheckDelta(header.delta_form(), header.old_size, reader, header.end());
  if (check.fault == DeltaFault::None) return "";
  return std::string("delta instruction at content offset ") + std::to_string(check.fault_position) + ": " +
         DeltaFaultText(check.fault);
}

// How the installer refuses a Checked entry that cannot make its file.
const std::string kRefusedAsInvalid = " (the installer says \"Неверный файл обновления.\")";

// Reads the inner entries of the Checked entry `outer` (one, or several
// alternatives) into `inners`; what keeps the installer from taking them, or "".
std::string ReadCheckedEntry(ByteSpan content, const EntryHeader& outer, std::vector<EntryHeader>& inners) {
  const std::string& refused = kRefusedAsInvalid;
  if (outer.data_start == outer.end()) return "the Checked entry holds no inner entry" + refused;
  ContentReader inside(content.first(outer.end()));
  for (std::size_t at = outer.data_start; at < outer.end(); at = inners.back().end()) {
    EntryHeader inner;
    inside.Seek(at);
    HeaderOutcome read = ReadEntryHeader(inside, inner);
    if (read == HeaderOutcome::UnknownKind) return "the Checked entry's inner entry is of unknown kind" + refused;
    if (read != HeaderOutcome::Ok) return "the Checked entry's inner entry does not lie inside it" + refused;
    if (inner.kind == EntryKind::Checked) return "the Checked entry holds another Checked entry" + refused;
    if (inner.name != outer.name) return "the Checked entry's inner entry has another name" + refused;
    inners.push_back(std::move(inner));
  }
  return "";
}

// What keeps the file that `entry` makes from matching its check, as far as
// the package alone tells, or "".
std::string CheckDamage(ByteSpan content, const ListedEntry& entry) {
  const EntryHeader& made = entry.header;
  const EntryHeader& check = *entry.check;
  const std::string& refused = kRefusedAsInvalid;
  if (!made.is_delta() || made.base_name().empty()) {
    ByteSpan bytes = content.subspan(made.data_start, made.end() - made.data_start);
    return MatchesCheck(check, bytes) ? "" : "the file's bytes do not match NewSize and NewHash" + refused;
  }
  ContentReader reader(content);
  reader.Seek(made.data_start);
  DeltaCheck decoded = CheckDelta(made.delta_form(), made.old_size, reader, made.end());
  if (decoded.fault != DeltaFault::None || decoded.new_size == check.new_size) return "";
  return "the delta makes " + std::to_string(decoded.new_size) + " bytes, NewSize is " +
         std::to_string(check.new_size) + refused;
}

// Adds `entry` with its data length and what is wrong with it.
void ListMadeEntry(ByteSpan content, ListedEntry& entry, Listing& listing) {
  entry.data_length = entry.header.end() - entry.header.data_start;
  if (entry.damage.empty()) entry.damage = EntryDamage(content, entry.header);
  if (entry.damage.empty() && entry.check && entry.header.kind != EntryKind::Checked) {
    entry.damage = CheckDamage(content, entry);
  }
  listing.entries.push_back(std::move(entry));
}

// Lists every entry whose header can be read; an entry of unknown kind is
// skipped by its EntryLength when that stays inside the content.
void WalkEntries(ByteSpan content, Listing& listing) {
  ContentReader reader(content);
  while (reader.remaining() > 0) {
    ListedEntry entry;
    std::size_t start = reader.position();
    HeaderOutcome outcome = ReadEntryHeader(reader, entry.header);
    if (outcome == HeaderOutcome::UnknownKind) {
      ContentReader skip(content);
      skip.Seek(start);
      std::optional<std::uint32_t> length = skip.ReadU32();
      std::optional<std::uint8_t> kind = skip.ReadU8();
      if (length && kind && *length >= 5 && *length <= content.size() - start) {
        entry.header.start = start;
        entry.header.length = *length;
        entry.header.data_start = start + 5;
        entry.data_length = *length - 5;
        entry.kind_known = false;
        entry.kind_byte = *kind;
        entry.damage = "unknown entry kind (the installer says \"Неверный файл обновления.\")";
        listing.entries.push_back(std::move(entry));
        reader.Seek(start + *length);
        continue;
      }
    }
    if (outcome != HeaderOutcome::Ok) {
      listing.damage = "entry " + std::to_string(listing.entries.size() + 1) + " at content offset " +
                       std::to_string(start) + ": " +
                       (outcome == HeaderOutcome::UnknownKind ? "unknown entry kind"
                                                              : "entry does not lie inside the package content") +
                       "; nothing after it can be read (the installer says \"Неверный файл обновления.\")";
      return;
    }
    const std::size_t end = entry.header.end();
    if (entry.header.kind == EntryKind::Checked) {
      EntryHeader outer = entry.header;
      std::vector<EntryHeader> inners;
      entry.damage = ReadCheckedEntry(content, outer, inners);
      entry.check = std::move(outer);
      // Each alternative is listed as an entry of its own.
      for (std::size_t i = 0; entry.damage.empty() && i < inners.size(); ++i) {
        ListedEntry alternative = entry;
        alternative.header = std::move(inners[i]);
        if (inners.size() > 1) {
          alternative.alternative = i + 1;
          alternative.alternatives = inners.size();
        }
        ListMadeEntry(content, alternative, listing);
      }
      if (entry.damage.empty()) {
        reader.Seek(end);
        continue;
      }
    }
    // A Checked entry that cannot be read is listed as itself.
    ListMadeEntry(content, entry, listing);
    reader.Seek(end);
  }
}

std::string KindText(const ListedEntry& entry) {
  if (entry.kind_known) return EntryKindWord(entry.header.kind);
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", entry.kind_byte);
  return text;
}

void PrintText(const Listing& listing, std::ostream& out) {
  out << "offset         " << listing.offset << "\n"
      << "method         " << static_cast<int>(listing.method)
      << (listing.method == kMethodUcl    ? " (UCL NRV2E, 64 KiB blocks)"
          : listing.method == kMethodLzma ? " (LZMA)"
                                          : " (stored)")
      << "\n"
      << "unpacked size  " << listing.unpacked_size << "\n";
  if (listing.content_size != listing.unpacked_size) {
    out << "content size   " << listing.content_size << " (the payload ends early)\n";
  }
  out << "entries        " << listing.entries.size() << "\n";
  if (!listing.sound()) out << "damaged        " << listing.damaged_entries() << " entries" << (listing.damage.empty() ? "" : ", content") << "\n";
  out << "\n" << std::left << std::setw(12) << "KIND" << std::right << std::setw(12) << "DATA" << std::setw(12) << "OLD-SIZE"
      << std::setw(7) << "CHECK" << "  NAME\n";
  for (const ListedEntry& entry : listing.entries) {
    const EntryHeader& h = entry.header;
    out << std::left << std::setw(12) << KindText(entry) << std::right << std::setw(12) << entry.data_length
        << std::setw(12) << (h.is_delta() ? std::to_string(h.old_size) : std::string("-")) << std::setw(7)
        << (entry.check ? "xxh64" : "-") << "  "
        << Cp1251ToUtf8(h.name);
    if (HasOldName(h.kind)) out << "  <- " << (h.old_name.empty() ? "(none)" : Cp1251ToUtf8(h.old_name));
    if (entry.alternatives > 1) out << "  (alternative " << entry.alternative << " of " << entry.alternatives << ")";
    out << "\n";
    if (!entry.damage.empty()) out << "    DAMAGED: " << entry.damage << "\n";
  }
  if (!listing.damage.empty()) out << "DAMAGED: " << listing.damage << "\n";
}

// NewHash as 16 hexadecimal digits, the most significant first.
std::string HashText(std::uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

void PrintJson(const Listing& listing, std::ostream& out) {
  out << "{\"offset\": " << listing.offset << ", \"method\": " << static_cast<int>(listing.method)
      << ", \"unpacked_size\": " << listing.unpacked_size << ", \"entries\": [";
  bool first = true;
  for (const ListedEntry& entry : listing.entries) {
    const EntryHeader& h = entry.header;
    out << (first ? "" : ", ") << "{\"kind\": \"" << KindText(entry) << "\", \"name\": "
        << (entry.kind_known ? JsonStringFromCp1251(h.name) : "null")
        << ", \"old_name\": " << (HasOldName(h.kind) ? JsonStringFromCp1251(h.old_name) : "null")
        << ", \"old_size\": " << (entry.kind_known && h.is_delta() ? std::to_string(h.old_size) : "null")
        << ", \"data_length\": " << entry.data_length
        << ", \"checked\": " << (entry.check ? "true" : "false")
        << ", \"new_size\": " << (entry.check ? std::to_string(entry.check->new_size) : "null")
        << ", \"new_hash\": " << (entry.check ? "\"" + HashText(entry.check->new_hash) + "\"" : "null");
    // Only alternatives have these: the listing of any other package stays as it was.
    if (entry.alternatives > 1) {
      out << ", \"alternative\": " << entry.alternative << ", \"alternatives\": " << entry.alternatives;
    }
    out        << ", \"damage\": " << (entry.damage.empty() ? "null" : JsonString(entry.damage)) << "}";
    first = false;
  }
  out << "], \"damage\": " << (listing.damage.empty() ? "null" : JsonString(listing.damage)) << "}\n";
}

}  // namespace

const char* EntryKindWord(EntryKind kind) {
  switch (kind) {
    case EntryKind::WholeFile:
      return "whole";
    case EntryKind::DeltaFromOther:
      return "delta-other";
    case EntryKind::DeltaFromSame:
      return "delta-same";
    case EntryKind::ApproxFromOther:
      return "approx-other";
    case EntryKind::ApproxFromSame:
      return "approx-same";
    case EntryKind::RefFromOther:
      return "ref-other";
    case EntryKind::RefFromSame:
      return "ref-same";
    case EntryKind::Ref64FromOther:
      return "ref64-other";
    case EntryKind::Ref64FromSame:
      return "ref64-same";
    case EntryKind::Checked:
      return "checked";
  }
  return "?";
}

ExitStatus ListCommand(const ParsedArguments& args, const CommandContext& context) {
  bool json = args.Has("--json");
  const std::string& path = args.positional()[0];

  ByteBuffer file;
  std::string error;
  Listing listing;
  ExitStatus read = ReadWholeFile(path, file, error);
  if (read != ExitStatus::kOk) return context.Fail(read, error);
  std::optional<PackageLocation> location = FindPackageInFile(file.span(), file.size(), error);
  if (!location) return context.Fail(ExitStatus::kRefused, path + ": " + error);
  listing.offset = location->offset;
  Stream stream = OpenPackageStream(CreateMemoryStream(std::move(file)), *location);
  LoadedPackage package = LoadPackageContent(stream);
  listing.method = package.method;
  switch (package.outcome) {
    case LoadOutcome::UnknownMethod:
      return context.Fail(ExitStatus::kRefused, path + ": unknown compression method " +
                                                    std::to_string(package.method) + " at offset " +
                                                    std::to_string(listing.offset) +
                                                    " (the installer says \"Неизвестный метод сжатия!\")");
    case LoadOutcome::Failed:
      return context.Fail(ExitStatus::kRefused,
                          path + ": the package content cannot be produced" +
                              (package.method == kMethodUcl    ? " (a damaged or truncated compressed block, or too little memory)"
                               : package.method == kMethodLzma ? " (invalid LZMA properties, or a damaged LZMA "
                                                                 "stream or one that ends before UnpackedSize bytes)"
                                                               : ""));
    case LoadOutcome::OutOfMemory:
      return context.Fail(ExitStatus::kRefused, path + ": not enough memory for the package content");
    case LoadOutcome::Loaded:
      break;
  }
  listing.content_size = package.content.size();
  listing.unpacked_size = package.method != kMethodStored ? package.unpacked_size
                                                       : static_cast<std::uint32_t>(package.content.size());
  WalkEntries(package.content.span(), listing);
  if (listing.content_size != listing.unpacked_size && listing.damage.empty()) {
    listing.damage = "the compressed payload ends after " + std::to_string(listing.content_size) + " of " +
                     std::to_string(listing.unpacked_size) + " bytes";
  }

  if (json) {
    PrintJson(listing, context.out);
  } else {
    PrintText(listing, context.out);
  }
  if (listing.sound()) return ExitStatus::kOk;
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const ListedEntry& entry = listing.entries[i];
    if (entry.damage.empty()) continue;
    context.err << "ztrx list: " << path << ": entry " << i + 1;
    if (entry.kind_known) context.err << " '" << Cp1251ToUtf8(entry.header.name) << "'";
    context.err << " at content offset " << entry.header.start << ": " << entry.damage << "\n";
  }
  if (!listing.damage.empty()) context.err << "ztrx list: " << path << ": " << listing.damage << "\n";
  return ExitStatus::kFindings;
}

}  // namespace ztrx::cli

#pragma once
// What a run sees of a package's entries, written down so that two ways of
// reading a package can be compared: LoadPackageContent with the header
// reader over the whole content (the reference), and an EntrySource with
// given limits. Shared by the tests and the entry source's fuzz target.

#include <cstdint>
#include <string>
#include <vector>

#include "package/content_reader.h"
#include "package/entry_source.h"
#include "package/package_format.h"

namespace ztrx::transcript {

using Bytes = std::vector<std::uint8_t>;

struct Record {
  std::uint64_t start = 0;
  Bytes bytes;  // the whole entry
  bool operator==(const Record&) const = default;
};

// How the walk over the entries ended.
enum class Ending {
  End,          // the content's end
  Invalid,      // an entry whose bounds or header the run refuses ("invalid update file")
  Failed,       // the source could not read or decode further
  OutOfMemory,  // the source could not hold an entry
};

struct Transcript {
  LoadOutcome load = LoadOutcome::Failed;
  std::vector<Record> entries;
  Ending ending = Ending::End;
  bool operator==(const Transcript& other) const {
    return load == other.load && entries == other.entries && (load != LoadOutcome::Loaded || ending == other.ending);
  }
};

// The source's side only: which entries were streamed, and a description of
// every rule of the source's interface that it broke (empty when none).
struct SourceNotes {
  std::vector<bool> streamed;
  bool read_forward = false;
  std::string faults;
};

inline Transcript OfLoadedContent(Stream& package_file) {
  Transcript out;
  LoadedPackage package = LoadPackageContent(package_file);
  out.load = package.outcome;
  if (package.outcome != LoadOutcome::Loaded) return out;
  ContentReader reader(package.content.span());
  while (reader.remaining() > 0) {
    EntryHeader header;
    if (ReadEntryHeader(reader, header) != HeaderOutcome::Ok) {
      out.ending = Ending::Invalid;
      return out;
    }
    ByteSpan bytes = package.content.span().subspan(header.start, header.length);
    out.entries.push_back({header.start, Bytes(bytes.begin(), bytes.end())});
    reader.Seek(header.end());
  }
  out.ending = Ending::End;
  return out;
}

// Reads the headers of `entry` (whole) as the run does; false when it refuses them.
inline bool RunAcceptsHeader(ByteSpan entry) {
  ContentReader reader(entry);
  EntryHeader header;
  return ReadEntryHeader(reader, header) == HeaderOutcome::Ok;
}

inline bool SameHeader(const EntryHeader& a, const EntryHeader& b) {
  return a.start == b.start && a.length == b.length && a.kind == b.kind && a.name == b.name &&
         a.old_name == b.old_name && a.old_size == b.old_size && a.old_checksum == b.old_checksum &&
         a.new_size == b.new_size && a.new_hash == b.new_hash && a.data_start == b.data_start;
}

// Walks the entries of an EntrySource with `limits`. A streamed entry's data
// is read in pieces, except that every `skip_every`-th streamed entry (0:
// none) is passed over after `partial` bytes of it: its record then holds
// what was read.
inline Transcript OfEntrySource(Stream& package_file, const EntrySourceLimits& limits, SourceNotes& notes,
                                unsigned skip_every = 0, std::uint64_t partial = 0) {
  Transcript out;
  EntrySource source(limits);
  out.load = source.Open(package_file);
  notes.read_forward = source.read_forward();
  if (out.load != LoadOutcome::Loaded) return out;
  unsigned streamed_count = 0;
  for (;;) {
    SourcedEntry entry;
    const std::uint64_t before = source.position();
    const EntryOutcome outcome = source.Next(entry);
    if (outcome == EntryOutcome::End) {
      if (source.position() != source.size()) notes.faults += "End before the content's end; ";
      out.ending = Ending::End;
      return out;
    }
    if (outcome != EntryOutcome::Entry) {
      out.ending = outcome == EntryOutcome::Malformed ? Ending::Invalid
                   : outcome == EntryOutcome::Failed  ? Ending::Failed
                                                      : Ending::OutOfMemory;
      return out;
    }
    if (entry.start < before || entry.bytes.size() > entry.length || entry.start + entry.length > source.size()) {
      notes.faults += "an entry out of place; ";
    }
    Record record{entry.start, Bytes(entry.bytes.begin(), entry.bytes.end())};
    notes.streamed.push_back(entry.streamed());
    if (!entry.streamed()) {
      if (source.position() != entry.start + entry.length || source.data_left() != 0) notes.faults += "held: position; ";
      if (!RunAcceptsHeader(entry.bytes)) {
        out.ending = Ending::Invalid;
        return out;
      }
      out.entries.push_back(std::move(record));
      continue;
    }
    ++streamed_count;
    if (source.position() != entry.start + entry.data_start() || source.data_left() != entry.data_length()) {
      notes.faults += "streamed: position; ";
    }
    const bool skip = skip_every != 0 && streamed_count % skip_every == 0;
    while (source.data_left() > 0 && (!skip || record.bytes.size() - entry.data_start() < partial)) {
      const std::uint64_t left = source.data_left();
      ByteSpan piece;
      if (!source.ReadData(piece)) {
        out.ending = Ending::Failed;
        return out;
      }
      if (piece.empty() || piece.size() > left || source.data_left() != left - piece.size() ||
          source.position() != entry.start + entry.length - source.data_left()) {
        notes.faults += "streamed: a piece; ";
        break;
      }
      record.bytes.insert(record.bytes.end(), piece.begin(), piece.end());
    }
    if (!skip) {
      // The headers handed out are those the run reads from the whole entry.
      ContentReader reader({record.bytes.data(), record.bytes.size()});
      EntryHeader header, inner;
      if (ReadEntryHeader(reader, header) != HeaderOutcome::Ok || !SameHeader(header, entry.header) ||
          (header.kind == EntryKind::Checked &&
           (ReadSoleInnerEntry(reader, header, inner) != HeaderOutcome::Ok || !SameHeader(inner, entry.inner)))) {
        notes.faults += "streamed: headers; ";
      }
      const EntryHeader& file = header.kind == EntryKind::Checked ? inner : header;
      if (file.rebuilds_from_old_version() || file.data_start != entry.data_start()) {
        notes.faults += "streamed: not a file carried whole; ";
      }
    }
    out.entries.push_back(std::move(record));
  }
}

}  // namespace ztrx::transcript

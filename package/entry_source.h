#pragma once
// The package content as a stream of entries. A content of today's sizes is
// loaded whole (LoadPackageContent) and its entries are handed out where they
// lie; a larger one is read forward, one entry at a time, so that memory does
// not grow with the content: an entry is held whole in a buffer of its own,
// except that the data of a large file carried whole is handed out in pieces.

#include <cstdint>

#include "package/package_format.h"
#include "platform/byte_buffer.h"
#include "platform/stream.h"

namespace ztrx {

struct EntrySourceLimits {
  // A content of at most this many bytes (for methods 1 and 2: an
  // UnpackedSize of at most this) is loaded whole; a larger one is read forward.
  std::uint64_t whole_content = 64u << 20;
  // In a content read forward, an entry longer than this whose data is one
  // file carried whole (see SourcedEntry::streamed) hands that data out in
  // pieces; every other entry is held whole.
  std::uint32_t streamed_entry = 1u << 20;
};

// One entry as the source hands it out. Offsets in `bytes` and in the headers
// are the entry's own: its EntryLength is at 0; add `start` for the content
// offset (the progress bar's).
struct SourcedEntry {
  std::uint64_t start = 0;   // content offset of EntryLength
  std::uint32_t length = 0;  // EntryLength: at least 5, inside the content
  // The entry's bytes from its EntryLength on: all `length` of them, over
  // which a ContentReader reads its header and data as in a whole content;
  // for a streamed entry only its headers, up to where the file's data starts.
  ByteSpan bytes;
  // Streamed entries only (bytes.size() < length): the entry is a file carried
  // whole (a WholeFile, or a delta kind whose base name is empty) or a Checked
  // entry whose one inner entry is such a file. Its headers are read here, by
  // ReadEntryHead and ReadSoleInnerEntryHead; the file's data, `length` -
  // bytes.size() bytes, comes from ReadData.
  EntryHeader header;
  EntryHeader inner;  // a Checked entry's one inner entry

  bool streamed() const { return bytes.size() < length; }
  std::uint32_t data_start() const { return static_cast<std::uint32_t>(bytes.size()); }  // streamed entries
  std::uint32_t data_length() const { return length - data_start(); }                  // streamed entries
};

enum class EntryOutcome {
  Entry,        // the next entry
  End,          // the content's end (for method 0: or only padding before it)
  Malformed,    // the next entry does not lie inside the content (fewer than 4 bytes left,
                // EntryLength < 5 or past the end), or, for an entry read for streaming,
                // its header is malformed or of unknown kind: an invalid package
  Failed,       // the content could not be read or decoded further
  OutOfMemory,  // the entry could not be held
};

class EntrySource {
 public:
  explicit EntrySource(EntrySourceLimits limits = {}) : limits_(limits) {}
  EntrySource(const EntrySource&) = delete;
  EntrySource& operator=(const EntrySource&) = delete;

  // Reads the package from `package_file` (positioned at the package; it must
  // outlive the source) up to the end of the stream. Loaded, UnknownMethod,
  // Failed and OutOfMemory as LoadPackageContent gives them, and for the same
  // packages: a content that cannot be produced gives Failed here, before any
  // entry, also when it is read forward (methods 1 and 2 are then decoded once
  // to their end first, keeping nothing). Read forward, an UnpackedSize
  // above 2 GiB - 1 is taken (the content is never asked for in one read).
  LoadOutcome Open(Stream& package_file);

  std::uint8_t method() const { return method_; }
  std::uint32_t unpacked_size() const { return unpacked_size_; }
  // Whether the content is read forward (not loaded whole).
  bool read_forward() const { return read_forward_; }

  // The next entry; the rest of a streamed entry's data is passed over.
  // `entry` stays valid up to the next call of Next.
  EntryOutcome Next(SourcedEntry& entry);

  // The streamed entry's data not yet handed out.
  std::uint64_t data_left() const { return data_left_; }
  // The next piece of the streamed entry's data (at most data_left(), never
  // empty while data is left), valid up to the next call; false when the
  // content could not be read or decoded.
  bool ReadData(ByteSpan& piece);
  // Passes over the rest of the streamed entry's data.
  bool SkipData();

  // Content offset of the next byte handed out, and the content's size (for
  // method 0 read forward: up to 7 zero bytes of padding at its end count
  // until Next reaches them).
  std::uint64_t position() const { return position_; }
  std::uint64_t size() const { return size_; }

 private:
  LoadOutcome OpenForward(Stream& package_file, std::int64_t payload_start);
  LoadOutcome OpenContentStream();
  bool ReadContent(std::uint8_t* destination, std::uint32_t count);
  bool SkipContent(std::uint64_t count);
  EntryOutcome NextLoaded(SourcedEntry& entry);
  EntryOutcome NextForward(SourcedEntry& entry);
  EntryOutcome ReadHead(SourcedEntry& entry, std::uint32_t length);
  EntryOutcome Fail(EntryOutcome outcome);

  EntrySourceLimits limits_;
  Stream* package_file_ = nullptr;
  std::uint8_t method_ = 0;
  std::uint32_t unpacked_size_ = 0;
  bool read_forward_ = false;
  bool failed_ = false;  // sticky: nothing more is handed out
  std::uint64_t position_ = 0;
  std::uint64_t size_ = 0;

  // Loaded whole.
  ByteBuffer content_;

  // Read forward: the content as a stream (the package file itself for
  // method 0), and where it starts in the package file.
  Stream content_stream_;
  std::int64_t payload_start_ = 0;
  std::uint64_t stream_position_ = 0;  // content offset of the next byte the stream gives
  ByteBuffer entry_buffer_;            // the entry held, or a streamed entry's head
  ByteBuffer piece_buffer_;            // streamed data read from the content stream
  std::size_t head_data_at_ = 0;       // in entry_buffer_: data read with the head and not yet handed out
  std::size_t head_data_ = 0;
  std::uint64_t data_left_ = 0;
};

}  // namespace ztrx

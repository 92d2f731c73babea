#include "package/entry_source.h"

#include <algorithm>
#include <utility>

#include "package/decompressing_stream.h"
#include "package/lzma_content.h"

namespace ztrx {
namespace {

// A streamed entry's head is read in steps from this size on, doubling while
// its headers run on (they are its names and at most 30 bytes more).
constexpr std::uint32_t kFirstHead = 4096;
// Streamed data, and data passed over, is read in pieces of this size.
constexpr std::uint32_t kDataPiece = 256u << 10;
// The bytes of CompressionMethod and UnpackedSize.
constexpr std::uint32_t kContainerHeader = 5;

// Whether an entry of `length` bytes lies inside the `left` bytes of the
// content from its start on: as ReadEntryHeader checks it.
bool LiesInside(std::uint32_t length, std::uint64_t left) { return length >= 5 && length <= left; }

}  // namespace

LoadOutcome EntrySource::Open(Stream& package_file) {
  package_file_ = &package_file;
  const std::int64_t start = package_file.Position();
  if (start >= 0) {
    // The container's first bytes decide whether the content is loaded whole.
    std::uint8_t container[kContainerHeader];
    const std::int64_t got = ReadFully(package_file, container, kContainerHeader);
    if (got < 0) return LoadOutcome::Failed;
    if (got > 0 && container[0] == kMethodStored) {
      const std::uint64_t end = package_file.GetSize();
      const std::uint64_t payload = static_cast<std::uint64_t>(start) + 1;
      if (end > payload && end - payload > limits_.whole_content) {
        method_ = kMethodStored;
        size_ = end - payload;
        return OpenForward(package_file, static_cast<std::int64_t>(payload));
      }
    } else if (got == kContainerHeader && (container[0] == kMethodUcl || container[0] == kMethodLzma)) {
      const std::uint32_t unpacked = LoadLittleEndian32(container + 1);
      if (unpacked > limits_.whole_content) {
        method_ = container[0];
        unpacked_size_ = unpacked;
        return OpenForward(package_file, start + kContainerHeader);
      }
    }
    if (package_file.Seek(start, SeekOrigin::Begin) != start) return LoadOutcome::Failed;
  }
  LoadedPackage loaded = LoadPackageContent(package_file);
  method_ = loaded.method;
  unpacked_size_ = loaded.unpacked_size;
  content_ = std::move(loaded.content);
  size_ = content_.size();
  return loaded.outcome;
}

LoadOutcome EntrySource::OpenForward(Stream& package_file, std::int64_t payload_start) {
  read_forward_ = true;
  payload_start_ = payload_start;
  if (!piece_buffer_.Resize(kDataPiece)) return LoadOutcome::OutOfMemory;
  if (method_ == kMethodStored) {
    // The package file itself, whose end is the content's: it has nothing to decode.
    return package_file.Seek(payload_start, SeekOrigin::Begin) == payload_start ? LoadOutcome::Loaded
                                                                                 : LoadOutcome::Failed;
  }
  // A first pass to the content's end, keeping nothing, so that a content
  // that cannot be produced is refused before any entry is handed out.
  LoadOutcome outcome = OpenContentStream();
  if (outcome != LoadOutcome::Loaded) return outcome;
  std::uint64_t delivered = 0;
  while (delivered < unpacked_size_) {
    const auto want = static_cast<std::int32_t>(std::min<std::uint64_t>(unpacked_size_ - delivered, kDataPiece));
    const std::int32_t got = content_stream_.Read(piece_buffer_.data(), want);
    if (got < 0) return LoadOutcome::Failed;
    if (got == 0) break;  // method 1: the blocks end early, and the content with them
    delivered += static_cast<std::uint64_t>(got);
  }
  size_ = delivered;
  content_stream_.Close();  // its memory goes before the second pass takes its own
  if (package_file.Seek(payload_start, SeekOrigin::Begin) != payload_start) return LoadOutcome::Failed;
  return OpenContentStream();
}

LoadOutcome EntrySource::OpenContentStream() {
  if (method_ == kMethodLzma) {
    LoadOutcome outcome = LoadOutcome::Failed;
    content_stream_ = OpenLzmaContentStream(*package_file_, unpacked_size_, outcome);
    return outcome;
  }
  content_stream_ = CreateDecompressingStream(kPackageBlockSize, *package_file_);
  return content_stream_.is_open() ? LoadOutcome::Loaded : LoadOutcome::Failed;
}

bool EntrySource::ReadContent(std::uint8_t* destination, std::uint32_t count) {
  Stream& stream = method_ == kMethodStored ? *package_file_ : content_stream_;
  if (ReadFully(stream, destination, count) != static_cast<std::int64_t>(count)) return false;
  stream_position_ += count;
  return true;
}

bool EntrySource::SkipContent(std::uint64_t count) {
  if (method_ == kMethodStored) {
    const std::int64_t target = payload_start_ + static_cast<std::int64_t>(stream_position_ + count);
    if (package_file_->Seek(target, SeekOrigin::Begin) != target) return false;
    stream_position_ += count;
    return true;
  }
  while (count > 0) {
    const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, piece_buffer_.size()));
    if (!ReadContent(piece_buffer_.data(), piece)) return false;
    count -= piece;
  }
  return true;
}

EntryOutcome EntrySource::Fail(EntryOutcome outcome) {
  failed_ = true;
  data_left_ = head_data_ = 0;
  return outcome;
}

EntryOutcome EntrySource::Next(SourcedEntry& entry) {
  if (failed_) return EntryOutcome::Failed;
  return read_forward_ ? NextForward(entry) : NextLoaded(entry);
}

EntryOutcome EntrySource::NextLoaded(SourcedEntry& entry) {
  const std::uint64_t left = size_ - position_;
  if (left == 0) return EntryOutcome::End;
  if (left < 4) return Fail(EntryOutcome::Malformed);
  const auto at = static_cast<std::size_t>(position_);
  const std::uint32_t length = LoadLittleEndian32(content_.data() + at);
  if (!LiesInside(length, left)) return Fail(EntryOutcome::Malformed);
  entry.start = position_;
  entry.length = length;
  entry.bytes = content_.span().subspan(at, length);
  position_ += length;
  return EntryOutcome::Entry;
}

EntryOutcome EntrySource::NextForward(SourcedEntry& entry) {
  if (data_left_ > 0 && !SkipData()) return Fail(EntryOutcome::Failed);
  const std::uint64_t left = size_ - stream_position_;
  if (left == 0) return EntryOutcome::End;
  if (method_ == kMethodStored && left < 8) {
    // Fewer than 8 zero bytes after the last whole entry are the padding that
    // signing adds, as LoadPackageContent drops it.
    std::uint8_t rest[8];
    const auto count = static_cast<std::uint32_t>(left);
    if (ReadFully(*package_file_, rest, count) != count) return Fail(EntryOutcome::Failed);
    if (std::all_of(rest, rest + count, [](std::uint8_t byte) { return byte == 0; })) {
      size_ = position_ = stream_position_;
      return EntryOutcome::End;
    }
    if (package_file_->Seek(-static_cast<std::int64_t>(count), SeekOrigin::Current) < 0) {
      return Fail(EntryOutcome::Failed);
    }
  }
  if (left < 4) return Fail(EntryOutcome::Malformed);
  const std::uint64_t start = stream_position_;
  std::uint8_t length_bytes[4];
  if (!ReadContent(length_bytes, 4)) return Fail(EntryOutcome::Failed);
  const std::uint32_t length = LoadLittleEndian32(length_bytes);
  if (!LiesInside(length, left)) return Fail(EntryOutcome::Malformed);
  entry.start = start;
  entry.length = length;
  if (length > limits_.streamed_entry) return ReadHead(entry, length);
  if (!entry_buffer_.Resize(length)) return Fail(EntryOutcome::OutOfMemory);
  std::copy(length_bytes, length_bytes + 4, entry_buffer_.data());
  if (!ReadContent(entry_buffer_.data() + 4, length - 4)) return Fail(EntryOutcome::Failed);
  entry.bytes = entry_buffer_.span();
  position_ = stream_position_;
  return EntryOutcome::Entry;
}

// Reads as much of the entry as its headers need and decides whether its data
// is streamed; an entry that is not one file carried whole is read whole.
EntryOutcome EntrySource::ReadHead(SourcedEntry& entry, std::uint32_t length) {
  std::uint32_t head = std::min(length, kFirstHead);
  if (!entry_buffer_.Resize(head)) return Fail(EntryOutcome::OutOfMemory);
  for (int i = 0; i < 4; ++i) entry_buffer_[i] = static_cast<std::uint8_t>(length >> (8 * i));
  if (!ReadContent(entry_buffer_.data() + 4, head - 4)) return Fail(EntryOutcome::Failed);
  HeadOutcome outer = HeadOutcome::Ok;
  HeadOutcome inner = HeadOutcome::Ok;
  for (;;) {
    const ByteSpan bytes = entry_buffer_.span();
    outer = ReadEntryHead(bytes, length, entry.header);
    inner = outer == HeadOutcome::Ok && entry.header.kind == EntryKind::Checked
                ? ReadSoleInnerEntryHead(bytes, entry.header, entry.inner)
                : HeadOutcome::Ok;
    if (outer != HeadOutcome::NeedsMore && inner != HeadOutcome::NeedsMore) break;
    const std::uint32_t grown = length - head > head ? head * 2 : length;
    if (!entry_buffer_.Resize(grown)) return Fail(EntryOutcome::OutOfMemory);
    if (!ReadContent(entry_buffer_.data() + head, grown - head)) return Fail(EntryOutcome::Failed);
    head = grown;
  }
  // The run refuses such an entry when it reads its header: so does the source.
  if (outer != HeadOutcome::Ok) return Fail(EntryOutcome::Malformed);

  const EntryHeader* file = nullptr;
  if (entry.header.kind != EntryKind::Checked) {
    entry.inner = EntryHeader();
    if (!entry.header.rebuilds_from_old_version()) file = &entry.header;
  } else if (inner == HeadOutcome::Ok && !entry.inner.rebuilds_from_old_version()) {
    file = &entry.inner;
  }
  if (file == nullptr) {
    if (!entry_buffer_.Resize(length)) return Fail(EntryOutcome::OutOfMemory);
    if (!ReadContent(entry_buffer_.data() + head, length - head)) return Fail(EntryOutcome::Failed);
    entry.bytes = entry_buffer_.span();
    position_ = stream_position_;
    return EntryOutcome::Entry;
  }
  const auto data_start = static_cast<std::uint32_t>(file->data_start);
  entry.bytes = entry_buffer_.span().first(data_start);
  head_data_at_ = data_start;
  head_data_ = head - data_start;
  data_left_ = length - data_start;
  position_ = entry.start + data_start;
  return EntryOutcome::Entry;
}

bool EntrySource::ReadData(ByteSpan& piece) {
  piece = {};
  if (failed_) return false;
  if (data_left_ == 0) return true;
  if (head_data_ > 0) {
    piece = entry_buffer_.span().subspan(head_data_at_, head_data_);
    head_data_at_ += head_data_;
    head_data_ = 0;
  } else {
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(data_left_, piece_buffer_.size()));
    if (!ReadContent(piece_buffer_.data(), count)) {
      Fail(EntryOutcome::Failed);
      return false;
    }
    piece = piece_buffer_.span().first(count);
  }
  data_left_ -= piece.size();
  position_ += piece.size();
  return true;
}

bool EntrySource::SkipData() {
  if (failed_) return false;
  const std::uint64_t in_stream = data_left_ - head_data_;
  position_ += data_left_;
  data_left_ = head_data_ = 0;
  if (!SkipContent(in_stream)) {
    Fail(EntryOutcome::Failed);
    return false;
  }
  return true;
}

}  // namespace ztrx

#include "install/new_file_writer.h"

#include <cstring>
#include <utility>

namespace ztrx {

NewFileWriter::NewFileWriter(FileSystem& files, std::string_view path, std::size_t buffer_size)
    : files_(files), path_(path), buffer_size_(buffer_size == 0 ? 1 : buffer_size) {}

NewFileStart NewFileWriter::Start() {
  if (created_ || intact_) return NewFileStart::CannotCreate;
  // Allocated once at its full size: the writes never grow it.
  if (!buffer_.Reserve(buffer_size_)) return NewFileStart::OutOfMemory;
  file_ = files_.CreateForWriting(path_);
  if (!file_.is_open()) return NewFileStart::CannotCreate;
  created_ = true;
  intact_ = true;
  return NewFileStart::Started;
}

bool NewFileWriter::Drain() {
  if (!WriteThrough(buffer_.span())) return false;
  buffer_.Resize(0);  // shrinking: cannot fail
  return true;
}

bool NewFileWriter::WriteThrough(ByteSpan bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t left = bytes.size() - done;
    const auto chunk = static_cast<std::int32_t>(left > (1u << 30) ? (1u << 30) : left);
    const std::int32_t written = file_.Write(bytes.data() + done, chunk);
    // A write that takes nothing is a full disk, as one that fails.
    if (written <= 0) {
      intact_ = false;
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

bool NewFileWriter::Write(ByteSpan bytes) {
  // Every byte given counts, written or not: a producer that goes on after a
  // failed write still learns the size and hash of what it made.
  hasher_.Add(bytes);
  size_ += bytes.size();
  if (!intact_ || !file_.is_open()) return false;
  // A piece at least as large as the buffer goes out from where it lies once
  // the buffer is empty: no copy.
  if (buffer_.empty() && bytes.size() >= buffer_size_) return WriteThrough(bytes);
  while (!bytes.empty()) {
    const std::size_t room = buffer_size_ - buffer_.size();
    const std::size_t taken = bytes.size() < room ? bytes.size() : room;
    const std::size_t at = buffer_.size();
    buffer_.Resize(at + taken);  // within the capacity reserved: cannot fail
    std::memcpy(buffer_.data() + at, bytes.data(), taken);
    bytes = bytes.subspan(taken);
    if (buffer_.size() == buffer_size_ && !Drain()) return false;
  }
  return true;
}

bool NewFileWriter::Finish(bool flush) {
  if (!file_.is_open()) return false;
  const bool drained = intact_ && Drain();
  const bool finished = file_.Finish();
  intact_ = drained && finished;
  if (intact_ && flush) intact_ = files_.FlushFiles({&path_, 1});
  buffer_ = ByteBuffer();
  return intact_;
}

void NewFileWriter::Discard() {
  file_.Close();
  intact_ = false;
  buffer_ = ByteBuffer();
  // Only the installer's own temporary file is ever deleted.
  if (std::exchange(created_, false)) files_.DeleteOwnFile(path_);
}

}  // namespace ztrx

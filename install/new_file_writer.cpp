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
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const std::size_t left = buffer_.size() - done;
    const auto chunk = static_cast<std::int32_t>(left > (1u << 30) ? (1u << 30) : left);
    const std::int32_t written = file_.Write(buffer_.data() + done, chunk);
    // A write that takes nothing is a full disk, as one that fails.
    if (written <= 0) {
      intact_ = false;
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  buffer_.Resize(0);  // shrinking: cannot fail
  return true;
}

bool NewFileWriter::Write(ByteSpan bytes) {
  if (!intact_ || !file_.is_open()) return false;
  while (!bytes.empty()) {
    const std::size_t room = buffer_size_ - buffer_.size();
    const std::size_t taken = bytes.size() < room ? bytes.size() : room;
    const std::size_t at = buffer_.size();
    buffer_.Resize(at + taken);  // within the capacity reserved: cannot fail
    std::memcpy(buffer_.data() + at, bytes.data(), taken);
    hasher_.Add(bytes.first(taken));
    size_ += taken;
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

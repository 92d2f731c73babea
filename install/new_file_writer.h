#pragma once
// A new file written in order, in pieces, through one buffer: its size and
// content hash are known when it is done, without the file ever held whole.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "package/content_hash.h"
#include "package/new_content_sink.h"
#include "platform/byte_buffer.h"
#include "platform/file_system.h"

namespace ztrx {

enum class NewFileStart {
  Started,       // the file is created and takes bytes
  OutOfMemory,   // the buffer could not be had: nothing created
  CannotCreate,  // the file could not be created (a failed write for the run)
};

class NewFileWriter final : public NewContentSink {
 public:
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

  // Writes `path` on `files` (which outlives the writer); nothing happens
  // before Start. `buffer_size` > 0: tests take small ones to cut writes.
  NewFileWriter(FileSystem& files, std::string_view path, std::size_t buffer_size = kBufferSize);
  NewFileWriter(const NewFileWriter&) = delete;
  NewFileWriter& operator=(const NewFileWriter&) = delete;
  // A file neither finished nor discarded is closed as far as written.
  ~NewFileWriter() override = default;

  // Takes the buffer first (so that a shortage creates nothing), then creates
  // the file (replacing any there). Once only.
  NewFileStart Start();

  // Adds bytes to the file; they count towards size() and hash() whether or
  // not they reach it, so that a producer may go on to learn what it made.
  // False, and every later call false, once a write failed (a full disk) or
  // the writer is not started, finished or discarded.
  bool Write(ByteSpan bytes) override;

  // Writes what the buffer holds and ends the file (Stream::Finish: where the
  // file system flushes as it writes, that flush); with `flush`, then makes
  // it reach the disk (FileSystem::FlushFiles). True only when every byte
  // given to Write reached the file (and the disk when asked). Once only; the
  // file stays in either case, for the caller to place or delete.
  bool Finish(bool flush);

  // Closes the file, unfinished or not, and deletes it: it is the installer's
  // own temporary file. Nothing when the writer never created it.
  void Discard();

  // The bytes given so far, and their ContentHash.
  std::uint64_t size() const { return size_; }
  std::uint64_t hash() const { return hasher_.Digest(); }
  const std::string& path() const { return path_; }
  // True while (and, after Finish, when) every byte taken reached the file.
  bool intact() const { return intact_; }

 private:
  bool Drain();
  // Writes `bytes` to the file; false (no longer intact) when it takes fewer.
  bool WriteThrough(ByteSpan bytes);

  FileSystem& files_;
  std::string path_;
  std::size_t buffer_size_;
  ByteBuffer buffer_;  // its size: the bytes waiting
  Stream file_;
  bool created_ = false;
  bool intact_ = false;
  std::uint64_t size_ = 0;
  ContentHasher hasher_;
};

}  // namespace ztrx

#pragma once
// The platform's stream: a table of operations plus one slot of per-kind state.
// Files, memory and the decompressing stream are all streams of this type, so
// the package reader never needs to know which kind it reads from.

#include <cstdint>
#include <utility>

#include "platform/byte_buffer.h"

namespace ztrx {

enum class SeekOrigin { Begin, Current, End };

class Stream;

// Operations in slot order. Every slot must be set; a kind that cannot do
// something returns the documented failure value instead.
struct StreamOperations {
  // New position, or -1 on failure. Positions and sizes are 64-bit: a file
  // (the installer's own among them) may pass 4 GiB.
  std::int64_t (*seek)(Stream& stream, std::int64_t move_to, SeekOrigin origin);
  std::uint64_t (*get_size)(Stream& stream);
  void (*set_size)(Stream& stream, std::uint64_t size);
  // Bytes placed at `destination` (count <= 0 reads nothing and gives 0), or -1 on failure.
  std::int32_t (*read)(Stream& stream, void* destination, std::int32_t count);
  // Bytes written, or -1 on failure.
  std::int32_t (*write)(Stream& stream, const void* source, std::int32_t count);
  // Releases the state; runs exactly once, when the stream is destroyed.
  void (*close)(Stream& stream);
  // Optional (nullptr: `close` does, and nothing can fail there): ends a
  // stream written to, in place of `close` and releasing the state as it
  // does, after making every written byte reach the file (a kind that flushes
  // its files does so here). False when a byte did not.
  bool (*finish)(Stream& stream);
};

// Move-only owner of one stream. A default-constructed Stream is "no stream":
// every read delivers nothing, sizes are 0, writes fail.
class Stream {
 public:
  Stream() = default;
  Stream(const StreamOperations* operations, void* state) : operations_(operations), state_(state) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  Stream(Stream&& other) noexcept
      : operations_(std::exchange(other.operations_, nullptr)), state_(std::exchange(other.state_, nullptr)) {}
  Stream& operator=(Stream&& other) noexcept {
    if (this != &other) {
      Close();
      operations_ = std::exchange(other.operations_, nullptr);
      state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
  }
  ~Stream() { Close(); }

  bool is_open() const { return operations_ != nullptr; }
  void* state() const { return state_; }
  const StreamOperations* operations() const { return operations_; }

  std::int64_t Seek(std::int64_t move_to, SeekOrigin origin) {
    return operations_ ? operations_->seek(*this, move_to, origin) : -1;
  }
  std::uint64_t GetSize() { return operations_ ? operations_->get_size(*this) : 0; }
  void SetSize(std::uint64_t size) {
    if (operations_) operations_->set_size(*this, size);
  }
  std::int32_t Read(void* destination, std::int32_t count) {
    if (count <= 0) return 0;
    return operations_ ? operations_->read(*this, destination, count) : 0;
  }
  std::int32_t Write(const void* source, std::int32_t count) {
    return operations_ ? operations_->write(*this, source, count) : -1;
  }
  std::int64_t Position() { return Seek(0, SeekOrigin::Current); }

  // Ends a stream written to (see StreamOperations::finish); the stream
  // becomes "no stream". False when a written byte did not reach the file, or
  // for "no stream".
  bool Finish() {
    if (!operations_) return false;
    const StreamOperations* operations = std::exchange(operations_, nullptr);
    bool finished = true;
    if (operations->finish) {
      finished = operations->finish(*this);
    } else {
      operations->close(*this);
    }
    state_ = nullptr;
    return finished;
  }

  // Runs the kind's close operation now; the stream becomes "no stream".
  void Close() {
    if (operations_) {
      const StreamOperations* operations = std::exchange(operations_, nullptr);
      operations->close(*this);
      state_ = nullptr;
    }
  }

 private:
  const StreamOperations* operations_ = nullptr;
  void* state_ = nullptr;
};

// An in-memory stream that owns `content`; reads, writes (growing the buffer)
// and seeks like a file. Never fails to be created.
Stream CreateMemoryStream(ByteBuffer content = {});

// The buffer of a stream made by CreateMemoryStream, or nullptr for any other kind.
ByteBuffer* MemoryStreamBuffer(Stream& stream);

// A read-only view of `inner` that ends at position `end`: reads stop there and
// the size is at most `end`; seeks move `inner` (from the end: from the view's
// end); writes fail (-1). Owns `inner`. "No stream" when `inner` is none.
Stream CreateBoundedStream(Stream inner, std::uint64_t end);

// Reads until `count` bytes arrived, the stream ends, or it fails.
// Returns the bytes read, or -1 when the stream reported a failure.
std::int64_t ReadFully(Stream& stream, void* destination, std::uint32_t count);

}  // namespace ztrx

#pragma once
// Where a producer of new content (a whole file, a delta) puts its bytes, in
// order, so that the new file need not be held whole: a file being written,
// a hasher, or memory.

#include "platform/byte_buffer.h"

namespace ztrx {

class NewContentSink {
 public:
  virtual ~NewContentSink() = default;
  // False when the bytes could not be kept (a failed write, memory): the producer stops.
  virtual bool Write(ByteSpan bytes) = 0;
};

// Keeps the new content in a ByteBuffer; refuses when memory is short.
class ByteBufferSink final : public NewContentSink {
 public:
  explicit ByteBufferSink(ByteBuffer& buffer) : buffer_(buffer) {}
  bool Write(ByteSpan bytes) override { return buffer_.Append(bytes); }

 private:
  ByteBuffer& buffer_;
};

}  // namespace ztrx

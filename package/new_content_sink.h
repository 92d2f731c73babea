#pragma once
// Where a producer of new content (a whole file, a delta) puts its bytes, in
// order, so that the new file need not be held whole.

#include "platform/byte_buffer.h"

namespace ztrx {

class NewContentSink {
 public:
  virtual ~NewContentSink() = default;
  // False when the bytes could not be kept (a failed write, memory): the producer stops.
  virtual bool Write(ByteSpan bytes) = 0;
};

}  // namespace ztrx

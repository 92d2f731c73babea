#pragma once
// The delta instruction stream: CopyForward, CopyBackward and Insert, executed
// over an old version to rebuild a new file.

#include <cstddef>
#include <cstdint>

#include "package/content_reader.h"
#include "platform/byte_buffer.h"

namespace ztrx {

// Called before every instruction; keep it cheap.
struct ProgressHook {
  void (*call)(void* context) = nullptr;
  void* context = nullptr;
  void operator()() const {
    if (call) call(context);
  }
};

enum class DeltaOutcome {
  Ok,
  Malformed,     // an instruction past the entry's end, a copy outside the old version, a bad VarUInt
  OutOfMemory,   // the new content could not grow (or would pass 4 GiB)
};

// Executes the instructions from the reader's position up to `entry_end`,
// appending to `new_content`. On Ok the reader stands at `entry_end`.
DeltaOutcome ApplyDelta(ByteSpan old_version, ContentReader& reader, std::size_t entry_end, ByteBuffer& new_content,
                        ProgressHook progress = {});

}  // namespace ztrx

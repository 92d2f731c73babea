#pragma once
// A read-only stream that decompresses the package's NRV2E blocks, one
// CompressedBlock (u32 length + data) after another, from its source stream.

#include <cstdint>

#include "platform/stream.h"

namespace ztrx {

using ProgressHandler = void (*)(void* context, Stream& stream, std::uint32_t compressed_total,
                                 std::uint32_t decompressed_total);

struct DecompressorState {
  Stream* source = nullptr;  // not owned
  std::uint8_t* buffer = nullptr;
  std::uint8_t* read_pointer = nullptr;
  std::uint32_t block_size = 0;
  std::uint32_t capacity = 0;  // block_size + block_size / 8 + 256
  std::uint32_t available = 0;
  std::uint32_t compressed_total = 0;
  std::uint32_t decompressed_total = 0;
  ProgressHandler progress_handler = nullptr;
  void* progress_context = nullptr;
};

// A new decompressing stream over `source` (which must outlive it), or "no
// stream" when ucl_init fails or memory is short. Reads nothing at creation.
Stream CreateDecompressingStream(std::uint32_t block_size, Stream& source, ProgressHandler handler = nullptr,
                                 void* handler_context = nullptr);

}  // namespace ztrx

/*
 * A read-only Stream that inflates NRV2E-compressed blocks with UCL, each stored in the source as
 * a 4-byte little-endian length and then that many compressed bytes. CreateDecompressingStream
 * allocates one DecompressorState and one buffer, reached through the Stream's state pointer.
 * Reads drain the current block and call LoadNextBlock for the next, seeks move within the current
 * block or forward by loading blocks, and close frees both allocations. Each loaded block adds to
 * compressed_total and decompressed_total, which drive the position arithmetic and the progress
 * handler.
 */
#include "package/decompressing_stream.h"

#include <ucl/ucl.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace ztrx {
namespace {

DecompressorState& StateOf(Stream& stream) { return *static_cast<DecompressorState*>(stream.state()); }

enum class BlockResult { Loaded, EndOfData, Failure };

// Loading the next block: the compressed bytes go to the tail of the
// buffer and are decompressed in place to its head.
BlockResult LoadNextBlock(Stream& stream) {
  DecompressorState& state = StateOf(stream);
  std::uint8_t length_bytes[4];
  std::int64_t got = ReadFully(*state.source, length_bytes, 4);
  if (got < 0) return BlockResult::Failure;
  // Fewer than four length bytes ends the data without an error.
  if (got < 4) return BlockResult::EndOfData;  // 0 to 3 bytes left: the end of the data
  std::uint32_t block_length = LoadLittleEndian32(length_bytes);
  // A block longer than the buffer is rejected, so the tail placement below stays inside the
  // buffer.
  if (block_length > state.capacity) return BlockResult::Failure;
  // With capacity 73984 and block_length 1000, the compressed bytes fill offsets 72984 to 73983,
  // and the output is written from offset 0 upward.
  std::uint8_t* compressed = state.buffer + (state.capacity - block_length);
  if (ReadFully(*state.source, compressed, block_length) != static_cast<std::int64_t>(block_length)) {
    return BlockResult::Failure;
  }
  // Passed in as the output limit, and on return holds the number of bytes produced.
  ucl_uint produced = state.capacity;
  int result = ucl_nrv2e_decompress_safe_8(compressed, block_length, state.buffer, &produced, nullptr);
  if (result != UCL_E_OK) {
    // Nothing of a failed block is ever delivered, also when the caller reads again.
    state.available = 0;
    state.read_pointer = state.buffer;
    return BlockResult::Failure;
  }
  state.available = static_cast<std::uint32_t>(produced);
  // The added 4 counts the length prefix, so compressed_total tracks bytes taken from the source.
  state.compressed_total += block_length + 4;
  state.decompressed_total += state.available;
  if (state.progress_handler != nullptr) {
    state.progress_handler(state.progress_context, stream, state.compressed_total, state.decompressed_total);
  }
  state.read_pointer = state.buffer;
  return BlockResult::Loaded;
}

// A zero or negative count returns 0 without loading anything.
std::int32_t DecompressingRead(Stream& stream, void* destination, std::int32_t count) {
  if (count <= 0) return 0;
  DecompressorState& state = StateOf(stream);
  auto* out = static_cast<std::uint8_t*>(destination);
  std::uint32_t wanted = static_cast<std::uint32_t>(count);
  std::uint32_t delivered = 0;
  for (;;) {
    if (state.available > 0) {
      // When the current block cannot satisfy the rest, it is drained and the loop loads the next
      // block.
      if (wanted <= state.available) {
        std::memcpy(out, state.read_pointer, wanted);
        state.read_pointer += wanted;
        state.available -= wanted;
        delivered += wanted;
        return static_cast<std::int32_t>(delivered);
      }
      std::memcpy(out, state.read_pointer, state.available);
      out += state.available;
      delivered += state.available;
      wanted -= state.available;
      state.read_pointer += state.available;
      state.available = 0;
    }
    switch (LoadNextBlock(stream)) {
      case BlockResult::Loaded:
        break;
      case BlockResult::EndOfData:
        // At the end of the data the count copied so far is returned, which may be 0 or fewer than
        // requested.
        return static_cast<std::int32_t>(delivered);
      case BlockResult::Failure:
        // Returns -1 even when bytes were already copied in this call.
        return -1;
    }
  }
}

// The stream's position is DecompressedTotal - Available. Seeking back inside the
// current block only moves ReadPointer; seeking forward decompresses and discards
// blocks. Positions before the current block cannot be reached (each block is
// decompressed once per pass), nor can the end, whose position is not known.
std::int64_t DecompressingSeek(Stream& stream, std::int64_t move_to, SeekOrigin origin) {
  DecompressorState& state = StateOf(stream);
  // With decompressed_total 1000 and available 300, the position is 700.
  std::int64_t position = static_cast<std::int64_t>(state.decompressed_total) - state.available;
  if (move_to > INT32_MAX || move_to < -static_cast<std::int64_t>(UINT32_MAX)) return -1;  // beyond any position
  std::int64_t target;
  switch (origin) {
    case SeekOrigin::Begin:
      target = move_to;
      break;
    case SeekOrigin::Current:
      target = position + move_to;
      break;
    // Seeking from the end is not supported.
    default:
      return -1;
  }
  if (target < 0 || target > INT32_MAX) return -1;
  // read_pointer is null until the first block loads, so nothing has yet been consumed.
  std::int64_t consumed_in_block = state.read_pointer == nullptr ? 0 : state.read_pointer - state.buffer;
  std::int64_t block_start = position - consumed_in_block;
  if (target < block_start) return -1;
  // A target equal to decompressed_total stays in the current block with nothing available; only a
  // larger one loads and discards blocks.
  while (target > static_cast<std::int64_t>(state.decompressed_total)) {
    state.available = 0;
    if (LoadNextBlock(stream) != BlockResult::Loaded) return -1;
    block_start = static_cast<std::int64_t>(state.decompressed_total) - state.available;
  }
  // With a block covering 700 to 1000 and target 850, the offset is 150 and available becomes 150.
  std::uint32_t offset = static_cast<std::uint32_t>(target - block_start);
  state.read_pointer = state.buffer + offset;
  state.available = static_cast<std::uint32_t>(static_cast<std::int64_t>(state.decompressed_total) - target);
  return target;
}

// The size is unknown, so 0 is reported.
std::uint64_t DecompressingGetSize(Stream&) { return 0; }

void DecompressingSetSize(Stream&, std::uint64_t) {}

// Writes are ignored and report zero bytes written.
std::int32_t DecompressingWrite(Stream&, const void*, std::int32_t) { return 0; }

void DecompressingClose(Stream& stream) {
  DecompressorState* state = &StateOf(stream);
  std::free(state->buffer);
  // The destructor is called explicitly because the state was built by placement new in calloc
  // memory.
  state->~DecompressorState();
  std::free(state);
}

constexpr StreamOperations kDecompressingStreamOperations = {DecompressingSeek,  DecompressingGetSize,
                                                             DecompressingSetSize, DecompressingRead,
                                                             DecompressingWrite, DecompressingClose, nullptr};

}  // namespace

Stream CreateDecompressingStream(std::uint32_t block_size, Stream& source, ProgressHandler handler,
                                 void* handler_context) {
  // A failed UCL initialisation yields an empty Stream.
  if (ucl_init() != UCL_E_OK) return Stream();
  // The extra eighth plus 256 bytes give in-place decompression its room; block_size 65536 gives
  // 73984.
  std::uint64_t capacity = static_cast<std::uint64_t>(block_size) + block_size / 8 + 256;
  // A block_size near UINT32_MAX would overflow the 32-bit capacity field, so it yields an empty
  // Stream.
  if (capacity > UINT32_MAX) return Stream();
  void* memory = std::calloc(1, sizeof(DecompressorState));
  if (memory == nullptr) return Stream();
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(capacity)));
  // On failure the state memory is freed too, so nothing leaks.
  if (buffer == nullptr) {
    std::free(memory);
    return Stream();
  }
  auto* state = new (memory) DecompressorState();
  state->source = &source;
  state->buffer = buffer;
  state->block_size = block_size;
  state->capacity = static_cast<std::uint32_t>(capacity);
  state->progress_handler = handler;
  state->progress_context = handler_context;
  return Stream(&kDecompressingStreamOperations, state);
}

}  // namespace ztrx

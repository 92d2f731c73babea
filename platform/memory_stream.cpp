/*
 * Implements a growable in-memory stream whose state, reached through the stream's opaque state
 * pointer, owns a ByteBuffer and a 32-bit position. Seeking may go past the end; a read there
 * gives 0, and a write there zero-fills the gap. SetSize zero-fills any growth, and sizes and
 * positions stay within INT32_MAX. MemoryStreamBuffer exposes the buffer only for streams made by
 * CreateMemoryStream, recognised by their operations table. ReadFully loops over any stream's
 * Read.
 */
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/stream.h"

namespace ztrx {
namespace {

struct MemoryStreamState {
  ByteBuffer buffer;
  std::uint32_t position = 0;
};

MemoryStreamState& StateOf(Stream& stream) { return *static_cast<MemoryStreamState*>(stream.state()); }

std::int64_t MemorySeek(Stream& stream, std::int64_t move_to, SeekOrigin origin) {
  MemoryStreamState& state = StateOf(stream);
  std::int64_t base = origin == SeekOrigin::Begin     ? 0
                      : origin == SeekOrigin::Current ? state.position
                                                      : static_cast<std::int64_t>(state.buffer.size());
  // A memory stream is at most 2 GiB - 1 (its writes are counted in 32 bits).
  if (move_to < -INT32_MAX - base || move_to > INT32_MAX - base) return -1;
  const std::int64_t target = base + move_to;
  if (target < 0) return -1;
  // A failed seek leaves the position unchanged.
  state.position = static_cast<std::uint32_t>(target);
  return target;
}

std::uint64_t MemoryGetSize(Stream& stream) { return StateOf(stream).buffer.size(); }

void MemorySetSize(Stream& stream, std::uint64_t size) {
  MemoryStreamState& state = StateOf(stream);
  // Sizes beyond INT32_MAX, and failed resizes, leave the stream unchanged without reporting it.
  if (size > INT32_MAX) return;
  std::size_t old_size = state.buffer.size();
  const auto new_size = static_cast<std::size_t>(size);
  // ByteBuffer::Resize leaves new bytes uninitialised, hence the memset on growth.
  if (!state.buffer.Resize(new_size)) return;
  if (new_size > old_size) std::memset(state.buffer.data() + old_size, 0, new_size - old_size);
}

std::int32_t MemoryRead(Stream& stream, void* destination, std::int32_t count) {
  if (count <= 0) return 0;
  MemoryStreamState& state = StateOf(stream);
  std::size_t size = state.buffer.size();
  if (state.position >= size) return 0;
  std::size_t available = size - state.position;
  std::size_t taken = std::min<std::size_t>(available, static_cast<std::size_t>(count));
  std::memcpy(destination, state.buffer.data() + state.position, taken);
  state.position += static_cast<std::uint32_t>(taken);
  return static_cast<std::int32_t>(taken);
}

std::int32_t MemoryWrite(Stream& stream, const void* source, std::int32_t count) {
  if (count <= 0) return 0;
  MemoryStreamState& state = StateOf(stream);
  std::size_t end = static_cast<std::size_t>(state.position) + static_cast<std::size_t>(count);
  // The position and count are each at most INT32_MAX, so their sum cannot wrap; a write that
  // would end past INT32_MAX is refused whole.
  if (end > INT32_MAX) return -1;
  if (end > state.buffer.size()) {
    std::size_t old_size = state.buffer.size();
    // Reserving double the old size keeps repeated small writes cheap; for example, size 100 and a
    // write ending at 120 reserve 200.
    if (!state.buffer.Reserve(std::max(end, old_size * 2)) || !state.buffer.Resize(end)) return -1;
    // A write after a seek past the end zero-fills the gap between the old size and the position.
    if (state.position > old_size) std::memset(state.buffer.data() + old_size, 0, state.position - old_size);
  }
  std::memcpy(state.buffer.data() + state.position, source, static_cast<std::size_t>(count));
  state.position = static_cast<std::uint32_t>(end);
  return count;
}

void MemoryClose(Stream& stream) { std::unique_ptr<MemoryStreamState> owned(&StateOf(stream)); }

constexpr StreamOperations kMemoryStreamOperations = {MemorySeek,  MemoryGetSize, MemorySetSize,
                                                      MemoryRead, MemoryWrite,   MemoryClose, nullptr};

}  // namespace

Stream CreateMemoryStream(ByteBuffer content) {
  auto state = std::make_unique<MemoryStreamState>();
  state->buffer = std::move(content);
  return Stream(&kMemoryStreamOperations, state.release());
}

ByteBuffer* MemoryStreamBuffer(Stream& stream) {
  if (stream.operations() != &kMemoryStreamOperations) return nullptr;
  return &StateOf(stream).buffer;
}

// Stops early at the end of the stream, so the result may be below count. It gives -1 on a read
// error even after partial data, and chunks of at most 1 GiB keep each request within int32.
std::int64_t ReadFully(Stream& stream, void* destination, std::uint32_t count) {
  auto* out = static_cast<std::uint8_t*>(destination);
  std::uint32_t done = 0;
  while (done < count) {
    std::uint32_t chunk = std::min<std::uint32_t>(count - done, 1u << 30);
    std::int32_t got = stream.Read(out + done, static_cast<std::int32_t>(chunk));
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::uint32_t>(got);
  }
  return done;
}

}  // namespace ztrx

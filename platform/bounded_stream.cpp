/*
 * Wraps an open stream so that reads stop at a fixed byte offset `end`. The wrapper owns the inner
 * stream in a heap state that BoundedClose frees. The size is the smaller of the inner size and
 * `end`, seeks from the end count back from that bound, and writes are refused. Seeks from the
 * start or the current position go straight to the inner stream, so the position can pass `end`;
 * reads there give 0.
 */
#include <algorithm>
#include <memory>

#include "platform/stream.h"

namespace ztrx {
namespace {

struct BoundedStreamState {
  Stream inner;
  std::uint64_t end = 0;
};

BoundedStreamState& StateOf(Stream& stream) { return *static_cast<BoundedStreamState*>(stream.state()); }

std::uint64_t BoundedGetSize(Stream& stream) {
  BoundedStreamState& state = StateOf(stream);
  return std::min<std::uint64_t>(state.inner.GetSize(), state.end);
}

std::int64_t BoundedSeek(Stream& stream, std::int64_t move_to, SeekOrigin origin) {
  BoundedStreamState& state = StateOf(stream);
  if (origin != SeekOrigin::End) return state.inner.Seek(move_to, origin);
  // From the bounded end, not from the end of the inner stream.
  const std::uint64_t size = BoundedGetSize(stream);
  // Rejects a size or target past INT64_MAX before adding. For example, size 100 and move_to -30
  // seek the inner stream to 70, while move_to -130 gives target -30 and fails.
  if (size > INT64_MAX || (move_to > 0 && static_cast<std::uint64_t>(move_to) > INT64_MAX - size)) return -1;
  const std::int64_t target = static_cast<std::int64_t>(size) + move_to;
  if (target < 0) return -1;
  return state.inner.Seek(target, SeekOrigin::Begin);
}

void BoundedSetSize(Stream&, std::uint64_t) {}  // a read-only view

std::int32_t BoundedRead(Stream& stream, void* destination, std::int32_t count) {
  if (count <= 0) return 0;
  BoundedStreamState& state = StateOf(stream);
  const std::int64_t position = state.inner.Position();
  if (position < 0) return -1;
  // The bound is measured from the inner stream's own position, so it holds however that position
  // was reached.
  if (static_cast<std::uint64_t>(position) >= state.end) return 0;
  const std::uint64_t left = state.end - static_cast<std::uint64_t>(position);
  return state.inner.Read(destination, static_cast<std::int32_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(count))));
}

std::int32_t BoundedWrite(Stream&, const void*, std::int32_t) { return -1; }

// Taking ownership in a unique_ptr deletes the state, and with it the inner Stream member, when
// the function returns.
void BoundedClose(Stream& stream) { std::unique_ptr<BoundedStreamState> owned(&StateOf(stream)); }

constexpr StreamOperations kBoundedStreamOperations = {BoundedSeek,  BoundedGetSize, BoundedSetSize,
                                                       BoundedRead, BoundedWrite,   BoundedClose, nullptr};

}  // namespace

Stream CreateBoundedStream(Stream inner, std::uint64_t end) {
  // A closed inner stream gives a closed result, and no state is allocated for it.
  if (!inner.is_open()) return Stream();
  auto state = std::make_unique<BoundedStreamState>();
  state->inner = std::move(inner);
  state->end = end;
  return Stream(&kBoundedStreamOperations, state.release());
}

}  // namespace ztrx

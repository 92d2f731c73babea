#include "package/lzma_content.h"

#include <LzmaDec.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

namespace ztrx {
namespace {

// Compressed bytes are read from the source in pieces of this size.
constexpr std::uint32_t kInputChunk = 0x10000;
// A streamed content is decoded this far ahead of its reader at most, so that
// its bytes arrive in steps of a few milliseconds whatever the dictionary size.
constexpr std::size_t kDecodeStep = 1u << 20;

void* AllocateForDecoder(ISzAllocPtr, std::size_t size) { return std::malloc(size); }
void FreeForDecoder(ISzAllocPtr, void* address) { std::free(address); }
const ISzAlloc kDecoderAllocator = {AllocateForDecoder, FreeForDecoder};

// Owns the decoder's probability tables.
class DecoderState {
 public:
  DecoderState() { LzmaDec_CONSTRUCT(&decoder_); }
  ~DecoderState() { LzmaDec_FreeProbs(&decoder_, &kDecoderAllocator); }
  DecoderState(const DecoderState&) = delete;
  DecoderState& operator=(const DecoderState&) = delete;
  CLzmaDec& decoder() { return decoder_; }

 private:
  CLzmaDec decoder_;
};

// The compressed bytes read from the source and not yet taken by the decoder.
struct DecoderInput {
  ByteBuffer buffer;
  std::size_t at = 0;
  std::size_t end = 0;
};

// Reads the property bytes and sets the decoder up for them.
LoadOutcome StartDecoder(Stream& source, DecoderState& state, DecoderInput& input) {
  std::uint8_t properties[kLzmaPropertiesSize];
  if (ReadFully(source, properties, kLzmaPropertiesSize) != kLzmaPropertiesSize) return LoadOutcome::Failed;
  const SRes allocated = LzmaDec_AllocateProbs(&state.decoder(), properties, kLzmaPropertiesSize, &kDecoderAllocator);
  if (allocated == SZ_ERROR_MEM) return LoadOutcome::OutOfMemory;
  if (allocated != SZ_OK) return LoadOutcome::Failed;  // lc/lp/pb out of range
  LzmaDec_Init(&state.decoder());
  if (!input.buffer.Resize(kInputChunk)) return LoadOutcome::OutOfMemory;
  return LoadOutcome::Loaded;
}

// Decodes until the decoder's dicPos reaches `limit` (inside its dictionary
// `dic` of `dic_size` bytes), reading the source only when the decoder has
// taken every byte it was given and needs more. Failed when the stream is
// damaged, ends by its end marker, or the source ends or fails first: the
// same verdict however the output is cut into steps.
LoadOutcome DecodeTo(CLzmaDec& decoder, std::uint8_t* dic, std::size_t dic_size, std::size_t limit, Stream& source,
                     DecoderInput& input) {
  decoder.dic = dic;
  decoder.dicBufSize = dic_size;
  while (decoder.dicPos < limit) {
    SizeT consumed = input.end - input.at;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes result =
        LzmaDec_DecodeToDic(&decoder, limit, input.buffer.data() + input.at, &consumed, LZMA_FINISH_ANY, &status);
    input.at += consumed;
    if (result != SZ_OK) return LoadOutcome::Failed;
    if (decoder.dicPos == limit) break;
    // Ended by its end marker; the decoder takes every byte before it asks for more.
    if (status != LZMA_STATUS_NEEDS_MORE_INPUT || input.at != input.end) return LoadOutcome::Failed;
    const std::int32_t got = source.Read(input.buffer.data(), static_cast<std::int32_t>(kInputChunk));
    if (got <= 0) return LoadOutcome::Failed;  // a stream failure, or the stream ends too early
    input.at = 0;
    input.end = static_cast<std::size_t>(got);
  }
  return LoadOutcome::Loaded;
}

LoadOutcome Decode(Stream& source, std::uint32_t unpacked_size, ByteBuffer& content) {
  DecoderState state;
  DecoderInput input;
  const LoadOutcome started = StartDecoder(source, state, input);
  if (started != LoadOutcome::Loaded) return started;
  CLzmaDec& decoder = state.decoder();
  const std::size_t unpacked = unpacked_size;
  // The content is the decoder's whole dictionary and it never wraps: every
  // distance the decoder accepts lies inside what it has written, so the
  // buffer may move and grow between calls.
  decoder.dicPos = 0;
  while (decoder.dicPos < unpacked) {
    if (decoder.dicPos == content.capacity()) {
      content.Resize(decoder.dicPos);  // what the decoder wrote is kept by the growth: cannot fail
      const std::size_t room = std::min(unpacked, std::max<std::size_t>(kInputChunk, content.capacity() * 2));
      if (!content.Reserve(room) && !content.Reserve(std::min(unpacked, decoder.dicPos + kInputChunk))) {
        return LoadOutcome::OutOfMemory;
      }
    }
    const LoadOutcome step = DecodeTo(decoder, content.data(), content.capacity(),
                                      std::min(unpacked, content.capacity()), source, input);
    if (step != LoadOutcome::Loaded) return step;
  }
  return LoadOutcome::Loaded;
}

// The state of a stream made by OpenLzmaContentStream: the decoder writes
// into `ring`, and the reader takes the bytes between `taken` and dicPos.
struct RingState {
  Stream* source = nullptr;  // not owned
  DecoderState decoder;
  DecoderInput input;
  ByteBuffer ring;
  std::uint64_t unpacked = 0;
  std::uint64_t decoded = 0;  // bytes the decoder has written so far
  std::size_t taken = 0;      // ring offset of the next byte to deliver
  bool failed = false;        // sticky: a damaged stream delivers nothing more
};

RingState& RingOf(Stream& stream) { return *static_cast<RingState*>(stream.state()); }

std::int32_t RingRead(Stream& stream, void* destination, std::int32_t count) {
  RingState& state = RingOf(stream);
  if (state.failed) return -1;
  CLzmaDec& decoder = state.decoder.decoder();
  auto* out = static_cast<std::uint8_t*>(destination);
  std::size_t delivered = 0;
  const std::size_t wanted = count <= 0 ? 0 : static_cast<std::size_t>(count);
  while (delivered < wanted) {
    if (state.taken < decoder.dicPos) {
      const std::size_t piece = std::min(wanted - delivered, decoder.dicPos - state.taken);
      std::memcpy(out + delivered, state.ring.data() + state.taken, piece);
      state.taken += piece;
      delivered += piece;
      continue;
    }
    if (state.decoded == state.unpacked) break;  // the content's end
    if (decoder.dicPos == state.ring.size()) decoder.dicPos = state.taken = 0;  // the ring wraps
    const std::uint64_t left = state.unpacked - state.decoded;
    const std::size_t step = left < kDecodeStep ? static_cast<std::size_t>(left) : kDecodeStep;
    const std::size_t from = decoder.dicPos;
    const std::size_t limit = std::min(state.ring.size(), from + step);
    if (DecodeTo(decoder, state.ring.data(), state.ring.size(), limit, *state.source, state.input) !=
        LoadOutcome::Loaded) {
      state.failed = true;
      return -1;
    }
    state.decoded += decoder.dicPos - from;
  }
  return static_cast<std::int32_t>(delivered);
}

// Only the position can be asked for: the stream is read forward once.
std::int64_t RingSeek(Stream& stream, std::int64_t move_to, SeekOrigin origin) {
  RingState& state = RingOf(stream);
  if (origin != SeekOrigin::Current || move_to != 0) return -1;
  const std::uint64_t ahead = state.decoder.decoder().dicPos - state.taken;
  return static_cast<std::int64_t>(state.decoded - ahead);
}

std::uint64_t RingGetSize(Stream&) { return 0; }
void RingSetSize(Stream&, std::uint64_t) {}
std::int32_t RingWrite(Stream&, const void*, std::int32_t) { return -1; }

void RingClose(Stream& stream) {
  RingState* state = &RingOf(stream);
  state->~RingState();
  std::free(state);
}

constexpr StreamOperations kRingStreamOperations = {RingSeek, RingGetSize, RingSetSize, RingRead, RingWrite, RingClose};

}  // namespace

LoadOutcome LoadLzmaContent(Stream& source, std::uint32_t unpacked_size, ByteBuffer& content) {
  content.Release();
  const LoadOutcome outcome = Decode(source, unpacked_size, content);
  if (outcome != LoadOutcome::Loaded) {
    content.Release();
    return outcome;
  }
  content.Resize(unpacked_size);  // the decoder filled the room up to here: cannot fail
  return outcome;
}

Stream OpenLzmaContentStream(Stream& source, std::uint32_t unpacked_size, LoadOutcome& outcome) {
  outcome = LoadOutcome::OutOfMemory;
  void* memory = std::malloc(sizeof(RingState));
  if (memory == nullptr) return Stream();
  Stream stream(&kRingStreamOperations, new (memory) RingState());
  RingState& state = RingOf(stream);
  state.source = &source;
  state.unpacked = unpacked_size;
  outcome = StartDecoder(source, state.decoder, state.input);
  if (outcome != LoadOutcome::Loaded) return Stream();
  // The ring holds the dictionary that the properties name (at least 4 KiB:
  // the decoder's reading of them), or the whole content when that is less.
  const std::uint32_t dictionary = state.decoder.decoder().prop.dicSize;
  const auto ring_size = static_cast<std::size_t>(std::min(dictionary, unpacked_size));
  if (!state.ring.Resize(ring_size)) {
    outcome = LoadOutcome::OutOfMemory;
    return Stream();
  }
  state.decoder.decoder().dicPos = 0;
  return stream;
}

}  // namespace ztrx

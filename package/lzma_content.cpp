#include "package/lzma_content.h"

#include <LzmaDec.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace ztrx {
namespace {

// Compressed bytes are read from the source in pieces of this size.
constexpr std::uint32_t kInputChunk = 0x10000;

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

LoadOutcome Decode(Stream& source, std::uint32_t unpacked_size, ByteBuffer& content) {
  std::uint8_t properties[kLzmaPropertiesSize];
  if (ReadFully(source, properties, kLzmaPropertiesSize) != kLzmaPropertiesSize) return LoadOutcome::Failed;
  DecoderState state;
  CLzmaDec& decoder = state.decoder();
  const SRes allocated = LzmaDec_AllocateProbs(&decoder, properties, kLzmaPropertiesSize, &kDecoderAllocator);
  if (allocated == SZ_ERROR_MEM) return LoadOutcome::OutOfMemory;
  if (allocated != SZ_OK) return LoadOutcome::Failed;  // lc/lp/pb out of range
  LzmaDec_Init(&decoder);
  if (unpacked_size == 0) return LoadOutcome::Loaded;

  std::optional<ByteBuffer> input = ByteBuffer::Allocate(kInputChunk);
  if (!input) return LoadOutcome::OutOfMemory;
  std::size_t input_at = 0, input_end = 0;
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
    if (input_at == input_end) {
      const std::int32_t got = source.Read(input->data(), static_cast<std::int32_t>(kInputChunk));
      if (got <= 0) return LoadOutcome::Failed;  // a stream failure, or the stream ends too early
      input_at = 0;
      input_end = static_cast<std::size_t>(got);
    }
    decoder.dic = content.data();
    decoder.dicBufSize = content.capacity();
    SizeT consumed = input_end - input_at;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes result = LzmaDec_DecodeToDic(&decoder, std::min(unpacked, content.capacity()), input->data() + input_at,
                                            &consumed, LZMA_FINISH_ANY, &status);
    input_at += consumed;
    if (result != SZ_OK) return LoadOutcome::Failed;
    if (status == LZMA_STATUS_FINISHED_WITH_MARK && decoder.dicPos < unpacked) return LoadOutcome::Failed;
  }
  return LoadOutcome::Loaded;
}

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

}  // namespace ztrx

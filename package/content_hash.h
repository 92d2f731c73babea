#pragma once
// The hash a Checked entry keeps of the file it makes.

#include <cstdint>

#include "platform/byte_buffer.h"

namespace ztrx {

// XXH64 with seed 0 of `bytes` (xxHash, Debian's libxxhash-dev, compiled in
// from its header). Never fails.
std::uint64_t ContentHash(ByteSpan bytes);

// The same hash over bytes that arrive in pieces of any sizes, so that a file
// is hashed as it is read or written, never held whole. Never fails.
class ContentHasher {
 public:
  ContentHasher();
  void Add(ByteSpan bytes);
  // ContentHash of every byte added so far; adding may go on afterwards.
  std::uint64_t Digest() const;

 private:
  alignas(8) unsigned char state_[88];  // an XXH64_state_t, whose layout only content_hash.cpp sees
};

}  // namespace ztrx

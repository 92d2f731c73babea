#include "package/content_hash.h"

#include <new>

// Only XXH64 is needed: without XXH3 the header compiles to that one function.
#define XXH_INLINE_ALL
#define XXH_NO_XXH3
#include <xxhash.h>

namespace ztrx {
namespace {

static_assert(sizeof(XXH64_state_t) <= 88 && alignof(XXH64_state_t) <= 8, "ContentHasher's room for the state");

}  // namespace

std::uint64_t ContentHash(ByteSpan bytes) { return XXH64(bytes.data(), bytes.size(), 0); }

ContentHasher::ContentHasher() { XXH64_reset(new (state_) XXH64_state_t, 0); }

void ContentHasher::Add(ByteSpan bytes) {
  XXH64_update(std::launder(reinterpret_cast<XXH64_state_t*>(state_)), bytes.data(), bytes.size());
}

std::uint64_t ContentHasher::Digest() const {
  return XXH64_digest(std::launder(reinterpret_cast<const XXH64_state_t*>(state_)));
}

}  // namespace ztrx

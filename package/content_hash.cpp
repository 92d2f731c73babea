#include "package/content_hash.h"

// Only XXH64 is needed: without XXH3 the header compiles to that one function.
#define XXH_INLINE_ALL
#define XXH_NO_XXH3
#include <xxhash.h>

namespace ztrx {

std::uint64_t ContentHash(ByteSpan bytes) { return XXH64(bytes.data(), bytes.size(), 0); }

}  // namespace ztrx

#pragma once
// The hash a Checked entry keeps of the file it makes.

#include <cstdint>

#include "platform/byte_buffer.h"

namespace ztrx {

// XXH64 with seed 0 of `bytes` (xxHash, Debian's libxxhash-dev, compiled in
// from its header). Never fails.
std::uint64_t ContentHash(ByteSpan bytes);

}  // namespace ztrx

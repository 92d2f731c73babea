#pragma once
// Suffix sorting by libdivsufsort, whose 32-bit and 64-bit headers cannot share
// one translation unit.

#include <cstdint>

#include "platform/byte_buffer.h"

namespace ztrx::packer {

// Fills `suffixes` (text.size() entries) with the suffix array of `text`, which
// must be shorter than 2 GiB. False when the library fails.
bool SortSuffixes32(ByteSpan text, std::int32_t* suffixes);
// The same for texts of any size.
bool SortSuffixes64(ByteSpan text, std::int64_t* suffixes);

}  // namespace ztrx::packer

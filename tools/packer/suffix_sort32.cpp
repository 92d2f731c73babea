/*
 * Runs libdivsufsort's 32-bit sort over the whole text; a return of 0 means success.
 */
#include <divsufsort.h>

#include "tools/packer/suffix_sort.h"

namespace ztrx::packer {

bool SortSuffixes32(ByteSpan text, std::int32_t* suffixes) {
  return divsufsort(text.data(), suffixes, static_cast<saidx_t>(text.size())) == 0;
}

}  // namespace ztrx::packer

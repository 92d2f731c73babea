/*
 * Runs the library's 64-bit sort over the whole text; a return of 0 means success.
 */
#include <divsufsort64.h>

#include "tools/packer/suffix_sort.h"

namespace ztrx::packer {

bool SortSuffixes64(ByteSpan text, std::int64_t* suffixes) {
  return divsufsort64(text.data(), suffixes, static_cast<saidx64_t>(text.size())) == 0;
}

}  // namespace ztrx::packer

#pragma once
// The matcher for large old versions: finds the new content's runs of the old
// version through a table of hashes of the old version's 32-byte blocks, so
// that its memory is a small fraction of the old version (a suffix array needs
// four to eight times it). It gives the same kind of matches as the suffix
// array's matcher, so both delta forms are encoded from them alike.

#include <cstdint>

#include "platform/byte_buffer.h"
#include "tools/packer/delta_engine.h"

namespace ztrx::packer {

// Old versions from this size on are matched by blocks (FindMatchesByBlocks);
// smaller ones through the suffix array, and only files below it (both old
// and new) are weighed in the reference-aware forms.
inline constexpr std::uint64_t kBlockMatchingFrom = DeltaTuning{}.block_matching_from;

// Bytes of the old version each hash stands for; an alignment starts at an
// exact match of at least this many bytes (or, on the offset used last, of
// tuning.min_resume bytes).
inline constexpr std::uint32_t kMatchBlock = 32;

// Inside an alignment, equal runs shorter than this go with the changed bytes
// around them as one Insert (the suffix array's matcher copies even single
// bytes), so that the list of copies stays a fraction of the file.
inline constexpr std::uint32_t kBlockMinInnerCopy = 8;

// The matches of `new_content` on `old_version` (each under 4 GiB), as
// FindMatches gives them: alignments (from their first to their last equal
// byte, new-content order, no overlap) and the exact copies inside them.
// Memory: the old version's block table (4 bytes per 16 to 32 bytes of it)
// and the matches, which never hold more records than one per 64 new bytes
// (past that, the rest of the new content is left to be inserted). Throws
// std::bad_alloc when memory is short.
DeltaMatches FindMatchesByBlocks(ByteSpan old_version, ByteSpan new_content, const DeltaTuning& tuning = {},
                                 const DeltaProgress& progress = {});

// The bytes FindMatchesByBlocks holds for its table over an old version of `old_size` bytes.
std::uint64_t BlockTableBytes(std::uint64_t old_size);

}  // namespace ztrx::packer

#pragma once
// The delta engine: finds runs of the old version in the new content and
// writes the delta instruction stream (CopyForward, CopyBackward, Insert) that
// rebuilds the new content, choosing what stays small once the stream is
// NRV2E-compressed.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tools/package_writer/package_writer.h"
#include "platform/byte_buffer.h"
#include "tools/packer/suffix_index.h"

namespace ztrx::packer {

// Knobs of the matcher; the defaults were tuned on recompiled Windows programs
// (scripts/bench-corpus.sh), by the size of the NRV2E-compressed stream.
struct DeltaTuning {
  // Shortest exact match that starts a new alignment of new content on the old version.
  std::uint32_t min_anchor = 12;
  // Shortest exact match that resumes one of the recently used alignments.
  std::uint32_t min_resume = 6;
  // Deep inside stretches without an alignment, the suffix array is probed at
  // every step-th byte only.
  std::uint32_t probe_step = 2;
  // An alignment ends once its running score (+1 per equal byte, -1 per
  // different one) falls this far below its best.
  std::uint32_t drop_limit = 12;
  // Inside an alignment, equal runs shorter than this travel with the changed
  // bytes around them as one Insert. Even a single equal byte pays as a copy:
  // NRV2E shrinks the regular command bytes of a continued alignment far more
  // than the literal it replaces.
  std::uint32_t min_inner_copy = 1;
  // Places of a long exact match compared for the one that goes on matching best.
  std::size_t anchor_candidates = 16;
  // Near the last alignment (within this many bytes), a run this long starts one.
  std::uint32_t near_window = 64;
  std::uint32_t min_near = 6;
  // Another alignment takes over where it runs this much longer than the current one.
  std::uint32_t switch_margin = 12;
  // An alignment that copies fewer bytes than this in total is inserted instead.
  std::uint32_t min_alignment_copy = 16;
};

// A run of the old version that the new content holds at `new_begin`.
struct CopyRun {
  std::uint64_t new_begin = 0;
  std::uint64_t old_begin = 0;
  std::uint64_t length = 0;
};

// Told, now and then, how many bytes of the new content are matched so far.
using DeltaProgress = std::function<void(std::uint64_t new_bytes_done)>;

// The copies, in new-content order and without overlap, that rebuild `new_content`
// from `old_version`; the bytes between them are inserted. `index` indexes `old_version`.
std::vector<CopyRun> FindCopies(const SuffixIndex& index, ByteSpan old_version, ByteSpan new_content,
                                const DeltaTuning& tuning = {}, const DeltaProgress& progress = {});

// The instruction stream for `copies` (as FindCopies gives them; both files
// under 4 GiB). A run that ends at or past the old version's cursor while
// starting before it, which no single copy instruction can reach, is split in
// two or loses its first byte to the Insert before it. Throws std::bad_alloc
// when memory is short.
writer::Bytes EncodeCopies(ByteSpan old_version, ByteSpan new_content, const std::vector<CopyRun>& copies);

// Both steps with a fresh index: nullopt when the index cannot be built
// (memory is short). Throws std::bad_alloc when memory runs out later.
std::optional<writer::Bytes> ComputeDelta(ByteSpan old_version, ByteSpan new_content, const DeltaTuning& tuning = {},
                                          const DeltaProgress& progress = {});

}  // namespace ztrx::packer

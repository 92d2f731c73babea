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
  // Approximate form: alignments on one offset at most this far apart are one
  // copy (the bytes between go as differences).
  std::uint32_t approx_merge_gap = 32;
  // Approximate form: an equal run at least this long is an exact copy, with
  // no differences.
  std::uint32_t approx_exact_run = 4096;
  // Reference-aware form: which references the installer re-points (only the
  // package format's rules make packages that install; the others measure).
  ReferenceRules reference_rules;
  // Reference-aware form: its copies are matched on both images with every
  // reference field set to zero (code that moved matches whatever its
  // references point at); false takes the approximate form's alignments.
  bool reference_matching = true;
  // Reference-aware form: the new base-relocation table is copied from the
  // table predicted through the copies; false copies it from the old bytes.
  bool predict_relocations = true;
  // 64-bit reference-aware form: the new exception table is copied from the
  // table predicted through the copies; false copies it from the old bytes.
  bool predict_exceptions = true;
  // Old versions from this size on are matched by blocks (FindMatchesByBlocks)
  // instead of through a suffix array, and only pairs of files both below it
  // are weighed in the reference-aware forms (kBlockMatchingFrom; tests lower it).
  std::uint64_t block_matching_from = std::uint64_t{64} << 20;
};

// A run of the old version that the new content holds at `new_begin`.
struct CopyRun {
  std::uint64_t new_begin = 0;
  std::uint64_t old_begin = 0;
  std::uint64_t length = 0;
};

// What the matcher found: `copies` as FindCopies gives them, and `alignments`,
// each from the first to the last equal byte of one alignment (new-content
// order, no overlap), which the approximate form copies whole.
struct DeltaMatches {
  std::vector<CopyRun> copies;
  std::vector<CopyRun> alignments;
};

// Told, now and then, how many bytes of the new content are matched so far.
using DeltaProgress = std::function<void(std::uint64_t new_bytes_done)>;

// The copies, in new-content order and without overlap, that rebuild `new_content`
// from `old_version`; the bytes between them are inserted. `index` indexes `old_version`.
std::vector<CopyRun> FindCopies(const SuffixIndex& index, ByteSpan old_version, ByteSpan new_content,
                                const DeltaTuning& tuning = {}, const DeltaProgress& progress = {});

DeltaMatches FindMatches(const SuffixIndex& index, ByteSpan old_version, ByteSpan new_content,
                         const DeltaTuning& tuning = {}, const DeltaProgress& progress = {});

// The instruction stream for `copies` (as FindCopies gives them; both files
// under 4 GiB). A run that ends at or past the old version's cursor while
// starting before it, which no single copy instruction can reach, is split in
// two or loses its first byte to the Insert before it. Throws std::bad_alloc
// when memory is short.
writer::Bytes EncodeCopies(ByteSpan old_version, ByteSpan new_content, const std::vector<CopyRun>& copies);

// The approximate form's EntryData for `alignments` (as FindMatches gives
// them): each one copy plus differences, long equal runs inside as exact
// copies, the bytes between as inserts. Throws std::bad_alloc when memory is short.
writer::Bytes EncodeApproximate(ByteSpan old_version, ByteSpan new_content, const std::vector<CopyRun>& alignments,
                                const DeltaTuning& tuning = {});

// The reference-aware form's EntryData for `alignments` (as FindMatches
// gives them): the new image's layout, then the approximate form's EntryData
// whose differences are taken against the copies with their references
// predicted as the installer predicts them; with tuning.predict_relocations,
// the new base-relocation table copied from the predicted one (and, for x86-64
// images, with tuning.predict_exceptions, the exception table). nullopt unless
// both files are PE32 x86 images or both PE32+ x86-64 images (their
// architecture is ReferenceArchitecture's). Throws std::bad_alloc when memory is short.
std::optional<writer::Bytes> EncodeReferenceAware(ByteSpan old_version, ByteSpan new_content,
                                                  const std::vector<CopyRun>& alignments, const DeltaTuning& tuning = {});

// The architecture both images share, for the reference-aware forms; nullopt
// when they are not both PE32 x86 or both PE32+ x86-64 images.
std::optional<ImageArchitecture> ReferenceArchitecture(ByteSpan old_version, ByteSpan new_content);

// `image` with the bytes of every reference field (FindReferences) in code
// set to zero (a table's RVAs stay); nullopt when it is no PE32 x86 or PE32+ x86-64 image. Throws std::bad_alloc when memory is short.
std::optional<writer::Bytes> WithoutReferences(ByteSpan image);

// The reference-aware form's EntryData: over `alignments` (the approximate
// form's), or, with tuning.reference_matching, over alignments matched anew on
// both images WithoutReferences. nullopt when either file is no PE32 x86
// image. Throws std::bad_alloc when memory is short.
std::optional<writer::Bytes> ComputeReferenceAware(ByteSpan old_version, ByteSpan new_content,
                                                   const std::vector<CopyRun>& alignments, const DeltaTuning& tuning = {});

// Both steps with a fresh index: nullopt when the index cannot be built
// (memory is short). Throws std::bad_alloc when memory runs out later.
std::optional<writer::Bytes> ComputeDelta(ByteSpan old_version, ByteSpan new_content, const DeltaTuning& tuning = {},
                                          const DeltaProgress& progress = {});

// The forms from one match: the copy/insert stream, the approximate one, and
// the reference-aware one when both files are PE32 x86 images.
struct DeltaForms {
  writer::Bytes copy_insert;
  writer::Bytes approximate;
  std::optional<writer::Bytes> reference_aware;
  // The same form over the approximate form's alignments, when
  // tuning.reference_matching made the one above from its own: on some pairs
  // it is the smaller.
  std::optional<writer::Bytes> reference_aware_plain;
  // Which reference-aware form the two above are (X64: kinds Ref64From*).
  ImageArchitecture reference_architecture = ImageArchitecture::X86;
};
// Old versions of tuning.block_matching_from bytes or more are matched by
// blocks, and only smaller files get the reference-aware forms.
// nullopt when the index cannot be built (memory is short). Throws
// std::bad_alloc when memory runs out later.
std::optional<DeltaForms> ComputeDeltaForms(ByteSpan old_version, ByteSpan new_content, const DeltaTuning& tuning = {},
                                            const DeltaProgress& progress = {});

}  // namespace ztrx::packer

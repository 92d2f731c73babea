#include "tools/packer/delta_engine.h"

#include "tools/packer/block_matcher.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

namespace ztrx::packer {
namespace {

using writer::Instruction;
using writer::InstructionKind;

// The suffix array compares at most this much; alignments extend past it byte by byte.
constexpr std::uint64_t kSearchCap = 1 << 12;
constexpr std::size_t kRecentAlignments = 4;
// Runs shorter than this are checked against the suffix array for a better alignment.
constexpr std::uint64_t kShortRun = 16;
constexpr std::uint64_t kProgressStep = 1 << 20;
// The first bytes after an alignment ends are all probed; deeper in new
// content only every probe_step-th (the backward extension finds the start).
constexpr std::uint64_t kDenseProbes = 64;
// Bytes after an exact match over which candidate alignments are compared.
constexpr std::uint64_t kLookahead = 128;

class Matcher {
 public:
  Matcher(const SuffixIndex& index, ByteSpan old_version, ByteSpan new_content, const DeltaTuning& tuning,
          const DeltaProgress& progress)
      : index_(index), old_(old_version), new_(new_content), tuning_(tuning), progress_(progress) {}

  DeltaMatches Run() {
    std::uint64_t covered = 0;  // new bytes before this are decided
    std::uint64_t next_report = 0;
    while (covered < new_.size()) {
      if (progress_ && covered >= next_report) {
        progress_(covered);
        next_report = covered + kProgressStep;
      }
      std::uint64_t anchor = 0;
      std::int64_t offset = 0;
      if (!FindAnchor(covered, anchor, offset)) break;
      std::uint64_t begin = ExtendBackward(anchor, offset, covered);
      std::uint64_t end = ExtendForward(anchor, offset);
      Decompose(begin, end, offset);
      Remember(offset);
      covered = end;
    }
    return {std::move(copies_), std::move(alignments_)};
  }

 private:
  // Whether new byte `position` equals the old byte `offset` away from it.
  bool Equal(std::uint64_t position, std::int64_t offset) const {
    std::int64_t old_position = static_cast<std::int64_t>(position) + offset;
    return old_position >= 0 && static_cast<std::uint64_t>(old_position) < old_.size() &&
           old_[static_cast<std::uint64_t>(old_position)] == new_[position];
  }

  bool EqualRun(std::uint64_t position, std::int64_t offset, std::uint64_t length) const {
    std::int64_t old_position = static_cast<std::int64_t>(position) + offset;
    if (old_position < 0 || static_cast<std::uint64_t>(old_position) + length > old_.size()) return false;
    return std::memcmp(old_.data() + old_position, new_.data() + position, length) == 0;
  }

  // Length of the exact run of the alignment at `position`, up to `limit`.
  std::uint64_t RunLength(std::uint64_t position, std::int64_t offset, std::uint64_t limit) const {
    std::uint64_t n = 0;
    while (n < limit && position + n < new_.size() && Equal(position + n, offset)) ++n;
    return n;
  }

  // Whether the suffix array knows a run at `position` clearly longer than
  // `current` bytes; its alignment then goes to `offset`.
  bool BetterAlignment(std::uint64_t position, std::uint64_t current, std::int64_t& offset) const {
    std::vector<OldMatch> matches =
        index_.Matches(new_.subspan(position), tuning_.min_anchor, kSearchCap, tuning_.anchor_candidates);
    if (matches.empty() || (current > 0 && matches.front().length < current + tuning_.switch_margin)) return false;
    // Among places with a long exact match, the one that goes on matching best.
    std::uint64_t best_score = 0;
    for (const OldMatch& match : matches) {
      std::int64_t candidate = static_cast<std::int64_t>(match.old_position) - static_cast<std::int64_t>(position);
      std::uint64_t score = match.length;
      std::uint64_t end = std::min<std::uint64_t>(new_.size(), position + match.length + kLookahead);
      for (std::uint64_t k = position + match.length; k < end; ++k) score += Equal(k, candidate) ? 1 : 0;
      if (score > best_score) {
        best_score = score;
        offset = candidate;
      }
    }
    return true;
  }

  // The first place at or after `from` where an alignment starts: a recent one
  // resuming (unless a new one is clearly longer there), or a new one from the
  // suffix array.
  bool FindAnchor(std::uint64_t from, std::uint64_t& anchor, std::int64_t& offset) const {
    for (std::uint64_t j = from; j + tuning_.min_resume <= new_.size(); ++j) {
      for (std::size_t r = 0; r < recent_count_; ++r) {
        std::uint64_t run = RunLength(j, recent_[r], kShortRun);
        if (run >= tuning_.min_resume) {
          anchor = j;
          offset = recent_[r];
          if (run < kShortRun) BetterAlignment(j, run, offset);
          return true;
        }
      }
      if (recent_count_ > 0 && tuning_.near_window > 0) {
        // A short run close to where the last alignment points: its distance is cheap.
        std::int64_t base = recent_[0];
        for (std::int64_t delta = -static_cast<std::int64_t>(tuning_.near_window);
             delta <= static_cast<std::int64_t>(tuning_.near_window); ++delta) {
          if (delta == 0) continue;
          std::uint64_t run = RunLength(j, base + delta, kShortRun);
          if (run >= tuning_.min_near) {
            anchor = j;
            offset = base + delta;
            if (run < kShortRun) BetterAlignment(j, run, offset);
            return true;
          }
        }
      }
      bool deep = j - from >= kDenseProbes;
      if ((deep && (j - from) % tuning_.probe_step != 0) || j + tuning_.min_anchor > new_.size()) continue;
      if (BetterAlignment(j, 0, offset)) {
        anchor = j;
        return true;
      }
    }
    return false;
  }

  // End of the best-scoring stretch of the alignment from `start` on.
  std::uint64_t ExtendForward(std::uint64_t start, std::int64_t offset) const {
    std::int64_t score = 0, best = 0;
    std::uint64_t best_end = start;
    bool after_mismatch = false;
    for (std::uint64_t k = start; k < new_.size(); ++k) {
      if (Equal(k, offset)) {
        // After changed bytes, a short run may be where another alignment takes over.
        if (after_mismatch) {
          std::uint64_t run = RunLength(k, offset, kShortRun);
          std::int64_t other = 0;
          if (run < kShortRun && BetterAlignment(k, run, other) && other != offset) break;
          after_mismatch = false;
        }
        if (++score > best) {
          best = score;
          best_end = k + 1;
        }
      } else {
        after_mismatch = true;
        if (--score < best - static_cast<std::int64_t>(tuning_.drop_limit)) break;
      }
    }
    return best_end;
  }

  // Start of the best-scoring stretch of the alignment that ends at `start`, not below `floor`.
  std::uint64_t ExtendBackward(std::uint64_t start, std::int64_t offset, std::uint64_t floor) const {
    std::int64_t score = 0, best = 0;
    std::uint64_t best_begin = start;
    for (std::uint64_t k = start; k > floor; --k) {
      if (Equal(k - 1, offset)) {
        if (++score > best) {
          best = score;
          best_begin = k - 1;
        }
      } else if (--score < best - static_cast<std::int64_t>(tuning_.drop_limit)) {
        break;
      }
    }
    return best_begin;
  }

  // Splits an alignment into the equal runs worth a copy; the rest is inserted.
  void Decompose(std::uint64_t begin, std::uint64_t end, std::int64_t offset) {
    std::size_t first = copies_.size();
    std::uint64_t copied = 0;
    std::uint64_t k = begin;
    while (k < end) {
      std::uint64_t run_end = k;
      while (run_end < end && Equal(run_end, offset)) ++run_end;
      if (run_end - k >= tuning_.min_inner_copy) {
        copies_.push_back({k, static_cast<std::uint64_t>(static_cast<std::int64_t>(k) + offset), run_end - k});
        copied += run_end - k;
      }
      k = run_end;
      while (k < end && !Equal(k, offset)) ++k;
    }
    if (copied < tuning_.min_alignment_copy) {
      copies_.resize(first);
    } else {
      // From its first equal byte to its last, as the approximate form copies it.
      const CopyRun& head = copies_[first];
      const CopyRun& tail = copies_.back();
      alignments_.push_back({head.new_begin, head.old_begin, tail.new_begin + tail.length - head.new_begin});
    }
  }

  void Remember(std::int64_t offset) {
    std::size_t at = 0;
    while (at < recent_count_ && recent_[at] != offset) ++at;
    if (at == recent_count_) {
      if (recent_count_ < kRecentAlignments) ++recent_count_;
      at = recent_count_ - 1;
    }
    for (; at > 0; --at) recent_[at] = recent_[at - 1];
    recent_[0] = offset;
  }

  const SuffixIndex& index_;
  ByteSpan old_;
  ByteSpan new_;
  const DeltaTuning& tuning_;
  const DeltaProgress& progress_;
  std::array<std::int64_t, kRecentAlignments> recent_{};
  std::size_t recent_count_ = 0;
  std::vector<CopyRun> copies_;
  std::vector<CopyRun> alignments_;
};

class StreamWriter {
 public:
  explicit StreamWriter(ByteSpan new_content) : new_(new_content) {}

  void Insert(std::uint64_t begin, std::uint64_t end) {
    if (begin == end) return;
    writer::Bytes literal(new_.begin() + static_cast<std::ptrdiff_t>(begin), new_.begin() + static_cast<std::ptrdiff_t>(end));
    Append(Instruction::Insert(std::move(literal)));
  }

  // Copies old [start, start + length) by the cursor rules; the run must be
  // reachable: at or after the cursor, or ending before cursor - 1.
  void Copy(std::uint64_t start, std::uint64_t length) {
    auto run = static_cast<std::uint32_t>(length);
    if (start >= cursor_) {
      Append(Instruction::CopyForward(run, static_cast<std::uint32_t>(start - cursor_)));
    } else {
      Append(Instruction::CopyBackward(run, static_cast<std::uint32_t>(cursor_ - 1 - start - length)));
    }
    cursor_ = start + length;
  }

  std::uint64_t cursor() const { return cursor_; }
  writer::Bytes Take() { return std::move(out_); }

 private:
  void Append(const Instruction& instruction) {
    writer::AppendInstruction(out_, instruction, has_previous_ ? &previous_ : nullptr);
    previous_ = instruction.kind;
    has_previous_ = true;
  }

  ByteSpan new_;
  writer::Bytes out_;
  std::uint64_t cursor_ = 0;
  InstructionKind previous_ = InstructionKind::Insert;
  bool has_previous_ = false;
};

}  // namespace

DeltaMatches FindMatches(const SuffixIndex& index, ByteSpan old_version, ByteSpan new_content,
                         const DeltaTuning& tuning, const DeltaProgress& progress) {
  return Matcher(index, old_version, new_content, tuning, progress).Run();
}

std::vector<CopyRun> FindCopies(const SuffixIndex& index, ByteSpan old_version, ByteSpan new_content,
                                const DeltaTuning& tuning, const DeltaProgress& progress) {
  return FindMatches(index, old_version, new_content, tuning, progress).copies;
}

namespace {

// A copy of the approximate form: [new_begin, + length) from old_begin,
// exactly or plus differences.
struct Step {
  std::uint64_t new_begin, old_begin, length;
  bool exact;
};

// Alignments on the same offset with a short gap between them become one:
// the gap's bytes go as differences instead of a step of their own.
std::vector<CopyRun> JoinAlignments(const std::vector<CopyRun>& alignments, const DeltaTuning& tuning) {
  std::vector<CopyRun> joined;
  for (const CopyRun& run : alignments) {
    if (!joined.empty()) {
      CopyRun& open = joined.back();
      if (run.old_begin - run.new_begin == open.old_begin - open.new_begin &&
          run.new_begin - (open.new_begin + open.length) <= tuning.approx_merge_gap) {
        open.length = run.new_begin + run.length - open.new_begin;
        continue;
      }
    }
    joined.push_back(run);
  }
  return joined;
}

// The bytes a copy gives before its differences: the old bytes, with the
// predicted references when there is a predictor.
void CopyBasis(ByteSpan old_version, const ReferencePredictor* predictor, std::uint64_t new_begin,
               std::uint64_t old_begin, std::uint64_t length, std::vector<std::uint8_t>& basis) {
  basis.assign(old_version.begin() + static_cast<std::ptrdiff_t>(old_begin),
               old_version.begin() + static_cast<std::ptrdiff_t>(old_begin + length));
  if (predictor != nullptr) predictor->Predict(new_begin, old_begin, length, basis.data());
}

// The approximate form's EntryData for `runs` (JoinAlignments'), each one copy
// plus differences against its basis, long equal runs inside as exact copies,
// the bytes between as inserts.
writer::Bytes EncodeSteps(ByteSpan old_version, ByteSpan new_content, const std::vector<CopyRun>& runs,
                          const DeltaTuning& tuning, const ReferencePredictor* predictor) {
  std::vector<Step> steps;
  std::vector<std::uint8_t> basis;
  auto add_piece = [&](std::uint64_t new_begin, std::uint64_t old_begin, std::uint64_t length, bool exact) {
    if (length > 0) steps.push_back({new_begin, old_begin, length, exact});
  };
  // Long equal runs go as exact copies (no differences); the rest with differences.
  for (const CopyRun& run : runs) {
    CopyBasis(old_version, predictor, run.new_begin, run.old_begin, run.length, basis);
    std::uint64_t piece = 0;  // start of the piece not yet added, within the run
    std::uint64_t k = 0;
    while (k < run.length) {
      if (new_content[run.new_begin + k] != basis[k]) {
        ++k;
        continue;
      }
      std::uint64_t equal_end = k;
      while (equal_end < run.length && new_content[run.new_begin + equal_end] == basis[equal_end]) ++equal_end;
      if (equal_end - k >= tuning.approx_exact_run) {
        add_piece(run.new_begin + piece, run.old_begin + piece, k - piece, false);
        add_piece(run.new_begin + k, run.old_begin + k, equal_end - k, true);
        piece = equal_end;
      }
      k = equal_end;
    }
    add_piece(run.new_begin + piece, run.old_begin + piece, run.length - piece, false);
  }

  writer::ApproxDeltaBuilder builder;
  std::uint64_t cursor = 0;
  std::vector<std::uint8_t> differences;
  const std::uint64_t first_copy = steps.empty() ? new_content.size() : steps.front().new_begin;
  if (first_copy > 0) builder.Add(0, 0, true, {}, new_content.first(first_copy));
  for (std::size_t i = 0; i < steps.size(); ++i) {
    Step step = steps[i];
    const std::uint64_t insert_end = i + 1 < steps.size() ? steps[i + 1].new_begin : new_content.size();
    // Each step is predicted on its own, as the installer does: a reference
    // cut by a step's edge keeps its old bytes.
    CopyBasis(old_version, predictor, step.new_begin, step.old_begin, step.length, basis);
    differences.resize(step.length);
    bool changed = false;
    for (std::uint64_t k = 0; k < step.length; ++k) {
      differences[k] = static_cast<std::uint8_t>(new_content[step.new_begin + k] - basis[k]);
      changed = changed || differences[k] != 0;
    }
    if (changed) step.exact = false;
    const std::uint64_t step_end = step.new_begin + step.length;
    builder.Add(static_cast<std::int64_t>(step.old_begin) - static_cast<std::int64_t>(cursor), step.length, step.exact,
                step.exact ? ByteSpan{} : ByteSpan{differences.data(), differences.size()},
                new_content.subspan(step_end, insert_end - step_end));
    cursor = step.old_begin + step.length;
  }
  return builder.Finish();
}

}  // namespace

// The new image's tables whose bytes come from tables predicted through the
// copies instead of the old bytes: the base-relocation table and, for x86-64
// images, the exception table. `runs` lose what they copied into them and gain
// the alignments of them against the predictions, which `source` (the old
// version) gains after its end, in this order. Sets the layout's predicted
// sizes; a table predicted empty is left as it was.
static void PredictTables(ByteSpan old_version, ByteSpan new_content, ImageLayout& new_layout,
                          const DeltaTuning& tuning, std::vector<CopyRun>& runs, writer::Bytes& source) {
  struct Table {
    bool exceptions;
    std::uint64_t begin = 0, end = 0;
    ByteBuffer predicted;
    std::uint64_t size = 0;
  };
  std::vector<Table> tables;
  auto add = [&](bool exceptions, std::uint32_t rva, std::uint32_t size) {
    if (rva == 0 || size == 0) return;
    std::optional<std::uint32_t> offset = new_layout.OffsetOfRva(rva);
    if (!offset || *offset >= new_content.size()) return;
    tables.push_back({exceptions, *offset, std::min<std::uint64_t>(new_content.size(), std::uint64_t{*offset} + size)});
  };
  if (tuning.predict_relocations) add(false, new_layout.relocations_rva, new_layout.relocations_size);
  if (tuning.predict_exceptions && new_layout.architecture == ImageArchitecture::X64) {
    add(true, new_layout.exceptions_rva, new_layout.exceptions_size);
  }
  const auto limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(old_version.size(), 0xFFFFFFFFu));
  std::vector<CopyRun> outside;
  // The installer predicts from the copies outside every predicted table, so
  // a table that comes out empty is dropped and the others predicted again.
  while (!tables.empty()) {
    outside.clear();
    for (const CopyRun& run : runs) {
      std::vector<CopyRun> pieces{run};
      for (const Table& table : tables) {
        std::vector<CopyRun> kept;
        for (const CopyRun& piece : pieces) {
          const std::uint64_t piece_end = piece.new_begin + piece.length;
          if (piece_end <= table.begin || piece.new_begin >= table.end) {
            kept.push_back(piece);
            continue;
          }
          if (piece.new_begin < table.begin) kept.push_back({piece.new_begin, piece.old_begin, table.begin - piece.new_begin});
          if (piece_end > table.end) {
            const std::uint64_t cut = table.end - piece.new_begin;
            kept.push_back({table.end, piece.old_begin + cut, piece_end - table.end});
          }
        }
        pieces = std::move(kept);
      }
      outside.insert(outside.end(), pieces.begin(), pieces.end());
    }
    std::vector<CopyPlacement> copies;
    for (const CopyRun& run : outside) copies.push_back({run.new_begin, run.old_begin, run.length});
    ReferencePredictor predictor;
    if (!predictor.Build(old_version, new_layout, copies.data(), copies.size(), tuning.reference_rules)) {
      throw std::bad_alloc();
    }
    bool dropped = false;
    for (Table& table : tables) {
      table.size = 0;
      if (table.exceptions) {
        if (!predictor.PredictExceptions(limit, table.predicted)) throw std::bad_alloc();
        // The table ends after its last record that is not all zeros.
        for (std::uint64_t at = 0; at + 12 <= table.predicted.size(); at += 12) {
          if (std::any_of(table.predicted.data() + at, table.predicted.data() + at + 12, [](std::uint8_t b) { return b != 0; })) {
            table.size = at + 12;
          }
        }
      } else {
        if (!predictor.PredictRelocations(limit, table.predicted)) throw std::bad_alloc();
        // The table ends where the blocks do.
        while (table.size + 8 <= table.predicted.size()) {
          const std::uint32_t block = LoadLittleEndian32(table.predicted.data() + table.size + 4);
          if (block < 8 || block > table.predicted.size() - table.size) break;
          table.size += block;
        }
      }
      dropped = dropped || table.size == 0;
    }
    if (!dropped) break;
    std::erase_if(tables, [](const Table& table) { return table.size == 0; });
  }
  if (tables.empty()) return;
  for (const Table& table : tables) {
    const ByteSpan predicted{table.predicted.data(), static_cast<std::size_t>(table.size)};
    std::vector<CopyRun> inside;
    {
      auto index = SuffixIndex::Build(predicted);
      if (!index) throw std::bad_alloc();
      inside = FindMatches(*index, predicted, new_content.subspan(table.begin, table.end - table.begin), tuning).alignments;
    }
    for (CopyRun& run : inside) {
      run.new_begin += table.begin;
      run.old_begin += source.size();
    }
    inside = JoinAlignments(inside, tuning);
    outside.insert(outside.end(), inside.begin(), inside.end());
    source.insert(source.end(), predicted.begin(), predicted.end());
    (table.exceptions ? new_layout.predicted_exceptions_size : new_layout.predicted_relocations_size) =
        static_cast<std::uint32_t>(table.size);
  }
  std::sort(outside.begin(), outside.end(), [](const CopyRun& a, const CopyRun& b) { return a.new_begin < b.new_begin; });
  runs = std::move(outside);
}

writer::Bytes EncodeApproximate(ByteSpan old_version, ByteSpan new_content, const std::vector<CopyRun>& alignments,
                                const DeltaTuning& tuning) {
  return EncodeSteps(old_version, new_content, JoinAlignments(alignments, tuning), tuning, nullptr);
}

std::optional<writer::Bytes> EncodeReferenceAware(ByteSpan old_version, ByteSpan new_content,
                                                  const std::vector<CopyRun>& alignments, const DeltaTuning& tuning) {
  std::optional<ImageArchitecture> architecture = ReferenceArchitecture(old_version, new_content);
  if (!architecture) return std::nullopt;
  std::optional<ImageLayout> new_layout = ParseImageLayout(new_content, *architecture);
  std::vector<CopyRun> runs = JoinAlignments(alignments, tuning);
  auto predictor = std::make_unique<ReferencePredictor>();
  auto build = [&] {
    std::vector<CopyPlacement> copies;
    copies.reserve(runs.size());
    for (const CopyRun& run : runs) copies.push_back({run.new_begin, run.old_begin, run.length});
    predictor = std::make_unique<ReferencePredictor>();
    if (!predictor->Build(old_version, *new_layout, copies.data(), copies.size(), tuning.reference_rules)) {
      throw std::bad_alloc();
    }
  };
  writer::Bytes source(old_version.begin(), old_version.end());  // the old version, then the predicted table
  PredictTables(old_version, new_content, *new_layout, tuning, runs, source);
  build();
  writer::Bytes data = writer::EncodeNewLayout(*new_layout);
  writer::Bytes steps = EncodeSteps(writer::AsSpan(source), new_content, runs, tuning, predictor.get());
  data.insert(data.end(), steps.begin(), steps.end());
  return data;
}

writer::Bytes EncodeCopies(ByteSpan old_version, ByteSpan new_content, const std::vector<CopyRun>& copies) {
  (void)old_version;
  StreamWriter stream(new_content);
  std::uint64_t insert_begin = 0;
  for (CopyRun copy : copies) {
    std::uint64_t cursor = stream.cursor();
    if (copy.old_begin < cursor && copy.old_begin + copy.length >= cursor) {
      if (copy.old_begin + 1 < cursor) {
        // The part before cursor - 1 backwards, the rest forwards from there.
        std::uint64_t head = cursor - 1 - copy.old_begin;
        stream.Insert(insert_begin, copy.new_begin);
        stream.Copy(copy.old_begin, head);
        copy.new_begin += head;
        copy.old_begin += head;
        copy.length -= head;
        insert_begin = copy.new_begin;
      } else {
        // The byte at cursor - 1 is out of reach: it joins the Insert.
        ++copy.new_begin;
        ++copy.old_begin;
        if (--copy.length == 0) continue;
      }
    }
    stream.Insert(insert_begin, copy.new_begin);
    stream.Copy(copy.old_begin, copy.length);
    insert_begin = copy.new_begin + copy.length;
  }
  stream.Insert(insert_begin, new_content.size());
  return stream.Take();
}

std::optional<writer::Bytes> ComputeDelta(ByteSpan old_version, ByteSpan new_content, const DeltaTuning& tuning,
                                          const DeltaProgress& progress) {
  auto index = SuffixIndex::Build(old_version);
  if (!index) return std::nullopt;
  return EncodeCopies(old_version, new_content, FindCopies(*index, old_version, new_content, tuning, progress));
}

std::optional<ImageArchitecture> ReferenceArchitecture(ByteSpan old_version, ByteSpan new_content) {
  for (ImageArchitecture architecture : {ImageArchitecture::X86, ImageArchitecture::X64}) {
    if (ParseImageLayout(new_content, architecture) && ParseImageLayout(old_version, architecture)) return architecture;
  }
  return std::nullopt;
}

std::optional<writer::Bytes> WithoutReferences(ByteSpan image) {
  std::optional<ImageLayout> layout = ParseImageLayout(image);
  if (!layout) layout = ParseImageLayout(image, ImageArchitecture::X64);
  if (!layout) return std::nullopt;
  FallibleArray<ImageReference> references;
  if (!FindReferences(image, *layout, references)) throw std::bad_alloc();
  writer::Bytes bytes(image.begin(), image.end());
  for (const ImageReference& reference : references) {
    // A table of nothing but RVAs would be all zeros, and match any padding.
    if (reference.kind == ReferenceKind::Rva || reference.kind == ReferenceKind::RvaEnd) continue;
    std::memset(bytes.data() + reference.offset, 0, FieldWidth(reference.kind));
  }
  return bytes;
}

std::optional<writer::Bytes> ComputeReferenceAware(ByteSpan old_version, ByteSpan new_content,
                                                   const std::vector<CopyRun>& alignments, const DeltaTuning& tuning) {
  if (!tuning.reference_matching) return EncodeReferenceAware(old_version, new_content, alignments, tuning);
  if (!ReferenceArchitecture(old_version, new_content)) return std::nullopt;
  std::optional<writer::Bytes> old_plain = WithoutReferences(old_version);
  std::optional<writer::Bytes> new_plain = WithoutReferences(new_content);
  if (!old_plain || !new_plain) return std::nullopt;
  std::vector<CopyRun> moved;
  {
    auto index = SuffixIndex::Build(writer::AsSpan(*old_plain));
    if (!index) throw std::bad_alloc();
    moved = FindMatches(*index, writer::AsSpan(*old_plain), writer::AsSpan(*new_plain), tuning).alignments;
  }
  return EncodeReferenceAware(old_version, new_content, moved, tuning);
}

std::optional<DeltaForms> ComputeDeltaForms(ByteSpan old_version, ByteSpan new_content, const DeltaTuning& tuning,
                                            const DeltaProgress& progress) {
  std::optional<DeltaForms> forms;
  DeltaMatches matches;
  if (old_version.size() >= tuning.block_matching_from) {
    matches = FindMatchesByBlocks(old_version, new_content, tuning, progress);
  } else {
    auto index = SuffixIndex::Build(old_version);
    if (!index) return std::nullopt;
    matches = FindMatches(*index, old_version, new_content, tuning, progress);
  }  // the index is the largest part; the encodings need none of it
  forms.emplace();
  forms->copy_insert = EncodeCopies(old_version, new_content, matches.copies);
  std::vector<CopyRun>().swap(matches.copies);
  forms->approximate = EncodeApproximate(old_version, new_content, matches.alignments, tuning);
  // Large images are not weighed in the reference-aware forms: their tables
  // and second match grow with the image.
  if (old_version.size() < tuning.block_matching_from && new_content.size() < tuning.block_matching_from) {
    forms->reference_architecture = ReferenceArchitecture(old_version, new_content).value_or(ImageArchitecture::X86);
    forms->reference_aware = ComputeReferenceAware(old_version, new_content, matches.alignments, tuning);
    if (forms->reference_aware && tuning.reference_matching) {
      forms->reference_aware_plain = EncodeReferenceAware(old_version, new_content, matches.alignments, tuning);
    }
  }
  return forms;
}

}  // namespace ztrx::packer

/*
 * Finds the new content's runs in a large old version by hashing each 32-byte block of the old
 * version, at multiples of 32, into a table of first occurrences, then sliding a rolling hash over
 * the new content one byte at a time. A hash hit whose bytes compare equal, or the offset used
 * last still matching at the current position, anchors an alignment. Align grows that alignment
 * both ways, records it with its inner copies and returns its end, where the scan resumes.
 * covered_, last_offset_ and has_last_ carry state from one Align call to the next, and BuildTable
 * must fill the table before scanning starts.
 */
#include "tools/packer/block_matcher.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace ztrx::packer {
namespace {

constexpr std::uint64_t kHashMultiplier = 0x100000001B3ull * 0x9E3779B97F4A7C15ull | 1;
// Progress is reported once per 16 MiB of new content scanned.
constexpr std::uint64_t kProgressEvery = std::uint64_t{16} << 20;
// Matches hold at most one record (copy or alignment) per this many new bytes.
constexpr std::uint64_t kNewBytesPerRecord = 64;

// Weight of the byte leaving the 32-byte window; it wraps modulo 2^64 exactly as HashOf does, so
// the rolled hash equals a fresh HashOf of the shifted window.
std::uint64_t PowerOfMultiplier(std::uint32_t exponent) {
  std::uint64_t power = 1;
  for (std::uint32_t i = 0; i < exponent; ++i) power *= kHashMultiplier;
  return power;
}

std::uint64_t HashOf(const std::uint8_t* bytes) {
  std::uint64_t hash = 0;
  for (std::uint32_t i = 0; i < kMatchBlock; ++i) hash = hash * kHashMultiplier + bytes[i];
  return hash;
}

// One slot per old block, rounded up to a power of two, with at least 1024 slots: a 100,000-byte
// old version has 3125 blocks, bit_width(3124) is 12, so the table has 4096 slots.
unsigned TableBits(std::uint64_t old_size) {
  const std::uint64_t blocks = std::max<std::uint64_t>(old_size / kMatchBlock, 1024);
  return static_cast<unsigned>(std::bit_width(blocks - 1));
}

std::uint64_t Load64(const std::uint8_t* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

class BlockMatcher {
 public:
  // The record cap grows with the new content: 64,000 new bytes allow 1000 + 1024 = 2024 records.
  BlockMatcher(ByteSpan old_version, ByteSpan new_content, const DeltaTuning& tuning, const DeltaProgress& progress)
      : old_(old_version),
        new_(new_content),
        tuning_(tuning),
        progress_(progress),
        bits_(TableBits(old_version.size())),
        leaving_power_(PowerOfMultiplier(kMatchBlock - 1)),
        max_records_(new_content.size() / kNewBytesPerRecord + 1024) {}

  DeltaMatches Run() {
    BuildTable();
    std::uint64_t position = 0, hash = 0, next_report = kProgressEvery;
    bool hashed = false;
    // The scan stops once fewer than 32 bytes remain or the cap is reached; whatever is left goes
    // as inserts.
    while (position + kMatchBlock <= new_.size() && !full()) {
      if (progress_ && position >= next_report) {
        progress_(position);
        next_report = position + kProgressEvery;
      }
      // Checked before hashing, so a run of only min_resume bytes on the last offset anchors
      // without needing a full block hit.
      if (has_last_ && Resumes(position)) {
        position = Align(position, last_offset_);
        hashed = false;
        continue;
      }
      if (!hashed) {
        hash = HashOf(new_.data() + position);
        hashed = true;
      }
      const std::uint32_t entry = table_[Slot(hash)];
      if (entry != 0) {
        // Turns the stored block number + 1 back into the old byte position, which is always a
        // multiple of 32.
        const std::uint64_t old_position = std::uint64_t{entry - 1} * kMatchBlock;
        // Different blocks can share a slot, so the bytes themselves must match before the hit is
        // used.
        if (std::memcmp(old_.data() + old_position, new_.data() + position, kMatchBlock) == 0) {
          position = Align(position, static_cast<std::int64_t>(old_position) - static_cast<std::int64_t>(position));
          hashed = false;
          continue;
        }
      }
      // Rolls the hash one byte forward; it is skipped for the last window, where no byte follows
      // and the loop ends anyway.
      if (position + kMatchBlock < new_.size()) {
        hash = (hash - new_[position] * leaving_power_) * kHashMultiplier + new_[position + kMatchBlock];
      }
      ++position;
    }
    if (progress_) progress_(new_.size());
    return std::move(matches_);
  }

 private:
  std::size_t Slot(std::uint64_t hash) const {
    // Multiplicative hashing; the top bits_ bits pick the slot.
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
  }

  bool full() const { return matches_.copies.size() + matches_.alignments.size() >= max_records_; }

  // Each slot keeps the first block of its hash, as block number + 1 (0: none).
  void BuildTable() {
    table_.assign(std::size_t{1} << bits_, 0);
    const std::uint64_t blocks = old_.size() / kMatchBlock;
    for (std::uint64_t block = 0; block < blocks; ++block) {
      std::uint32_t& entry = table_[Slot(HashOf(old_.data() + block * kMatchBlock))];
      // Only the first block with a given slot is kept; later duplicates are never reachable.
      if (entry == 0) entry = static_cast<std::uint32_t>(block + 1);
    }
  }

  bool Equal(std::uint64_t new_position, std::int64_t offset) const {
    return new_[new_position] == old_[static_cast<std::uint64_t>(static_cast<std::int64_t>(new_position) + offset)];
  }

  // Where the old version at `offset` ends for the new content.
  std::uint64_t AlignmentLimit(std::int64_t offset) const {
    // First new position whose old byte would lie past the old end: an old size of 1000 at offset
    // 200 gives 800.
    const std::int64_t limit = static_cast<std::int64_t>(old_.size()) - offset;
    return static_cast<std::uint64_t>(std::clamp<std::int64_t>(limit, 0, static_cast<std::int64_t>(new_.size())));
  }

  // Whether the offset used last holds the next tuning.min_resume bytes.
  bool Resumes(std::uint64_t position) const {
    // At most 8 and at least 1 byte is compared, however min_resume is set.
    const std::uint64_t length = std::clamp<std::uint64_t>(tuning_.min_resume, 1, 8);
    if (static_cast<std::int64_t>(position) + last_offset_ < 0 || position + length > AlignmentLimit(last_offset_)) {
      return false;
    }
    const std::uint8_t* old_bytes = old_.data() + static_cast<std::int64_t>(position) + last_offset_;
    return std::memcmp(old_bytes, new_.data() + position, length) == 0;
  }

  // Grows the alignment that holds an exact match at `anchor`: back over equal
  // bytes to the covered part, forward while its score (+1 per equal byte, -1
  // per different one) stays within tuning.drop_limit of its best. Records it
  // and its copies; returns its end.
  std::uint64_t Align(std::uint64_t anchor, std::int64_t offset) {
    std::uint64_t begin = anchor;
    while (begin > covered_ && static_cast<std::int64_t>(begin) + offset > 0 && Equal(begin - 1, offset)) --begin;
    const std::uint64_t limit = AlignmentLimit(offset);
    std::int64_t score = 0, best = 0;
    std::uint64_t end = anchor, at = anchor;
    while (at < limit) {
      // The 8-byte fast path is used only while all 8 bytes lie inside the limit.
      if (at + 8 <= limit && Load64(new_.data() + at) == Load64(old_.data() + static_cast<std::int64_t>(at) + offset)) {
        at += 8;
        score += 8;
      } else if (Equal(at, offset)) {
        ++at;
        ++score;
      } else {
        ++at;
        // Each mismatch lowers the score; once it falls more than drop_limit below the best, the
        // walk stops and end stays at the best point.
        if (--score < best - static_cast<std::int64_t>(tuning_.drop_limit)) break;
        continue;
      }
      if (score > best) {
        best = score;
        end = at;
      }
    }
    // covered_ and the offset advance even for an alignment too short to record, so the scan still
    // skips past it.
    covered_ = end;
    last_offset_ = offset;
    has_last_ = true;
    if (end - begin < tuning_.min_alignment_copy) return end;  // inserted
    const std::uint64_t old_begin = static_cast<std::uint64_t>(static_cast<std::int64_t>(begin) + offset);
    matches_.alignments.push_back({begin, old_begin, end - begin});
    // Equal runs shorter than kBlockMinInnerCopy are left to be inserted; reaching the cap stops
    // adding copies.
    for (std::uint64_t run = begin; run < end && !full();) {
      if (!Equal(run, offset)) {
        ++run;
        continue;
      }
      std::uint64_t run_end = run + 1;
      while (run_end < end && Equal(run_end, offset)) ++run_end;
      if (run_end - run >= kBlockMinInnerCopy) {
        matches_.copies.push_back({run, static_cast<std::uint64_t>(static_cast<std::int64_t>(run) + offset), run_end - run});
      }
      run = run_end;
    }
    return end;
  }

  ByteSpan old_, new_;
  const DeltaTuning& tuning_;
  const DeltaProgress& progress_;
  unsigned bits_;
  std::uint64_t leaving_power_;
  std::size_t max_records_;
  std::vector<std::uint32_t> table_;
  DeltaMatches matches_;
  std::uint64_t covered_ = 0;
  std::int64_t last_offset_ = 0;
  bool has_last_ = false;
};

}  // namespace

DeltaMatches FindMatchesByBlocks(ByteSpan old_version, ByteSpan new_content, const DeltaTuning& tuning,
                                 const DeltaProgress& progress) {
  return BlockMatcher(old_version, new_content, tuning, progress).Run();
}

// 4096 slots, as in the example above, take 16,384 bytes.
std::uint64_t BlockTableBytes(std::uint64_t old_size) {
  return (std::uint64_t{1} << TableBits(old_size)) * sizeof(std::uint32_t);
}

}  // namespace ztrx::packer

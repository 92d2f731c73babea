#pragma once
// A suffix array over an old version, for finding the longest run of the old
// version that a stretch of the new content begins with.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/byte_buffer.h"

namespace ztrx::packer {

struct OldMatch {
  std::uint64_t old_position = 0;
  std::uint64_t length = 0;  // 0 when fewer than two bytes match
};

class SuffixIndex {
 public:
  // Indexes `old`, which must outlive the index. nullopt when memory is short.
  static std::optional<SuffixIndex> Build(ByteSpan old);

  SuffixIndex(SuffixIndex&&) noexcept;
  SuffixIndex& operator=(SuffixIndex&&) noexcept;
  ~SuffixIndex();

  // The longest prefix of `text` that occurs in the old version, compared up to
  // `max_length` bytes. Matches shorter than two bytes are reported as length 0.
  OldMatch LongestMatch(ByteSpan text, std::uint64_t max_length) const;

  // Up to `max_count` places where the old version holds at least the first
  // `min_length` bytes of `text` (compared up to `max_length`), the longest
  // first; empty when there is none.
  std::vector<OldMatch> Matches(ByteSpan text, std::uint64_t min_length, std::uint64_t max_length,
                                std::size_t max_count) const;

 private:
  struct Impl;
  // LongestMatch, also giving the matching suffix's rank in suffix order.
  OldMatch Search(ByteSpan text, std::uint64_t max_length, std::uint64_t& rank) const;
  explicit SuffixIndex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ztrx::packer

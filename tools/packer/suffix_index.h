#pragma once
// A suffix array over an old version, for finding the longest run of the old
// version that a stretch of the new content begins with.

#include <cstdint>
#include <memory>
#include <optional>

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

 private:
  struct Impl;
  explicit SuffixIndex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ztrx::packer

/*
 * Builds a suffix array over the old bytes with libdivsufsort, using 32- or 64-bit positions by
 * size, plus a table of bucket starts keyed by each suffix's first two bytes. A search narrows to
 * the bucket of the text's first two bytes, then binary-searches it. It carries how many bytes
 * each bound already matches, so comparisons resume past them. Matches walks outwards from the
 * rank the search returns while neighbouring suffixes still reach min_length.
 */
#include "tools/packer/suffix_index.h"

#include <algorithm>
#include <limits>

#include "tools/packer/suffix_sort.h"

namespace ztrx::packer {
namespace {

constexpr std::size_t kBuckets = 0x10000;  // one per value of a suffix's first two bytes

std::uint64_t CommonPrefix(const std::uint8_t* a, const std::uint8_t* b, std::uint64_t limit) {
  std::uint64_t n = 0;
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

struct SuffixIndex::Impl {
  ByteSpan old;
  bool wide = false;  // 64-bit suffix positions
  ByteBuffer suffixes;
  // bucket_start[k]: first suffix whose first two bytes (as a big-endian number) are >= k.
  ByteBuffer bucket_start;

  std::uint64_t Suffix(std::uint64_t i) const {
    if (wide) return static_cast<std::uint64_t>(reinterpret_cast<const std::int64_t*>(suffixes.data())[i]);
    return static_cast<std::uint64_t>(reinterpret_cast<const std::int32_t*>(suffixes.data())[i]);
  }
  std::uint64_t Bucket(std::size_t k) const { return reinterpret_cast<const std::uint64_t*>(bucket_start.data())[k]; }

  // Common prefix length of suffix i and the text, capped by limit and by the bytes left after the
  // suffix's position; the first `from` bytes are taken as already equal, and the cap is returned
  // when it is not above `from`.
  std::uint64_t MatchAt(std::uint64_t i, ByteSpan text, std::uint64_t from, std::uint64_t limit) const {
    std::uint64_t position = Suffix(i);
    std::uint64_t available = std::min<std::uint64_t>(limit, old.size() - position);
    if (from >= available) return available;
    return from + CommonPrefix(old.data() + position + from, text.data() + from, available - from);
  }
};

SuffixIndex::SuffixIndex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SuffixIndex::SuffixIndex(SuffixIndex&&) noexcept = default;
SuffixIndex& SuffixIndex::operator=(SuffixIndex&&) noexcept = default;
SuffixIndex::~SuffixIndex() = default;

std::optional<SuffixIndex> SuffixIndex::Build(ByteSpan old) {
  auto impl = std::make_unique<Impl>();
  impl->old = old;
  // Sizes from INT32_MAX up take 64-bit positions, in line with SortSuffixes32's bound.
  impl->wide = old.size() >= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  std::size_t width = impl->wide ? sizeof(std::int64_t) : sizeof(std::int32_t);
  if (old.size() > SIZE_MAX / width) return std::nullopt;
  // At least one slot, so an empty old version still gets a buffer.
  auto suffixes = ByteBuffer::Allocate(std::max<std::size_t>(1, old.size()) * width);
  auto buckets = ByteBuffer::Allocate((kBuckets + 1) * sizeof(std::uint64_t));
  if (!suffixes || !buckets) return std::nullopt;
  impl->suffixes = std::move(*suffixes);
  impl->bucket_start = std::move(*buckets);
  if (!old.empty()) {
    bool sorted = impl->wide ? SortSuffixes64(old, reinterpret_cast<std::int64_t*>(impl->suffixes.data()))
                             : SortSuffixes32(old, reinterpret_cast<std::int32_t*>(impl->suffixes.data()));
    if (!sorted) return std::nullopt;
  }
  // A one-byte suffix "x" sorts just before every "x?" suffix, so keying it as
  // "x" followed by 0 keeps the keys in suffix order.
  auto* starts = reinterpret_cast<std::uint64_t*>(impl->bucket_start.data());
  std::size_t next_key = 0;
  for (std::uint64_t i = 0; i < old.size(); ++i) {
    std::uint64_t position = impl->Suffix(i);
    // E.g. the bytes 0x41 0x42 give the key 0x4142.
    std::size_t key = static_cast<std::size_t>(old[position]) << 8;
    if (position + 1 < old.size()) key |= old[position + 1];
    while (next_key <= key) starts[next_key++] = i;
  }
  while (next_key <= kBuckets) starts[next_key++] = old.size();
  return SuffixIndex(std::move(impl));
}

std::vector<OldMatch> SuffixIndex::Matches(ByteSpan text, std::uint64_t min_length, std::uint64_t max_length,
                                           std::size_t max_count) const {
  std::vector<OldMatch> found;
  std::uint64_t rank = 0;
  OldMatch best = Search(text, max_length, rank);
  if (best.length < min_length || best.length < 2 || max_count == 0) return found;
  // Suffixes sharing at least min_length bytes with the text stand next to the
  // best one in suffix order; walk outwards while they do.
  const Impl& index = *impl_;
  std::uint64_t limit = std::min<std::uint64_t>(text.size(), max_length);
  // A best match of at least two bytes means the text holds at least two bytes to key on.
  std::size_t key = static_cast<std::size_t>(text[0]) << 8 | text[1];
  std::uint64_t low = index.Bucket(key), high = index.Bucket(key + 1);
  found.push_back(best);
  // Walking stays inside the bucket, since suffixes outside it share fewer than two bytes with the
  // text.
  for (std::uint64_t up = rank + 1; up < high && found.size() < max_count; ++up) {
    std::uint64_t length = index.MatchAt(up, text, 0, limit);
    if (length < min_length) break;
    found.push_back({index.Suffix(up), length});
  }
  for (std::uint64_t down = rank; down > low && found.size() < max_count; --down) {
    std::uint64_t length = index.MatchAt(down - 1, text, 0, limit);
    if (length < min_length) break;
    found.push_back({index.Suffix(down - 1), length});
  }
  // Stable, so equal lengths keep the order found: the best first, then those above its rank, then
  // those below.
  std::stable_sort(found.begin(), found.end(), [](const OldMatch& a, const OldMatch& b) { return a.length > b.length; });
  return found;
}

OldMatch SuffixIndex::LongestMatch(ByteSpan text, std::uint64_t max_length) const {
  std::uint64_t rank = 0;
  return Search(text, max_length, rank);
}

OldMatch SuffixIndex::Search(ByteSpan text, std::uint64_t max_length, std::uint64_t& rank) const {
  const Impl& index = *impl_;
  std::uint64_t limit = std::min<std::uint64_t>(text.size(), max_length);
  // Fewer than two bytes cannot name a bucket; the empty OldMatch reports length 0.
  if (limit < 2) return {};
  std::size_t key = static_cast<std::size_t>(text[0]) << 8 | text[1];
  std::uint64_t low = index.Bucket(key);
  std::uint64_t high = index.Bucket(key + 1);
  if (low == high) return {};
  // Binary search keeping how much of the text each bound already matches:
  // every suffix between them matches at least the smaller of the two.
  --high;
  // Both bounds share the bucket's key, so their first two bytes match and comparison starts at
  // byte 2.
  std::uint64_t low_match = index.MatchAt(low, text, 2, limit);
  std::uint64_t high_match = index.MatchAt(high, text, 2, limit);
  while (high - low > 1) {
    std::uint64_t middle = low + (high - low) / 2;
    std::uint64_t known = std::min(low_match, high_match);
    std::uint64_t matched = index.MatchAt(middle, text, known, limit);
    // A suffix matching all `limit` bytes is as long as any match can be, so the search stops
    // there.
    if (matched == limit) {
      rank = middle;
      return {index.Suffix(middle), matched};
    }
    std::uint64_t position = index.Suffix(middle);
    // A suffix that ends at the mismatch, or holds the smaller byte there, sorts before the text.
    bool suffix_is_smaller = position + matched == index.old.size() || index.old[position + matched] < text[matched];
    if (suffix_is_smaller) {
      low = middle;
      low_match = matched;
    } else {
      high = middle;
      high_match = matched;
    }
  }
  // The bound with the longer match wins, the lower one on a tie.
  rank = low_match >= high_match ? low : high;
  return {index.Suffix(rank), std::max(low_match, high_match)};
}

}  // namespace ztrx::packer

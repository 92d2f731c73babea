/*
 * Serves reads of an old version at any offset, either from a span in memory or from a file
 * through a fixed array of page slots. PagedOldVersion::ReadAt sends reads of a page or more
 * straight to the file and splits smaller ones by page. Each page comes from PageAt, which checks
 * last_ first, then the filled slots, or else takes a slot from SlotForNewPage and fills it with
 * one seek and one read. Free slots are used from the front; when all are taken or memory is
 * short, the slot with the smallest last_use (stamped from clock_ on each use) is refilled.
 */
#include "package/old_version_reader.h"

#include <cstring>

namespace ztrx {

bool InMemoryOldVersion::ReadAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count) {
  // The offset is checked first, so that size minus offset cannot wrap below zero.
  if (offset > bytes_.size() || count > bytes_.size() - offset) return false;
  if (count > 0) std::memcpy(destination, bytes_.data() + offset, count);
  return true;
}

PagedOldVersion::PagedOldVersion(Stream& file, std::uint64_t size, std::size_t page_size, std::size_t max_pages)
    : file_(file),
      size_(size),
      max_pages_(max_pages == 0 ? 1 : max_pages > kMaxPages ? kMaxPages : max_pages) {
  // A power of two: offsets are split by shifts, without 64-bit division helpers in the installer's image.
  while (page_shift_ < 30 && (std::size_t{2} << page_shift_) <= page_size) ++page_shift_;
  // The shift is the largest below 31 whose power of two fits page_size: 3000 gives 11 and
  // 2048-byte pages, while 0 or 1 gives 1-byte pages.
  page_size_ = std::size_t{1} << page_shift_;
}

std::size_t PagedOldVersion::page_bytes() const {
  std::size_t bytes = 0;
  // Counts reserved capacity rather than filled bytes, so a slot still counts after its page is
  // cleared.
  for (std::size_t i = 0; i < page_count_; ++i) bytes += pages_[i].bytes.capacity();
  return bytes;
}

PagedOldVersion::Page* PagedOldVersion::SlotForNewPage() {
  if (page_count_ < max_pages_) {
    Page& fresh = pages_[page_count_];
    // An old version smaller than a page costs only its size.
    if (fresh.bytes.Reserve(size_ < page_size_ ? static_cast<std::size_t>(size_) + 1 : page_size_)) {
      ++page_count_;
      return &fresh;
    }
  }
  // Only reached with no slot at all when the very first reservation fails.
  if (page_count_ == 0) return nullptr;
  Page* oldest = &pages_[0];
  for (std::size_t i = 1; i < page_count_; ++i) {
    if (pages_[i].last_use < oldest->last_use) oldest = &pages_[i];
  }
  return oldest;
}

PagedOldVersion::Page* PagedOldVersion::PageAt(std::uint64_t index) {
  if (last_ != nullptr && last_->index == index) return last_;
  for (std::size_t i = 0; i < page_count_; ++i) {
    // An empty slot keeps a stale or default index, so only a filled slot may match.
    if (pages_[i].index == index && !pages_[i].bytes.empty()) return last_ = &pages_[i];
  }
  Page* page = SlotForNewPage();
  if (page == nullptr) return nullptr;
  // The chosen slot may be the one last_ points to; forgetting it stops the fast path from
  // returning a page that a failed read leaves empty.
  last_ = nullptr;
  page->bytes.Clear();
  const std::uint64_t start = index << page_shift_;
  const std::uint64_t left = size_ - start;
  const std::size_t count = left < page_size_ ? static_cast<std::size_t>(left) : page_size_;
  page->bytes.Resize(count);  // within the reserved page: cannot fail
  if (file_.Seek(static_cast<std::int64_t>(start), SeekOrigin::Begin) != static_cast<std::int64_t>(start) ||
      ReadFully(file_, page->bytes.data(), static_cast<std::uint32_t>(count)) != static_cast<std::int64_t>(count)) {
    // An empty slot holds no page, so a later lookup reads it again instead of using partial
    // bytes.
    page->bytes.Clear();
    return nullptr;
  }
  page->index = index;
  return last_ = page;
}

bool PagedOldVersion::ReadAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count) {
  if (offset > size_ || count > size_ - offset) return false;
  if (count >= page_size_) {
    // A page or more (a long copy, or a form that reads the old version
    // whole): read straight into place, neither copied nor cached.
    if (file_.Seek(static_cast<std::int64_t>(offset), SeekOrigin::Begin) != static_cast<std::int64_t>(offset)) {
      return false;
    }
    for (std::size_t done = 0; done < count;) {
      const std::size_t left = count - done;
      // Chunks of at most 2^30 bytes keep each count within the u32 that ReadFully takes.
      const auto chunk = static_cast<std::uint32_t>(left > (1u << 30) ? (1u << 30) : left);
      if (ReadFully(file_, destination + done, chunk) != static_cast<std::int64_t>(chunk)) return false;
      done += chunk;
    }
    return true;
  }
  while (count > 0) {
    const std::uint64_t index = offset >> page_shift_;
    Page* page = PageAt(index);
    if (page == nullptr) return false;
    // Stamping every use is what lets SlotForNewPage pick the least recently used slot.
    page->last_use = ++clock_;
    // With 4096-byte pages, offset 4090 and count 10 take 6 bytes from page 0, then 4 from page 1
    // starting at 0.
    const std::size_t within = static_cast<std::size_t>(offset - (index << page_shift_));
    const std::size_t available = page->bytes.size() - within;
    const std::size_t taken = count < available ? count : available;
    std::memcpy(destination, page->bytes.data() + within, taken);
    destination += taken;
    offset += taken;
    count -= taken;
  }
  return true;
}

}  // namespace ztrx

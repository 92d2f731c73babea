#pragma once
// The old version a delta copies from, read at any offset: from memory, or
// from an open file through a small cache of pages so that a file of any size
// costs a bounded amount of memory.

#include <cstddef>
#include <cstdint>

#include "platform/byte_buffer.h"
#include "platform/stream.h"

namespace ztrx {

class OldVersionReader {
 public:
  virtual ~OldVersionReader() = default;
  virtual std::uint64_t size() const = 0;
  // Copies `count` bytes at `offset` (inside size()); false when they cannot be read.
  virtual bool ReadAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count) = 0;
};

// An old version held in memory.
class InMemoryOldVersion final : public OldVersionReader {
 public:
  explicit InMemoryOldVersion(ByteSpan bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool ReadAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count) override;

 private:
  ByteSpan bytes_;
};

// An old version of `size` bytes read from `file` (which must outlive the
// reader) through pages of `page_size` bytes (rounded down to a power of two),
// at most `max_pages` of them, the least recently used one making room; each
// page is read with one seek and a full read. A read of a page or more goes
// straight to its destination, past the pages. A read that delivers less than
// asked fails, and the page is not kept; memory for a page that cannot be had
// reuses an older page, and fails only when there is none.
class PagedOldVersion final : public OldVersionReader {
 public:
  static constexpr std::size_t kPageSize = std::size_t{1} << 20;
  static constexpr std::size_t kMaxPages = 32;

  PagedOldVersion(Stream& file, std::uint64_t size, std::size_t page_size = kPageSize,
                  std::size_t max_pages = kMaxPages);

  std::uint64_t size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count) override;

  // Bytes the pages hold now, for memory figures.
  std::size_t page_bytes() const;

 private:
  struct Page {
    std::uint64_t index = 0;
    std::uint64_t last_use = 0;
    ByteBuffer bytes;  // empty: the slot holds no page
  };
  // The page holding byte `index * page_size_`, read when needed; nullptr when it cannot be had.
  Page* PageAt(std::uint64_t index);
  Page* SlotForNewPage();

  Stream& file_;
  std::uint64_t size_;
  std::size_t max_pages_;
  unsigned page_shift_ = 0;
  std::size_t page_size_ = 1;
  Page pages_[kMaxPages];
  std::size_t page_count_ = 0;  // slots in use, from the first
  Page* last_ = nullptr;        // the page of the last read: most reads continue there
  std::uint64_t clock_ = 0;
};

}  // namespace ztrx

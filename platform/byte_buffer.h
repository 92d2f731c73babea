#pragma once
// A growable byte buffer whose every allocation can fail without ending the
// process: package contents and file versions can be as large as memory, so
// the caller decides what a failed allocation means.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

namespace ztrx {

using ByteSpan = std::span<const std::uint8_t>;

// The little-endian u32 at `bytes`; the caller has checked that four bytes are there.
inline std::uint32_t LoadLittleEndian32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& other) noexcept { Swap(other); }
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
      Release();
      Swap(other);
    }
    return *this;
  }
  ~ByteBuffer() { Release(); }

  // A buffer of `size` uninitialised bytes, or nullopt when memory is short.
  static std::optional<ByteBuffer> Allocate(std::size_t size) {
    ByteBuffer buffer;
    if (!buffer.Resize(size)) return std::nullopt;
    return buffer;
  }

  // A copy of `bytes`, or nullopt when memory is short.
  static std::optional<ByteBuffer> CopyOf(ByteSpan bytes) {
    ByteBuffer buffer;
    if (!buffer.Append(bytes.data(), bytes.size())) return std::nullopt;
    return buffer;
  }

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }
  ByteSpan span() const { return {data_, size_}; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }

  // Makes room for at least `capacity` bytes; false (buffer unchanged) when memory is short.
  bool Reserve(std::size_t capacity) {
    if (capacity <= capacity_) return true;
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) return false;
    data_ = static_cast<std::uint8_t*>(grown);
    capacity_ = capacity;
    return true;
  }

  // Gives back the room beyond the size (kept when the allocator refuses).
  void ShrinkToFit() {
    if (size_ == 0 || size_ >= capacity_) return;
    void* shrunk = std::realloc(data_, size_);
    if (shrunk == nullptr) return;
    data_ = static_cast<std::uint8_t*>(shrunk);
    capacity_ = size_;
  }

  // New bytes are uninitialised; false (buffer unchanged) when memory is short.
  bool Resize(std::size_t size) {
    if (size > capacity_ && !Reserve(size == 0 ? 1 : size)) return false;
    size_ = size;
    return true;
  }

  // Appends `count` bytes, growing geometrically; false (buffer unchanged) when memory is short
  // or the size would overflow.
  bool Append(const void* bytes, std::size_t count) {
    if (count == 0) return true;
    if (count > SIZE_MAX - size_) return false;
    if (!Grow(size_ + count)) return false;
    std::memmove(data_ + size_, bytes, count);
    size_ += count;
    return true;
  }

  bool Append(ByteSpan bytes) { return Append(bytes.data(), bytes.size()); }

  bool AppendByte(std::uint8_t byte) { return Append(&byte, 1); }

  void Clear() { size_ = 0; }

  // Frees the memory.
  void Release() {
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

 private:
  bool Grow(std::size_t needed) {
    if (needed <= capacity_) return true;
    std::size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
    std::size_t target = doubled > needed ? doubled : needed;
    if (target < 64) target = 64;
    if (Reserve(target)) return true;
    return Reserve(needed);
  }
  void Swap(ByteBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace ztrx

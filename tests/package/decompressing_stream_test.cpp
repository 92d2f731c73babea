#include <gtest/gtest.h>
#include <ucl/ucl.h>

#include <cstring>
#include <random>
#include <vector>

#include "package/decompressing_stream.h"
#include "package/package_format.h"

namespace ztrx {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Compress(const std::uint8_t* data, std::size_t size, int level = 7) {
  EXPECT_EQ(UCL_E_OK, ucl_init());
  Bytes out(size + size / 8 + 256);
  ucl_uint out_size = static_cast<ucl_uint>(out.size());
  EXPECT_EQ(UCL_E_OK, ucl_nrv2e_99_compress(data, static_cast<ucl_uint>(size), out.data(), &out_size, nullptr, level,
                                            nullptr, nullptr));
  out.resize(out_size);
  return out;
}

void AppendU32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The block framing of `content` in slices of `slice` bytes.
Bytes Blocks(const Bytes& content, std::size_t slice = 0x10000) {
  Bytes out;
  for (std::size_t at = 0; at < content.size(); at += slice) {
    std::size_t size = std::min(slice, content.size() - at);
    Bytes block = Compress(content.data() + at, size);
    AppendU32(out, static_cast<std::uint32_t>(block.size()));
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

Bytes SampleContent(std::size_t size, unsigned seed = 1) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>("abcdefgh  \n0123"[random() % 15]);
  return out;
}

Stream StreamOf(const Bytes& bytes) { return CreateMemoryStream(*ByteBuffer::CopyOf({bytes.data(), bytes.size()})); }

TEST(DecompressingStreamSmokeTest, TwoBlocksInOneRead) {
  Bytes content = SampleContent(65536 + 5645);
  Stream source = StreamOf(Blocks(content));
  Stream stream = CreateDecompressingStream(0x10000, source);
  ASSERT_TRUE(stream.is_open());
  Bytes out(content.size() + 10);
  EXPECT_EQ(71181, stream.Read(out.data(), static_cast<std::int32_t>(out.size())));
  out.resize(71181);
  EXPECT_EQ(content, out);
}

}  // namespace
}  // namespace ztrx

/*
 * Exercises the stream that turns a source of framed compressed blocks into plain bytes, each
 * frame a 32-bit little-endian length followed by that many compressed bytes. Creating it only
 * sets up a DecompressorState; the first Read pulls frames from the source, decompresses each
 * whole block into one buffer of Capacity bytes and hands bytes out across block boundaries. The
 * tests check Capacity, the framing limits, how damaged or trailing input ends the data,
 * forward-only seeking and the progress handler that sees running totals after each block. Blocks
 * and Framed build the inputs; TwoBlockContent and TwoBlocks are built once and shared.
 */
#include "package/decompressing_stream.h"

#include <gtest/gtest.h>
#include <ucl/ucl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/package/test_support.h"

namespace ztrx {
namespace {

using fixtures::Bytes;
using fixtures::Span;
using fixtures::StreamOf;

// The Capacity for a 0x10000 block size: 65,536 + 65,536 / 8 + 256 = 65,536 + 8,192 + 256 =
// 73,984.
constexpr std::uint32_t kCapacity = 73984;

// Compresses `content` at level 7 into a run of framed blocks of at most `block_size` bytes each,
// as the stream reads them.
Bytes Blocks(const Bytes& content, std::uint32_t block_size = kPackageBlockSize) {
  writer::CompressionOptions options;
  options.level = 7;
  options.block_size = block_size;
  return writer::CompressBlocks(Span(content), options);
}

// Wraps one compressed block in a frame: its byte count as a 32-bit field, then the block itself.
Bytes Framed(const Bytes& block) {
  Bytes out;
  writer::AppendU32(out, static_cast<std::uint32_t>(block.size()));
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

// A two-block package: 65,536 + 5,645 bytes.
const Bytes& TwoBlockContent() {
  // 71,181 bytes in all; static, so every test compares against the same bytes.
  static const Bytes content = fixtures::SampleContent(65536 + 5645);
  return content;
}

const Bytes& TwoBlocks() {
  // Built once; each test wraps it in its own StreamOf, so no read position is shared between
  // tests.
  static const Bytes blocks = Blocks(TwoBlockContent());
  return blocks;
}

// The cast is only valid for streams made by CreateDecompressingStream, whose state is a
// DecompressorState.
DecompressorState& State(Stream& stream) { return *static_cast<DecompressorState*>(stream.state()); }

TEST(DecompressingStreamTest, CreationSetsTheStateAndReadsNothing) {
  Stream source = StreamOf(TwoBlocks());
  Stream stream = CreateDecompressingStream(0x10000, source);
  ASSERT_TRUE(stream.is_open());
  DecompressorState& state = State(stream);
  EXPECT_EQ(&source, state.source);
  EXPECT_NE(nullptr, state.buffer);
  EXPECT_EQ(0x10000u, state.block_size);
  EXPECT_EQ(kCapacity, state.capacity);
  EXPECT_EQ(0u, state.available);
  EXPECT_EQ(0u, state.compressed_total);
  EXPECT_EQ(0u, state.decompressed_total);
  EXPECT_EQ(nullptr, state.progress_handler);
  // Position 0: creation reads no byte of the source; the first frame is read lazily on the first
  // Read.
  EXPECT_EQ(0, source.Position());
}

TEST(DecompressingStreamTest, CapacityFollowsTheBlockSize) {
  Stream source = StreamOf({});
  for (std::uint32_t block_size : {0u, 1u, 8u, 1000u, 0x10000u}) {
    Stream stream = CreateDecompressingStream(block_size, source);
    ASSERT_TRUE(stream.is_open());
    // For example, 1000 gives 1000 + 125 + 256 = 1381, and 0 gives just 256.
    EXPECT_EQ(block_size + block_size / 8 + 256, State(stream).capacity);
  }
  // A capacity beyond 32 bits cannot be allocated: no stream.
  EXPECT_FALSE(CreateDecompressingStream(0xFFFFFF00u, source).is_open());
}

TEST(DecompressingStreamTest, TwoBlocksInOneRead) {
  Stream source = StreamOf(TwoBlocks());
  Stream stream = CreateDecompressingStream(0x10000, source);
  // 71,181 = 65,536 + 5,645, exactly both blocks.
  Bytes out(71181);
  EXPECT_EQ(71181, stream.Read(out.data(), 71181));
  EXPECT_EQ(TwoBlockContent(), out);
  EXPECT_EQ(TwoBlocks().size(), State(stream).compressed_total);
  EXPECT_EQ(71181u, State(stream).decompressed_total);
  EXPECT_EQ(0, stream.Read(out.data(), 1));  // the source ended cleanly after a block
}

TEST(DecompressingStreamTest, TwoBlocksInSmallReads) {
  // 65535, 65536 and 65537 make reads end just before, at and just after the block boundary.
  for (std::int32_t piece : {1, 7, 1000, 4096, 65535, 65536, 65537}) {
    SCOPED_TRACE(piece);
    Stream source = StreamOf(TwoBlocks());
    Stream stream = CreateDecompressingStream(0x10000, source);
    Bytes out;
    Bytes chunk(static_cast<std::size_t>(piece));
    for (;;) {
      std::int32_t got = stream.Read(chunk.data(), piece);
      // A negative result is a failure; only 0 marks the end of the data.
      ASSERT_GE(got, 0);
      if (got == 0) break;
      out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    }
    EXPECT_EQ(TwoBlockContent(), out);
  }
}

TEST(DecompressingStreamTest, AReadBeyondTheDataReturnsWhatThereIs) {
  Stream source = StreamOf(TwoBlocks());
  Stream stream = CreateDecompressingStream(0x10000, source);
  Bytes out(100000);
  // Asking for more than the data holds returns what there is, not an error.
  EXPECT_EQ(71181, stream.Read(out.data(), 100000));
  EXPECT_TRUE(std::equal(TwoBlockContent().begin(), TwoBlockContent().end(), out.begin()));
}

TEST(DecompressingStreamTest, ReadsOfZeroOrNegativeCountReturnZero) {
  Stream source = StreamOf(TwoBlocks());
  Stream stream = CreateDecompressingStream(0x10000, source);
  std::uint8_t byte = 0;
  // Through the operations table directly, as well as through the Stream wrapper.
  EXPECT_EQ(0, stream.operations()->read(stream, &byte, 0));
  // Negative counts, down to INT32_MIN, give 0 rather than -1.
  EXPECT_EQ(0, stream.operations()->read(stream, &byte, -1));
  EXPECT_EQ(0, stream.operations()->read(stream, &byte, INT32_MIN));
  EXPECT_EQ(0, source.Position());
}

TEST(DecompressingStreamTest, BlockLengthAtCapacityPassesAndOneMoreFails) {
  // Incompressible bytes whose NRV2E stream is exactly 73,984 bytes long: it
  // fills the whole buffer and still decompresses in place.
  Bytes data = fixtures::RandomBytes(67000);
  Bytes block;
  std::size_t length = 0;
  // Random bytes expand when compressed, so prefixes of about 66.2 KB are tried one byte longer
  // each time until one compresses at level 1 to exactly kCapacity; `length` keeps the prefix size
  // that did.
  for (std::size_t candidate = 66216; candidate < 66400 && block.size() != kCapacity; ++candidate) {
    block = writer::CompressBlock({data.data(), candidate}, 1);
    length = candidate;
  }
  ASSERT_EQ(kCapacity, block.size());

  Stream source = StreamOf(Framed(block));
  Stream stream = CreateDecompressingStream(0x10000, source);
  // One byte more than the block holds, so the read shows nothing beyond `length` is delivered.
  Bytes out(length + 1);
  ASSERT_EQ(static_cast<std::int32_t>(length), stream.Read(out.data(), static_cast<std::int32_t>(out.size())));
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length), out.begin()));

  Bytes too_long;
  writer::AppendU32(too_long, kCapacity + 1);
  // The frame really carries kCapacity + 1 bytes, so the refusal comes from the length check, not
  // from the source running out.
  too_long.resize(4 + kCapacity + 1, 0);
  Stream source2 = StreamOf(too_long);
  Stream stream2 = CreateDecompressingStream(0x10000, source2);
  EXPECT_EQ(-1, stream2.Read(out.data(), 10));
  EXPECT_EQ(4, source2.Position());  // refused before reading the data
}

TEST(DecompressingStreamTest, BlockLengthZeroFails) {
  // A frame whose length field is 0.
  Stream source = StreamOf({0, 0, 0, 0});
  Stream stream = CreateDecompressingStream(0x10000, source);
  std::uint8_t out[16];
  EXPECT_EQ(-1, stream.Read(out, 16));
}

TEST(DecompressingStreamTest, OneToThreeTrailingBytesEndTheData) {
  // One to three bytes are too few to make a length field; the stream ends the data there and
  // returns both blocks rather than failing.
  for (std::size_t trailing = 1; trailing <= 3; ++trailing) {
    SCOPED_TRACE(trailing);
    Bytes bytes = TwoBlocks();
    bytes.insert(bytes.end(), trailing, 0xFF);
    Stream source = StreamOf(bytes);
    Stream stream = CreateDecompressingStream(0x10000, source);
    Bytes out(80000);
    ASSERT_EQ(71181, stream.Read(out.data(), 80000));
    out.resize(71181);
    EXPECT_EQ(TwoBlockContent(), out);
  }
}

TEST(DecompressingStreamTest, DamagedBlocksFail) {
  const Bytes block = writer::CompressBlock(Span(fixtures::SampleContent(5000)), 7);
  Bytes cut = Framed(block);
  cut.pop_back();  // the data ends before BlockLength bytes
  Bytes short_by_one = Framed(Bytes(block.begin(), block.end() - 1));  // the end marker is cut off
  Bytes extra = block;
  extra.push_back(0x00);  // a byte after the end marker
  Bytes garbage(block.size(), 0xFF);
  Bytes too_big = writer::CompressBlock(Span(Bytes(kCapacity + 1, 'x')), 7);  // decompresses past Capacity
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"block cut short by the end of the source", cut},
      {"end marker cut off", short_by_one},
      {"bytes left after the end marker", Framed(extra)},
      {"garbage", Framed(garbage)},
      {"more output than Capacity", Framed(too_big)},
      {"a good block, then a damaged one", fixtures::Concat(TwoBlocks(), Framed(garbage))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Stream source = StreamOf(c.bytes);
    Stream stream = CreateDecompressingStream(0x10000, source);
    Bytes out(200000);
    // Every case, even the last one with two good blocks first, returns -1 for the whole read:
    // bytes already decoded in this call are not reported.
    EXPECT_EQ(-1, stream.Read(out.data(), 200000));
    // Reading on after a failure delivers nothing of the failed block.
    EXPECT_LE(stream.Read(out.data(), 200000), 0);
  }
}

TEST(DecompressingStreamTest, SizeWriteAndSetSizeDoNothing) {
  Stream source = StreamOf(TwoBlocks());
  Stream stream = CreateDecompressingStream(0x10000, source);
  // GetSize reports 0; the decompressed size is never known ahead.
  EXPECT_EQ(0u, stream.GetSize());
  std::uint8_t out[10];
  ASSERT_EQ(10, stream.Read(out, 10));
  EXPECT_EQ(0u, stream.GetSize());  // even while data remains
  EXPECT_EQ(0, stream.Write("abc", 3));
  EXPECT_EQ(0, stream.Write("abc", 0));
  // SetSize leaves both the position and the bytes that follow unchanged.
  stream.SetSize(5);
  EXPECT_EQ(10, stream.Position());
  ASSERT_EQ(10, stream.Read(out, 10));
  EXPECT_EQ(0, std::memcmp(out, TwoBlockContent().data() + 10, 10));
}

TEST(DecompressingStreamTest, ClosingLeavesTheSourceOpen) {
  // "tail" after the blocks leaves source bytes past the data, so the source has something left
  // when the stream is closed.
  Bytes bytes = fixtures::Concat(TwoBlocks(), {'t', 'a', 'i', 'l'});
  Stream source = StreamOf(bytes);
  {
    Stream stream = CreateDecompressingStream(0x10000, source);
    Bytes out(65536);
    // Only the first block is read before the stream is destroyed.
    ASSERT_EQ(65536, stream.Read(out.data(), 65536));
  }
  ASSERT_TRUE(source.is_open());
  std::int32_t position = source.Position();
  EXPECT_GT(position, 0);
  EXPECT_EQ(0, source.Seek(0, SeekOrigin::Begin));
  std::uint8_t first[4];
  EXPECT_EQ(4, source.Read(first, 4));
}

// `calls` keeps each (compressed, decompressed) pair passed to the handler; `right_stream` turns
// false if any call passes a stream other than `expected_stream`.
struct ProgressLog {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
  Stream* expected_stream = nullptr;
  bool right_stream = true;
};

void RecordProgress(void* context, Stream& stream, std::uint32_t compressed, std::uint32_t decompressed) {
  auto* log = static_cast<ProgressLog*>(context);
  log->calls.emplace_back(compressed, decompressed);
  if (&stream != log->expected_stream) log->right_stream = false;
}

TEST(DecompressingStreamTest, ProgressHandlerSeesTheTotalsAfterEachBlock) {
  Stream source = StreamOf(TwoBlocks());
  ProgressLog log;
  Stream stream = CreateDecompressingStream(0x10000, source, RecordProgress, &log);
  // Set after creation, as the stream's address is only known then; the handler is first called
  // during Read.
  log.expected_stream = &stream;
  Bytes out(71181);
  ASSERT_EQ(71181, stream.Read(out.data(), 71181));
  // The compressed total counts the 4-byte length field too: if the first frame's length were
  // 20,000, the first call would report (20,004, 65,536).
  std::uint32_t first_block = 4 + (static_cast<std::uint32_t>(TwoBlocks()[0]) | TwoBlocks()[1] << 8 |
                                    TwoBlocks()[2] << 16 | TwoBlocks()[3] << 24);
  ASSERT_EQ(2u, log.calls.size());
  EXPECT_EQ(std::make_pair(first_block, 65536u), log.calls[0]);
  // After the last block the compressed total equals the whole source size.
  EXPECT_EQ(std::make_pair(static_cast<std::uint32_t>(TwoBlocks().size()), 71181u), log.calls[1]);
  EXPECT_TRUE(log.right_stream);
}

TEST(DecompressingStreamTest, SeekMovesInsideTheBlockAndForwardOnly) {
  // 3,010 bytes in 1000-byte blocks: four blocks, the last holding 10 bytes.
  Bytes content = fixtures::SampleContent(3 * 1000 + 10);
  Stream source = StreamOf(Blocks(content, 1000));
  Stream stream = CreateDecompressingStream(1000, source);
  std::uint8_t byte = 0;
  EXPECT_EQ(1500, stream.Seek(1500, SeekOrigin::Begin));  // forward: decompresses and discards a block
  ASSERT_EQ(1, stream.Read(&byte, 1));
  EXPECT_EQ(content[1500], byte);
  // After reading byte 1500 the position is 1501; 1501 - 401 = 1100, still inside the second
  // block.
  EXPECT_EQ(1100, stream.Seek(-401, SeekOrigin::Current));  // back inside the current block
  ASSERT_EQ(1, stream.Read(&byte, 1));
  EXPECT_EQ(content[1100], byte);
  EXPECT_EQ(-1, stream.Seek(999, SeekOrigin::Begin));  // before the current block
  // Seeking from the end is refused; the stream has no size to measure from.
  EXPECT_EQ(-1, stream.Seek(0, SeekOrigin::End));
  // 3005 lies in the last block (3000 to 3009), so a read of 10 returns only 5.
  EXPECT_EQ(3005, stream.Seek(3005, SeekOrigin::Begin));
  Bytes rest(10);
  EXPECT_EQ(5, stream.Read(rest.data(), 10));
  EXPECT_EQ(0, std::memcmp(rest.data(), content.data() + 3005, 5));
  EXPECT_EQ(-1, stream.Seek(5000, SeekOrigin::Begin));  // past the end of the data
}

TEST(DecompressingStreamTest, NoSourceBytesIsAnEmptyStream) {
  // No bytes at all is a clean end, unlike a zero length field, which fails.
  Stream source = StreamOf({});
  Stream stream = CreateDecompressingStream(0x10000, source);
  std::uint8_t out[4];
  EXPECT_EQ(0, stream.Read(out, 4));
}

}  // namespace
}  // namespace ztrx

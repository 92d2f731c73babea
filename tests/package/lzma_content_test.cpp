// Method 2: property bytes and one raw LZMA stream, decoded into the content.
#include "package/lzma_content.h"

#include <gtest/gtest.h>

#include "tests/address_sanitizer.h"
#include "tests/package/test_support.h"
#include "tools/package_writer/package_writer.h"

namespace ztrx {
namespace {

using fixtures::Bytes;
using fixtures::Span;
using fixtures::StreamOf;
using fixtures::ToBytes;

constexpr std::size_t kHeader = 5;                        // method byte and UnpackedSize
constexpr std::size_t kStream = kHeader + kLzmaPropertiesSize;  // the first byte of the LZMA stream

LoadedPackage Load(const Bytes& package) {
  Stream stream = StreamOf(package);
  return LoadPackageContent(stream);
}

void SetUnpackedSize(Bytes& package, std::uint32_t size) {
  for (int i = 0; i < 4; ++i) package[1 + i] = static_cast<std::uint8_t>(size >> (8 * i));
}

// Both methods give back the content, whatever its size and however it
// compresses; method 2 also with an end marker, other encoder settings and
// bytes after its stream. The content's room ends at its size.
TEST(LzmaContentTest, RoundTripsOfBothMethods) {
  const struct {
    const char* what;
    Bytes content;
  } contents[] = {{"empty", {}},
                  {"one byte", {'x'}},
                  {"text across several input pieces and growths", fixtures::SampleContent(300001)},
                  {"random bytes", fixtures::RandomBytes(300000)}};
  writer::LzmaOptions marked;
  marked.end_marker = true;
  writer::LzmaOptions other;
  other.lc = 0;
  other.lp = 2;
  other.pb = 0;
  other.dictionary = 1u << 16;
  other.binary_tree = false;
  for (const auto& c : contents) {
    SCOPED_TRACE(c.what);
    for (const Bytes& package :
         {writer::CompressedPackage(Span(c.content)), writer::LzmaPackage(Span(c.content)),
          writer::LzmaPackage(Span(c.content), marked), writer::LzmaPackage(Span(c.content), other)}) {
      for (std::size_t trailing : {0, 3}) {
        Bytes file = package;
        file.insert(file.end(), trailing, 0x5A);
        if (trailing != 0 && file[0] == kMethodUcl) file.resize(file.size() - trailing + 3, 0);  // 0-3 bytes end the blocks
        LoadedPackage loaded = Load(file);
        ASSERT_EQ(LoadOutcome::Loaded, loaded.outcome) << int{file[0]};
        EXPECT_EQ(c.content.size(), loaded.unpacked_size);
        EXPECT_EQ(c.content, ToBytes(loaded.content));
        if (file[0] == kMethodLzma) EXPECT_EQ(c.content.size(), loaded.content.capacity());
      }
    }
  }
}

TEST(LzmaContentTest, TheLayoutIsMethodSizePropertiesStream) {
  Bytes content = fixtures::SampleContent(5000);
  writer::LzmaOptions options;
  options.lc = 1;
  options.lp = 2;
  options.pb = 3;
  options.dictionary = 1u << 12;  // the encoder raises a larger one only up to the content's size
  Bytes package = writer::LzmaPackage(Span(content), options);
  ASSERT_GT(package.size(), kStream);
  EXPECT_EQ(kMethodLzma, package[0]);
  EXPECT_EQ(5000u, LoadLittleEndian32(package.data() + 1));
  EXPECT_EQ((3 * 5 + 2) * 9 + 1, package[5]);
  EXPECT_EQ(1u << 12, LoadLittleEndian32(package.data() + 6));
  EXPECT_EQ(0, package[kStream]);  // a range coder starts with a zero byte
}

// The size-only encoding (the packer's estimates) is the payload's size, for
// contents of every kind, with the settings the estimates use.
TEST(LzmaContentTest, ThePayloadSizeIsTheSizeOfThePayload) {
  writer::LzmaOptions quick;
  quick.binary_tree = false;
  quick.nice_length = 32;
  quick.verify = false;
  for (std::size_t size : {0u, 1u, 700u, 70000u}) {
    Bytes content = fixtures::SampleContent(size);
    for (const writer::LzmaOptions& options : {writer::LzmaOptions{}, quick}) {
      EXPECT_EQ(writer::LzmaPayloadSize(Span(content), options), writer::LzmaPayload(Span(content), options).size())
          << size;
    }
  }
}

// Damaged method-2 packages: a stream that ends or breaks before UnpackedSize
// bytes fails with no content; a smaller UnpackedSize takes the first bytes.
TEST(LzmaContentTest, DamagedPackages) {
  Bytes content = fixtures::SampleContent(200000);
  const Bytes package = writer::LzmaPackage(Span(content));
  writer::LzmaOptions marked_options;
  marked_options.end_marker = true;
  const Bytes marked = writer::LzmaPackage(Span(content), marked_options);
  auto changed = [](Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
  };
  auto cut = [](const Bytes& bytes, std::size_t size) { return Bytes(bytes.begin(), bytes.begin() + size); };
  auto declared = [](Bytes bytes, std::uint32_t size) {
    SetUnpackedSize(bytes, size);
    return bytes;
  };
  const struct {
    const char* what;
    Bytes file;
  } failing[] = {
      {"lc/lp/pb byte 225 (pb 5)", changed(package, kHeader, 225)},
      {"lc/lp/pb byte 255", changed(package, kHeader, 255)},
      {"properties cut short", cut(package, kHeader + 3)},
      {"no stream after the properties", cut(package, kStream)},
      {"stream cut in half", cut(package, package.size() / 2)},
      {"stream cut after its first bytes", cut(package, kStream + 5)},
      {"range coder's first byte not zero", changed(package, kStream, 0x01)},
      {"corrupted byte early in the stream", changed(package, kStream + 40, package[kStream + 40] ^ 0x55)},
      {"UnpackedSize one above the stream's, end marker", declared(marked, 200001)},
      {"UnpackedSize one above the stream's, no end marker", declared(package, 200001)},
      {"UnpackedSize far above the stream's", declared(package, 0x7FFFFFFF)},
      {"UnpackedSize beyond one read", declared(package, 0x80000000u)},
  };
  for (const auto& c : failing) {
    SCOPED_TRACE(c.what);
    LoadedPackage loaded = Load(c.file);
    EXPECT_EQ(LoadOutcome::Failed, loaded.outcome);
    EXPECT_EQ(kMethodLzma, loaded.method);
    EXPECT_TRUE(loaded.content.empty());
    EXPECT_EQ(0u, loaded.content.capacity());
  }
  for (const Bytes& file : {package, marked}) {
    LoadedPackage smaller = Load(declared(file, 1234));
    ASSERT_EQ(LoadOutcome::Loaded, smaller.outcome);
    EXPECT_EQ(Bytes(content.begin(), content.begin() + 1234), ToBytes(smaller.content));
  }
}

// The decoder writes into the content and keeps no dictionary of its own, so
// the dictionary size in the properties costs nothing: 4 GiB - 1 loads in a
// process limited to 512 MiB of address space, as a 32-bit Windows process
// is, and a 2 GiB UnpackedSize over a small stream fails with little memory.
TEST(LzmaContentTest, NeitherDictionaryNorUnpackedSizeReservesMemory) {
#ifdef ZTRX_UNDER_ASAN
  GTEST_SKIP() << "address space limits do not work under AddressSanitizer";
#else
  Bytes content = fixtures::SampleContent(300000);
  Bytes huge_dictionary = writer::LzmaPackage(Span(content));
  for (std::size_t i = 0; i < 4; ++i) huge_dictionary[kHeader + 1 + i] = 0xFF;
  Bytes huge_size = writer::LzmaPackage(Span(content));
  SetUnpackedSize(huge_size, 0x7FFFFFFF);
  EXPECT_EQ(0, fixtures::ExitCodeWithin512MiB([&] {
    LoadedPackage loaded = Load(huge_dictionary);
    if (loaded.outcome != LoadOutcome::Loaded || ToBytes(loaded.content) != content) return 1;
    LoadedPackage failed = Load(huge_size);
    return failed.outcome == LoadOutcome::Failed && failed.content.empty() ? 0 : 2;
  }));
#endif
}

// The largest lc + lp (12) needs the decoder's largest tables, about 6 MiB.
TEST(LzmaContentTest, TheLargestLiteralContextLoads) {
  Bytes content = fixtures::SampleContent(20000);
  writer::LzmaOptions options;
  options.lc = 8;
  options.lp = 4;
  LoadedPackage loaded = Load(writer::LzmaPackage(Span(content), options));
  ASSERT_EQ(LoadOutcome::Loaded, loaded.outcome);
  EXPECT_EQ(content, ToBytes(loaded.content));
}

TEST(LzmaContentTest, SettingsAreParsed) {
  writer::LzmaOptions options;
  EXPECT_EQ("", writer::ParseLzmaSettings("lc=1,lp=2,pb=0,dict=8m,fb=64,mf=hc4,mc=9,eos=1", options));
  EXPECT_EQ(1, options.lc);
  EXPECT_EQ(2, options.lp);
  EXPECT_EQ(0, options.pb);
  EXPECT_EQ(8u << 20, options.dictionary);
  EXPECT_EQ(64, options.nice_length);
  EXPECT_FALSE(options.binary_tree);
  EXPECT_EQ(4, options.hash_bytes);
  EXPECT_EQ(9u, options.match_cycles);
  EXPECT_TRUE(options.end_marker);
  for (const char* bad : {"lc", "lc=x", "mf=bt5", "size=3", "dict=5g", "dict=99999999999", "lc=9", "fb=4", "dict=1k"}) {
    writer::LzmaOptions ignored;
    EXPECT_NE("", writer::ParseLzmaSettings(bad, ignored)) << bad;
  }
  writer::LzmaOptions out_of_range;
  out_of_range.pb = 5;
  EXPECT_THROW(writer::LzmaPackage({}, out_of_range), writer::WriterError);
}

}  // namespace
}  // namespace ztrx

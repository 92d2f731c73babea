// Where the package ends when signing appended a certificate table, the
// bounded stream that stops reads there, and the stored content's padding.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "package/package_format.h"
#include "package/package_source.h"
#include "tests/package/test_support.h"

namespace ztrx {
namespace {

using fixtures::Bytes;
using fixtures::Span;

// Fields of the optional header of a writer::MinimalPeImage (PE signature at 0x80).
constexpr std::size_t kOptionalHeader = 0x80 + 4 + 20;
// This is the offset every image built here reports, since the fixture's headers take 0x200 bytes
// and its single section's raw data ends at 0x600.
constexpr std::uint32_t kImageSize = 0x600;  // headers 0x200 + one section of 0x400

// Stores the value little-endian into an existing vector; the caller must keep at + 1 inside it.
void PutU16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Stores the value little-endian, so at + 3 must lie inside the vector.
void PutU32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A program image whose security data directory names (`table`, `size`).
// PE32+ moves the directories 16 bytes on; `directories` is NumberOfRvaAndSizes.
Bytes SignedImage(std::uint32_t table, std::uint32_t size, std::uint16_t magic = 0x10B,
                  std::uint32_t directories = 16) {
  Bytes image = writer::MinimalPeImage({{".text", 0, 0x400}});
  // NumberOfRvaAndSizes sits 92 bytes into a PE32 optional header and 108 into a PE32+ one. Any
  // magic other than 0x20B keeps the PE32 layout here, so the 0x107 row differs from a valid image
  // only in its magic.
  std::size_t count_field = kOptionalHeader + (magic == 0x20B ? 108 : 92);
  PutU16(image, kOptionalHeader, magic);
  PutU32(image, count_field, directories);
  // The directories start right after the count, and entry 4, the security directory, lies 8 * 4
  // bytes further on. Its VirtualAddress comes first and its Size 4 bytes after.
  PutU32(image, count_field + 4 + 8 * 4, table);
  PutU32(image, count_field + 4 + 8 * 4 + 4, size);
  return image;
}

// One row of the table below: the security directory to write, the file size passed to
// LocatePackage, and the end and presence it must report.
struct CertificateCase {
  const char* what;
  std::uint32_t table;  // the directory's VirtualAddress: a file offset
  std::uint32_t size;
  std::uint64_t file_size;
  std::uint64_t expected_end;
  bool present;
  std::uint16_t magic = 0x10B;
  std::uint32_t directories = 16;
};

// The package takes 0x600..0x800; a table of 0x90 bytes fits at 0x800.
TEST(PackageEndTest, OnlyATableAfterThePackageThatEndsTheFileMovesTheEnd) {
  // In the first row the table runs 0x800..0x890, exactly to the file's end and not before the
  // 0x600 offset, so the end moves to 0x800. Every row that breaks one of these conditions, or
  // whose directory cannot be read, keeps the end at the file size. The last row shows that sizes
  // above 32 bits are compared without truncation.
  const CertificateCase cases[] = {
      {"fits: after the package, up to the end of the file", 0x800, 0x90, 0x890, 0x800, true},
      {"fits: PE32+ (the 64-bit build) keeps it 16 bytes later", 0x800, 0x90, 0x890, 0x800, true, 0x20B},
      {"fits right at the offset: a signed installer without a package", kImageSize, 0x90, kImageSize + 0x90,
       kImageSize, false},
      {"none", 0, 0, 0x800, 0x800, true},
      {"none, and nothing appended", 0, 0, kImageSize, kImageSize, false},
      {"outside the file: runs past its end", 0x800, 0x91, 0x890, 0x890, true},
      {"outside the file: starts past its end", 0x900, 0x10, 0x890, 0x890, true},
      {"outside the file: wraps around in 32 bits", 0xFFFFFFF0u, 0x20, 0x890, 0x890, true},
      {"before the offset, inside the program image", 0x400, 0x90, 0x890, 0x890, true},
      {"overlapping the offset, up to the end of the file", kImageSize - 8, 0x298, 0x890, 0x890, true},
      {"not reaching the end of the file", 0x800, 0x8F, 0x890, 0x890, true},
      {"empty table at the end of the file", 0x890, 0, 0x890, 0x890, true},
      {"fewer than five data directories", 0x800, 0x90, 0x890, 0x890, true, 0x10B, 4},
      {"neither PE32 nor PE32+", 0x800, 0x90, 0x890, 0x890, true, 0x107},
      {"a file beyond 4 GiB ends at the table", 0xFFFFFFF0u, 0x20, 0x100000010ull, 0xFFFFFFF0u, true},
  };
  for (const CertificateCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = SignedImage(c.table, c.size, c.magic, c.directories);
    // Only the image bytes are passed as the head; the file size alone stands for the appended
    // package and certificate, which are never built.
    std::optional<PackageLocation> location = LocatePackage(Span(image), c.file_size);
    ASSERT_TRUE(location.has_value());
    // The offset comes from the section table, so no certificate setting moves it.
    EXPECT_EQ(kImageSize, location->offset);
    EXPECT_EQ(c.expected_end, location->end);
    // Presence compares the end with the offset. When the table starts right at 0x600, no package
    // is reported even though the file is longer.
    EXPECT_EQ(c.present, IsPackagePresent(*location));
  }
}

TEST(PackageEndTest, HeadersCutBeforeTheDirectoryGiveTheEndOfTheFile) {
  Bytes image = SignedImage(0x800, 0x90);
  // In PE32 the first directory entry starts 96 bytes into the optional header (the count at 92
  // plus its 4 bytes). Five entries of 8 bytes then end just after the security directory, so this
  // head is the shortest one that still moves the end.
  constexpr std::size_t kDirectoryEnd = kOptionalHeader + 96 + 8 * 5;
  EXPECT_EQ(0x800u, PackageEnd(ByteSpan(image.data(), kDirectoryEnd), kImageSize, 0x890));
  // Any head that stops before that point, including an empty one, falls back to the file size
  // 0x890 instead of failing.
  for (std::size_t cut : {std::size_t{0}, std::size_t{0x40}, kOptionalHeader + 1, kDirectoryEnd - 1}) {
    EXPECT_EQ(0x890u, PackageEnd(ByteSpan(image.data(), cut), kImageSize, 0x890)) << cut;
  }
  // The PE signature's offset itself pointing far away.
  PutU32(image, 0x3C, 0xFFFFFFF0u);
  // Even with the whole image readable, the bad signature offset still yields the file size and
  // not an error.
  EXPECT_EQ(0x890u, PackageEnd(Span(image), kImageSize, 0x890));
}

// FindPackageInFile returns either a location or an error text, never both. The bare-package head
// lacks the MZ start, so it is taken as a package from offset 0 to the file's end.
TEST(FindPackageInFileTest, BarePackagesInstallersAndRefusals) {
  const Bytes signed_image = SignedImage(0x800, 0x90);
  // This table sits exactly at the image's end: the file is signed, but nothing lies between the
  // image and the signature.
  const Bytes signed_empty = SignedImage(kImageSize, 0x90);
  const struct {
    const char* what;
    Bytes head;
    std::uint64_t file_size;
    std::optional<PackageLocation> expected;
    const char* error;
  } cases[] = {
      {"a bare package", Bytes{1, 0, 0, 0, 0}, 0x20, PackageLocation{0, 0x20}, ""},
      {"a signed installer", signed_image, 0x890, PackageLocation{kImageSize, 0x800}, ""},
      {"an unsigned installer", SignedImage(0, 0), 0x890, PackageLocation{kImageSize, 0x890}, ""},
      {"nothing appended", SignedImage(0, 0), kImageSize, std::nullopt, "no package appended (the file ends"},
      {"only a signature appended", signed_empty, kImageSize + 0x90, std::nullopt,
       "no package appended (its certificate table begins"},
      {"the file ends inside the image", SignedImage(0, 0), 0x400, std::nullopt, "before its program image ends"},
      {"MZ without PE headers", Bytes{'M', 'Z', 0, 0}, 4, std::nullopt, "PE headers cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    std::optional<PackageLocation> found = FindPackageInFile(Span(c.head), c.file_size, error);
    ASSERT_EQ(c.expected.has_value(), found.has_value());
    if (found) {
      EXPECT_EQ(c.expected->offset, found->offset);
      EXPECT_EQ(c.expected->end, found->end);
    }
    // Each expected text is only a fragment of the message, found by a substring search in the
    // reported error.
    EXPECT_NE(std::string::npos, error.find(c.error)) << error;
    // Success and an empty error must go together.
    EXPECT_EQ(found.has_value(), error.empty());
  }
}

// The inner stream holds ten digits. The bound of 6 makes bytes 6..9 unreachable through reads,
// the size and end-relative seeks.
TEST(BoundedStreamTest, ReadsStopAtTheEnd) {
  Stream stream = CreateBoundedStream(fixtures::StreamOf(Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}), 6);
  ASSERT_TRUE(stream.is_open());
  EXPECT_EQ(6u, stream.GetSize());
  char bytes[16] = {};
  EXPECT_EQ(2, stream.Seek(2, SeekOrigin::Begin));
  // From position 2 only four bytes remain below the bound, though 16 are asked for.
  EXPECT_EQ(4, stream.Read(bytes, 16));
  EXPECT_EQ(0, std::memcmp(bytes, "2345", 4));
  EXPECT_EQ(0, stream.Read(bytes, 16));
  EXPECT_EQ(6, stream.Position());
  // From the end: from the bounded end, not from the inner stream's.
  EXPECT_EQ(5, stream.Seek(-1, SeekOrigin::End));
  EXPECT_EQ(1, stream.Read(bytes, 16));
  EXPECT_EQ('5', bytes[0]);
  // 6 - 7 would land before the start, so the seek fails with -1.
  EXPECT_EQ(-1, stream.Seek(-7, SeekOrigin::End));
  // Past the end, and back into it.
  EXPECT_EQ(8, stream.Seek(8, SeekOrigin::Begin));
  EXPECT_EQ(0, stream.Read(bytes, 16));
  // Seeking from the current position gives 8 - 5 = 3, back inside the bound, so the next read
  // returns bytes 3, 4 and 5.
  EXPECT_EQ(3, stream.Seek(-5, SeekOrigin::Current));
  EXPECT_EQ(3, stream.Read(bytes, 16));
  // Writes fail, and SetSize leaves the bounded size at 6.
  EXPECT_EQ(-1, stream.Write("x", 1));
  stream.SetSize(1);
  EXPECT_EQ(6u, stream.GetSize());
}

TEST(BoundedStreamTest, AnEndBeyondTheInnerStreamReadsToItsEnd) {
  // With the largest possible bound, the size is the inner stream's own 3 bytes.
  Stream stream = CreateBoundedStream(fixtures::StreamOf(Bytes{1, 2, 3}), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(3u, stream.GetSize());
  std::uint8_t bytes[8];
  EXPECT_EQ(3, stream.Read(bytes, 8));
  EXPECT_EQ(0, stream.Read(bytes, 8));
  // A closed inner stream gives a closed bounded stream.
  EXPECT_FALSE(CreateBoundedStream(Stream(), 10).is_open());
}

TEST(OpenPackageStreamTest, FromTheOffsetToTheEnd) {
  Bytes file = {'i', 'm', 'g', 0, 'p', 'k', 'g', 'C', 'E', 'R', 'T'};
  // Location {3, 7} covers bytes 3..6, so the trailing CERT bytes stay outside the stream.
  Stream stream = OpenPackageStream(fixtures::StreamOf(file), {3, 7});
  std::uint8_t bytes[16];
  ASSERT_EQ(4, stream.Read(bytes, 16));
  EXPECT_EQ(0, std::memcmp(bytes, "\0pkg", 4));
  // An offset that the stream cannot reach, or no file at all: nothing.
  EXPECT_FALSE(OpenPackageStream(fixtures::StreamOf(file), {0x80000000u, 0x80000010u}).is_open());
  EXPECT_FALSE(OpenPackageStream(Stream(), {3, 7}).is_open());
}

// A stored content followed by `padding`, as a stream.
LoadedPackage LoadStored(const Bytes& content, const Bytes& padding) {
  // The stored package begins with its method byte. The padding goes after the content, where a
  // signing tool's alignment would sit.
  Stream stream = fixtures::StreamOf(fixtures::Concat(writer::StoredPackage(Span(content)), padding));
  return LoadPackageContent(stream);
}

TEST(LoadPackageContentTest, StoredContentDropsOnlyAlignmentPaddingAfterItsLastEntry) {
  // The last entry's data ends in zero bytes of its own: they stay.
  Bytes content = writer::ContentBuilder()
                      .AddWholeFile("a.txt", writer::AsSpan("abc"))
                      .AddWholeFile("b.bin", Span(Bytes{'x', 0, 0, 0, 0, 0, 0, 0}))
                      .Take();
  // kept is how many padding bytes LoadPackageContent must return after the content. In these rows
  // a run of one to seven zero bytes is dropped, and any other tail is kept whole.
  const struct {
    const char* what;
    Bytes padding;
    std::size_t kept;  // of the padding
  } cases[] = {
      {"no padding", {}, 0},
      {"one zero byte", Bytes(1, 0), 0},
      {"four zero bytes (EntryLength 0)", Bytes(4, 0), 0},
      {"seven zero bytes", Bytes(7, 0), 0},
      {"eight zero bytes: not padding", Bytes(8, 0), 8},
      {"a non-zero byte", Bytes{0, 0, 1}, 3},
      {"an entry cut short", Bytes{9, 0, 0, 0, '!'}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoadedPackage loaded = LoadStored(content, c.padding);
    ASSERT_EQ(LoadOutcome::Loaded, loaded.outcome);
    Bytes expected = content;
    // The expected output is the content followed by the first kept bytes of the padding.
    expected.insert(expected.end(), c.padding.begin(), c.padding.begin() + static_cast<std::ptrdiff_t>(c.kept));
    EXPECT_EQ(expected, fixtures::ToBytes(loaded.content));
  }
  // A content that is nothing but padding is empty.
  EXPECT_EQ(0u, LoadStored({}, Bytes(5, 0)).content.size());
}

// A whole installer signed in memory: the image names a table after the
// package, with the signing tool's alignment padding between them.
TEST(SignedInstallerTest, LoadsTheSameContentAsUnsigned) {
  Bytes content = writer::ContentBuilder()
                      .AddWholeFile("VERSION", writer::AsSpan("2.0"))
                      .AddWholeFile("app.exe", Span(fixtures::SampleContent(5001)))
                      .Take();
  for (const Bytes& package : {writer::StoredPackage(Span(content)), writer::CompressedPackage(Span(content))}) {
    // This is where signing would start without alignment: the image, then the package with its
    // method byte.
    std::size_t unsigned_size = kImageSize + package.size();
    // Pads up to the next multiple of 8: a size of 5 mod 8 gets 3 bytes, and an already aligned
    // size gets 0.
    std::size_t padding = (8 - unsigned_size % 8) % 8;
    Bytes certificate = fixtures::RandomBytes(1456);
    // The directory names the table just after the padding with the certificate's 1456 bytes, so
    // the table reaches exactly to the end of the file.
    Bytes file = fixtures::Concat(SignedImage(static_cast<std::uint32_t>(unsigned_size + padding), 1456), package);
    file.resize(file.size() + padding, 0);
    file = fixtures::Concat(file, certificate);
    SCOPED_TRACE(package[0] == kMethodStored ? "stored" : "compressed");
    // If the stored package happened to be aligned, the padding path would go untested, so the
    // test stops there.
    if (package[0] == kMethodStored) ASSERT_NE(0u, padding) << "the stored case must need padding";

    std::optional<PackageLocation> location = LocatePackage(Span(file), file.size());
    ASSERT_TRUE(location.has_value());
    // The end includes the padding, so LoadPackageContent receives it in the stream and must still
    // yield the bare content.
    EXPECT_EQ(unsigned_size + padding, location->end);
    Stream stream = OpenPackageStream(fixtures::StreamOf(file), *location);
    LoadedPackage loaded = LoadPackageContent(stream);
    ASSERT_EQ(LoadOutcome::Loaded, loaded.outcome);
    EXPECT_EQ(content, fixtures::ToBytes(loaded.content));
  }
}

}  // namespace
}  // namespace ztrx

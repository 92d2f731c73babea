/*
 * Tests how a program image fixes where an appended package starts, how presence is judged, and
 * how ResolvePackageSource turns the installer's path and a package location into an open stream
 * and a target directory. ComputePackageOffset is checked on images built by
 * writer::MinimalPeImage, including truncated and corrupted headers. ResolvePackageSource runs
 * against an in-memory FileSystem and a UserInterface that records each message and quit request.
 * This lets both the error paths (one message, then a quit) and the success path be observed
 * without a disk.
 */
#include "package/package_source.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "package/messages.h"
#include "tests/package/test_support.h"

namespace ztrx {
namespace {

using fixtures::Bytes;
using fixtures::Span;
using writer::PeSection;

void PutU32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Offset of section header `i` in a writer::MinimalPeImage.
constexpr std::size_t SectionHeader(std::size_t i) { return 0x80 + 4 + 244 + 40 * i; }

// A section list for MinimalPeImage and the offset ComputePackageOffset must return for it.
struct OffsetCase {
  const char* what;
  std::vector<PeSection> sections;
  std::uint32_t expected;
};

TEST(ComputePackageOffsetTest, LargestEndOverAllSectionHeaders) {
  // The offset is the largest PointerToRawData + SizeOfRawData among the headers, or zero when
  // there are none. A zero pointer in this fixture places sections one after another behind 0x200
  // bytes of headers, so the last row gives 0x200 + 0x1000 + 0x123 = 0x1323.
  const OffsetCase cases[] = {
      {"no sections", {}, 0},
      {"one section", {{".text", 0x200, 0x400}}, 0x600},
      {"largest end in the first header", {{".text", 0x1000, 0x3000}, {".data", 0x400, 0x200}}, 0x4000},
      {"largest end in a middle header",
       {{".text", 0x400, 0x200}, {".rsrc", 0x2000, 0x800}, {".data", 0x600, 0x200}},
       0x2800},
      {"a section without raw data counts with its PointerToRawData",
       {{".text", 0x400, 0x200}, {".bss", 0x5000, 0}},
       0x5000},
      {"sections placed one after another", {{".text", 0, 0x1000}, {".data", 0, 0x123}}, 0x1323},
  };
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = writer::MinimalPeImage(c.sections);
    EXPECT_EQ(std::optional<std::uint32_t>(c.expected), ComputePackageOffset(Span(image)));
  }
}

TEST(ComputePackageOffsetTest, ReadsOnlySectionTableFields) {
  // The section table is taken 244 bytes after the COFF header, whatever the
  // optional header's size field says; the sum wraps at 32 bits.
  Bytes image = writer::MinimalPeImage({{".text", 0x400, 0x200}});
  image[0x80 + 4 + 16] = 0x60;  // SizeOfOptionalHeader 0x60: not consulted
  EXPECT_EQ(0x600u, ComputePackageOffset(Span(image)));
  // Offset 16 in a section header is SizeOfRawData and offset 20 is PointerToRawData, so
  // 0xFFFFFFFF + 0x10 wraps to 0xF.
  PutU32(image, SectionHeader(0) + 16, 0xFFFFFFFF);
  PutU32(image, SectionHeader(0) + 20, 0x10);
  EXPECT_EQ(0xFu, ComputePackageOffset(Span(image)));
}

TEST(ComputePackageOffsetTest, HeadersOutsideTheImageGiveNothing) {
  Bytes image = writer::MinimalPeImage({{".text", 0x400, 0x200}, {".data", 0, 0x200}});
  // 0x3F bytes stop one byte short of the 4-byte signature offset stored at 0x3C.
  EXPECT_FALSE(ComputePackageOffset(Span(Bytes(image.begin(), image.begin() + 0x3F))).has_value());
  // One byte short of the second section header's end gives nothing, while the full table gives a
  // result.
  EXPECT_FALSE(ComputePackageOffset(Span(Bytes(image.begin(), image.begin() + SectionHeader(2) - 1))).has_value());
  EXPECT_TRUE(ComputePackageOffset(Span(Bytes(image.begin(), image.begin() + SectionHeader(2)))).has_value());
  Bytes far = image;
  PutU32(far, 0x3C, 0xFFFFFFF0);  // PE signature offset beyond the image, and wrapping in 32 bits
  EXPECT_FALSE(ComputePackageOffset(Span(far)).has_value());
  Bytes many = image;
  // NumberOfSections sits 2 bytes into the COFF header, and 0xFF02 headers would run far past the
  // image, so no offset is returned.
  many[0x80 + 4 + 2] = 0xFF;  // 0xFF02 sections
  many[0x80 + 4 + 3] = 0xFF;
  EXPECT_FALSE(ComputePackageOffset(Span(many)).has_value());
}

// Presence is any difference between the file size and the offset. A file shorter than the offset
// therefore counts too, and sizes beyond 32 bits are compared in full.
TEST(IsPackagePresentTest, AnyAppendedByteCounts) {
  EXPECT_FALSE(IsPackagePresent(0x600, 0x600));
  EXPECT_TRUE(IsPackagePresent(0x601, 0x600));
  EXPECT_TRUE(IsPackagePresent(0x5FF, 0x600));
  EXPECT_TRUE(IsPackagePresent(0x100000600ull, 0x600));
}

// A file system of a few files and folders, enough for ResolvePackageSource.
class FakeFiles : public FileSystem {
 public:
  // Paths are matched exactly, so directory keys must carry their trailing backslash.
  std::map<std::string, Bytes> files;
  std::set<std::string> directories;
  bool FileExists(std::string_view path) override { return files.count(std::string(path)) != 0; }
  bool DirectoryExists(std::string_view path) override { return directories.count(std::string(path)) != 0; }
  // A missing file reports size 0.
  std::uint64_t FileSize(std::string_view path) override {
    auto found = files.find(std::string(path));
    return found == files.end() ? 0 : found->second.size();
  }
  Stream OpenForReading(std::string_view path) override {
    auto found = files.find(std::string(path));
    return found == files.end() ? Stream() : fixtures::StreamOf(found->second);
  }
  // All writing operations fail, since resolution only reads.
  bool CreateAndWrite(std::string_view, ByteSpan) override { return false; }
  Stream CreateForWriting(std::string_view) override { return {}; }
  bool MoveWithoutReplacing(std::string_view, std::string_view) override { return false; }
  bool MoveReplacing(std::string_view, std::string_view) override { return false; }
  bool FlushFiles(std::span<const std::string>) override { return false; }
  bool DeleteOwnFile(std::string_view) override { return false; }
  bool CreateDirectoryWithParents(std::string_view) override { return false; }
  std::vector<DirectoryEntry> ListDirectory(std::string_view) override { return {}; }
};

// Keeps the bytes of every message, the text codes of the latest message only, and the number of
// quits posted.
class RecordingUser : public UserInterface {
 public:
  std::vector<std::string> messages;
  std::vector<TextCode> last_codes;
  int quits = 0;
  void ShowMessage(const Text& text, MessageOwner) override {
    messages.emplace_back(text.bytes());
    last_codes.clear();
    for (int i = 0; i < text.part_count(); ++i) last_codes.push_back(text.code(i));
  }
  bool AskYesNo(const Text&) override { return false; }
  int Progress() const override { return 0; }
  void SetProgress(int) override {}
  void DispatchWaitingMessages() override {}
  void PostQuit() override { ++quits; }
};

TEST(ResolvePackageSourceTest, MissingFileShowsItsPathAndQuits) {
  FakeFiles files;
  files.directories.insert("C:\\Apps\\Tool\\");
  RecordingUser user;
  // The directory exists but the file does not, which must give one message, one quit and no
  // source.
  EXPECT_FALSE(ResolvePackageSource("C:\\Apps\\Tool\\setup.exe", {0x600, 0x604}, files, user).has_value());
  ASSERT_EQ(1u, user.messages.size());
  // "Файл не найден: " + path
  EXPECT_EQ("\xD4\xE0\xE9\xEB \xED\xE5 \xED\xE0\xE9\xE4\xE5\xED: C:\\Apps\\Tool\\setup.exe", user.messages[0]);
  // The path is the installer's own, as the system gave it.
  EXPECT_EQ((std::vector<TextCode>{TextCode::Russian, TextCode::OwnPath}), user.last_codes);
  EXPECT_EQ(1, user.quits);
}

TEST(ResolvePackageSourceTest, MissingDirectoryShowsItAndQuits) {
  FakeFiles files;
  files.files["C:\\Apps\\Tool\\setup.exe"] = Bytes(10);
  RecordingUser user;
  // The file exists, but its directory, the path up to and including the last backslash, does not.
  EXPECT_FALSE(ResolvePackageSource("C:\\Apps\\Tool\\setup.exe", {0x600, 0x604}, files, user).has_value());
  ASSERT_EQ(1u, user.messages.size());
  // "Каталог не найден: " + directory
  EXPECT_EQ(std::string(messages::kMessageDirectoryNotFound) + "C:\\Apps\\Tool\\", user.messages[0]);
  EXPECT_EQ((std::vector<TextCode>{TextCode::Russian, TextCode::OwnPath}), user.last_codes);
  // Pins the constant's exact bytes, so the previous check cannot pass with an altered text.
  EXPECT_EQ("\xCA\xE0\xF2\xE0\xEB\xEE\xE3 \xED\xE5 \xED\xE0\xE9\xE4\xE5\xED: ", messages::kMessageDirectoryNotFound);
  EXPECT_EQ(1, user.quits);
}

TEST(ResolvePackageSourceTest, OpensTheFileAtTheOffsetInItsDirectory) {
  FakeFiles files;
  Bytes installer(0x600, 'I');
  // Four package bytes sit right at offset 0x600, matching location {0x600, 0x604}.
  installer.insert(installer.end(), {0x00, 'p', 'k', 'g'});
  files.files["C:\\Apps\\Tool\\setup.exe"] = installer;
  files.directories.insert("C:\\Apps\\Tool\\");
  RecordingUser user;
  std::optional<PackageSource> source = ResolvePackageSource("C:\\Apps\\Tool\\setup.exe", {0x600, 0x604}, files, user);
  ASSERT_TRUE(source.has_value());
  EXPECT_TRUE(user.messages.empty());
  EXPECT_EQ(0, user.quits);
  // The target directory keeps its trailing backslash.
  EXPECT_EQ("C:\\Apps\\Tool\\", source->target_directory);
  std::uint8_t bytes[8];
  EXPECT_EQ(4, source->package_file.Read(bytes, 8));
  EXPECT_EQ(0, std::memcmp(bytes, "\0pkg", 4));
}

TEST(ResolvePackageSourceTest, AnOffsetBeyondTheFileDeliversNothing) {
  FakeFiles files;
  files.files["D:\\setup.exe"] = Bytes(0x100, 'I');
  files.directories.insert("D:\\");
  RecordingUser user;
  // Every offset at or beyond the end of the 0x100-byte file, up to the largest 32-bit value,
  // still yields a source. Its stream reads nothing, and no message is shown.
  for (std::uint32_t offset : {0x100u, 0x600u, 0x80000000u, 0xFFFFFFFFu}) {
    std::optional<PackageSource> source = ResolvePackageSource("D:\\setup.exe", {offset, 0x100}, files, user);
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ("D:\\", source->target_directory);
    std::uint8_t byte;
    EXPECT_EQ(0, source->package_file.Read(&byte, 1)) << offset;
  }
  EXPECT_TRUE(user.messages.empty());
}

}  // namespace
}  // namespace ztrx

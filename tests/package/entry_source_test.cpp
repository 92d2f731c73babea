// The package content as a stream of entries: loaded whole or read forward,
// the same entries, data and outcomes as LoadPackageContent and the header
// reader give.
#include "package/entry_source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "package/content_hash.h"
#include "tests/address_sanitizer.h"
#include "tests/package/entry_transcript.h"
#include "tests/package/test_support.h"
#include "tools/package_writer/package_writer.h"

namespace ztrx {
namespace {

using fixtures::Bytes;
using fixtures::Span;
using fixtures::StreamOf;
using transcript::Ending;
using transcript::SourceNotes;
using transcript::Transcript;
using writer::Instruction;

// Read forward whatever the size; entries above 100 bytes are streamed when
// they are files carried whole.
constexpr EntrySourceLimits kForward{0, 100};
// Read forward, every entry held whole.
constexpr EntrySourceLimits kForwardHeld{0, UINT32_MAX};
// Read forward, every file carried whole streamed, however small.
constexpr EntrySourceLimits kForwardAll{0, 0};

Bytes Package(std::uint8_t method, const Bytes& content) {
  if (method == kMethodStored) return writer::StoredPackage(Span(content));
  if (method == kMethodUcl) {
    writer::CompressionOptions options;
    options.level = 7;
    return writer::CompressedPackage(Span(content), options);
  }
  writer::LzmaOptions options;
  options.dictionary = 64u << 10;  // smaller than the content: the ring wraps
  return writer::LzmaPackage(Span(content), options);
}

Transcript Reference(const Bytes& package) {
  Stream stream = StreamOf(package);
  return transcript::OfLoadedContent(stream);
}

Transcript FromSource(const Bytes& package, const EntrySourceLimits& limits, SourceNotes& notes,
                      unsigned skip_every = 0, std::uint64_t partial = 0) {
  Stream stream = StreamOf(package);
  return transcript::OfEntrySource(stream, limits, notes, skip_every, partial);
}

const Bytes& OldVersion() {
  static const Bytes old = fixtures::SampleContent(3000, 2);
  return old;
}

std::vector<Instruction> SomeInstructions() {
  return {Instruction::CopyForward(1000, 0), Instruction::Insert("new"), Instruction::CopyForward(1500, 10)};
}

// Every kind of entry the run meets, in the order of the streamed flags below;
// the second a file of `big_size` random bytes.
std::vector<Bytes> MixedEntries(std::size_t big_size) {
  const Bytes& old = OldVersion();
  const Bytes big = fixtures::RandomBytes(big_size, 7);
  const Bytes checked = fixtures::SampleContent(150000, 3);
  const Bytes alternative = fixtures::SampleContent(5000, 4);
  const Bytes rebuilt = writer::RunDelta(Span(old), SomeInstructions());
  const Bytes delta = writer::EncodeDelta(SomeInstructions());
  const Bytes long_named = fixtures::SampleContent(300, 6);
  return {
      writer::WholeFileEntry("VERSION", writer::AsSpan("1.2")),
      writer::WholeFileEntry("data\\big.bin", Span(big)),
      writer::DeltaFromSameEntry("lib.dll", Span(old), Span(delta)),
      writer::CheckedEntry("checked.txt", Span(checked), {writer::WholeFileEntry("checked.txt", Span(checked))}),
      writer::CheckedEntry("alt.txt", Span(alternative),
                           {writer::DeltaFromSameEntry("alt.txt", Span(old),
                                                       Span(writer::EncodeDelta({Instruction::Insert(alternative)}))),
                            writer::WholeFileEntry("alt.txt", Span(alternative))}),
      // A delta kind with an empty base name carries the file itself.
      writer::DeltaFromOtherEntry("carried.bin", "", Span(old), Span(fixtures::SampleContent(20000, 5))),
      // Headers longer than the first head read.
      writer::WholeFileEntry(std::string(9000, 'n'), Span(long_named)),
      writer::WholeFileEntry("empty.txt", {}),
      writer::CheckedEntry("lib2.dll", Span(rebuilt), {writer::DeltaFromSameEntry("lib2.dll", Span(old), Span(delta))}),
  };
}

Bytes Joined(const std::vector<Bytes>& entries) {
  Bytes content;
  for (const Bytes& entry : entries) content.insert(content.end(), entry.begin(), entry.end());
  return content;
}

// Its large file comes in more than two pieces of data.
const Bytes& MixedContent() {
  static const Bytes content = Joined(MixedEntries(600000));
  return content;
}

TEST(EntrySourceTest, LoadedWholeOrReadForwardGiveTheSameEntries) {
  struct Mode {
    const char* what;
    EntrySourceLimits limits;
    bool read_forward;
    std::vector<bool> streamed;
  };
  const Mode modes[] = {
      {"loaded whole", {}, false, std::vector<bool>(9, false)},
      {"forward", kForward, true, {false, true, false, true, false, true, true, false, false}},
      {"forward, all held", kForwardHeld, true, std::vector<bool>(9, false)},
      // An entry without data is whole when its headers are.
      {"forward, all streamed", kForwardAll, true, {true, true, false, true, false, true, true, false, false}},
  };
  for (std::uint8_t method : {kMethodStored, kMethodUcl, kMethodLzma}) {
    const Bytes package = Package(method, MixedContent());
    const Transcript reference = Reference(package);
    ASSERT_EQ(LoadOutcome::Loaded, reference.load);
    ASSERT_EQ(9u, reference.entries.size());
    for (const Mode& mode : modes) {
      SCOPED_TRACE(std::string(mode.what) + ", method " + std::to_string(method));
      SourceNotes notes;
      EXPECT_EQ(reference, FromSource(package, mode.limits, notes));
      EXPECT_EQ("", notes.faults);
      EXPECT_EQ(mode.read_forward, notes.read_forward);
      EXPECT_EQ(mode.streamed, notes.streamed);
    }
  }
}

// The package starts where the installer's image ends: positions are the
// stream's, the content's offsets its own.
TEST(EntrySourceTest, APackageAfterAnImageIsReadFromItsOffset) {
  const Bytes image(777, 'M');
  for (std::uint8_t method : {kMethodStored, kMethodUcl, kMethodLzma}) {
    SCOPED_TRACE("method " + std::to_string(method));
    const Bytes file = fixtures::Concat(image, Package(method, MixedContent()));
    Stream reference_stream = StreamOf(file);
    ASSERT_EQ(777, reference_stream.Seek(777, SeekOrigin::Begin));
    const Transcript reference = transcript::OfLoadedContent(reference_stream);
    ASSERT_EQ(9u, reference.entries.size());
    for (const EntrySourceLimits& limits : {EntrySourceLimits{}, kForward}) {
      Stream stream = StreamOf(file);
      ASSERT_EQ(777, stream.Seek(777, SeekOrigin::Begin));
      SourceNotes notes;
      EXPECT_EQ(reference, transcript::OfEntrySource(stream, limits, notes));
      EXPECT_EQ("", notes.faults);
      // Data passed over is sought past from the package's offset too.
      ASSERT_EQ(777, stream.Seek(777, SeekOrigin::Begin));
      const Transcript skipping = transcript::OfEntrySource(stream, limits, notes, 2, 0);
      EXPECT_EQ(Ending::End, skipping.ending);
      ASSERT_EQ(reference.entries.size(), skipping.entries.size());
      for (std::size_t i = 0; i < skipping.entries.size(); ++i) {
        EXPECT_EQ(reference.entries[i].start, skipping.entries[i].start);
      }
    }
  }
}

// A stream over `bytes` whose reads fail once `budget` bytes were read
// (counted over every pass), as a file that cannot be read further.
struct FailingState {
  Stream inner;
  std::uint64_t budget;
};
FailingState& FailingOf(Stream& stream) { return *static_cast<FailingState*>(stream.state()); }
const StreamOperations kFailingOperations = {
    [](Stream& stream, std::int64_t move_to, SeekOrigin origin) { return FailingOf(stream).inner.Seek(move_to, origin); },
    [](Stream& stream) { return FailingOf(stream).inner.GetSize(); },
    [](Stream&, std::uint64_t) {},
    [](Stream& stream, void* destination, std::int32_t count) {
      FailingState& state = FailingOf(stream);
      const std::int32_t got = state.inner.Read(destination, count);
      if (got > 0 && static_cast<std::uint64_t>(got) > state.budget) return -1;
      if (got > 0) state.budget -= static_cast<std::uint64_t>(got);
      return got;
    },
    [](Stream&, const void*, std::int32_t) { return -1; },
    [](Stream& stream) { std::unique_ptr<FailingState> owned(&FailingOf(stream)); },
};

// A read that fails while the content is read forward ends the walk with
// Failed: before any entry when the first pass of methods 1 and 2 meets it,
// after the entries read so far otherwise.
TEST(EntrySourceTest, AReadThatFailsEndsTheWalk) {
  for (std::uint8_t method : {kMethodStored, kMethodUcl, kMethodLzma}) {
    SCOPED_TRACE("method " + std::to_string(method));
    const Bytes package = Package(method, MixedContent());
    const Transcript reference = Reference(package);
    const bool two_passes = method != kMethodStored;
    for (std::uint64_t budget : {package.size() / 2, package.size() + package.size() / 2}) {
      SCOPED_TRACE(budget);
      auto state = std::make_unique<FailingState>(FailingState{StreamOf(package), budget});
      Stream stream(&kFailingOperations, state.release());
      SourceNotes notes;
      const Transcript failed = transcript::OfEntrySource(stream, kForward, notes);
      EXPECT_EQ("", notes.faults);
      if (two_passes && budget < package.size()) {
        EXPECT_EQ(LoadOutcome::Failed, failed.load);
        continue;
      }
      ASSERT_EQ(LoadOutcome::Loaded, failed.load);
      if (budget > package.size() && !two_passes) {
        EXPECT_EQ(reference, failed);  // one pass: the budget is never reached
        continue;
      }
      EXPECT_EQ(Ending::Failed, failed.ending);
      ASSERT_LT(failed.entries.size(), reference.entries.size());
      for (std::size_t i = 0; i < failed.entries.size(); ++i) EXPECT_EQ(reference.entries[i], failed.entries[i]);
    }
  }
}

// Data passed over, whole or after some of it was read, leaves the next
// entries as they are.
TEST(EntrySourceTest, DataPassedOverIsSkipped) {
  for (std::uint8_t method : {kMethodStored, kMethodUcl, kMethodLzma}) {
    SCOPED_TRACE("method " + std::to_string(method));
    const Bytes package = Package(method, MixedContent());
    const Transcript reference = Reference(package);
    for (std::uint64_t partial : {0u, 1000u, 300000u}) {
      SCOPED_TRACE(partial);
      SourceNotes notes;
      const Transcript skipping = FromSource(package, kForward, notes, 1, partial);
      EXPECT_EQ("", notes.faults);
      ASSERT_EQ(reference.entries.size(), skipping.entries.size());
      EXPECT_EQ(Ending::End, skipping.ending);
      for (std::size_t i = 0; i < skipping.entries.size(); ++i) {
        const Bytes& got = skipping.entries[i].bytes;
        const Bytes& want = reference.entries[i].bytes;
        EXPECT_EQ(reference.entries[i].start, skipping.entries[i].start);
        ASSERT_LE(got.size(), want.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin())) << i;
        if (notes.streamed[i] && partial == 0) EXPECT_LT(got.size(), want.size()) << i;
      }
    }
  }
}

Bytes WithU32(Bytes bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

Bytes Cut(Bytes bytes, std::size_t count) {
  bytes.resize(bytes.size() - count);
  return bytes;
}

Bytes Appended(Bytes bytes, const Bytes& tail) { return fixtures::Concat(std::move(bytes), tail); }

struct Damaged {
  std::string what;
  Bytes package;
  bool header_refused = false;  // the walk ends with an entry the header reader refuses
};

// Contents whose entries break the rules, the same in every method.
std::vector<Damaged> DamagedContents() {
  const std::vector<Bytes> entries = MixedEntries(20000);
  const Bytes content = Joined(entries);
  const std::size_t last = content.size() - entries.back().size();
  const std::size_t third = entries[0].size() + entries[1].size();
  Bytes unknown_kind = writer::WholeFileEntry("x.bin", Span(fixtures::SampleContent(5000, 9)));
  unknown_kind[4] = 0x22;
  Bytes unterminated(10000, 'x');
  unterminated = WithU32(unterminated, 0, 10000);
  unterminated[4] = 0x21;
  const Bytes file = fixtures::SampleContent(5000, 10);
  Bytes nested_checked = writer::CheckedEntry("n.bin", Span(file), {writer::CheckedEntry("n.bin", Span(file), {writer::WholeFileEntry("n.bin", Span(file))})});
  Bytes other_name = writer::CheckedEntry("o.bin", Span(file), {writer::WholeFileEntry("O.bin", Span(file))});
  Bytes inner_past = writer::CheckedEntry("p.bin", Span(file), {writer::WholeFileEntry("p.bin", Span(file))});
  inner_past = WithU32(inner_past, 23, 4 + 1 + 6 + 5000 + 1);  // the inner EntryLength, after 23 bytes of header
  Bytes inner_unknown = writer::CheckedEntry("u.bin", Span(file), {writer::WholeFileEntry("u.bin", Span(file))});
  inner_unknown[23 + 4] = 0x22;
  return {
      {"EntryLength past the end", WithU32(content, last, static_cast<std::uint32_t>(entries.back().size() + 1)), true},
      {"EntryLength 4", WithU32(content, third, 4), true},
      {"fewer than four bytes after the last entry", Appended(content, {1, 0, 0}), true},
      {"a large entry of unknown kind", Appended(content, unknown_kind), true},
      {"a large entry whose name is never terminated", Appended(content, unterminated), true},
      {"a Checked entry inside a Checked entry", Appended(content, nested_checked)},
      {"an inner entry of another name", Appended(content, other_name)},
      {"an inner entry past the outer one", Appended(content, inner_past)},
      {"an inner entry of unknown kind", Appended(content, inner_unknown)},
      {"an empty content", {}},
  };
}

void ExpectSameAsLoadPackageContent(const Damaged& damaged) {
  SCOPED_TRACE(damaged.what);
  const Transcript reference = Reference(damaged.package);
  for (const EntrySourceLimits& limits : {EntrySourceLimits{}, kForward, kForwardAll, kForwardHeld}) {
    SCOPED_TRACE(limits.streamed_entry);
    SourceNotes notes;
    EXPECT_EQ(reference, FromSource(damaged.package, limits, notes));
    EXPECT_EQ("", notes.faults);
  }
}

TEST(EntrySourceTest, DamagedEntriesEndTheWalkAsTheHeaderReaderDoes) {
  for (const Damaged& damaged : DamagedContents()) {
    const Transcript reference = Reference(Package(kMethodStored, damaged.package));
    EXPECT_EQ(damaged.header_refused ? Ending::Invalid : Ending::End, reference.ending) << damaged.what;
    for (std::uint8_t method : {kMethodStored, kMethodUcl, kMethodLzma}) {
      ExpectSameAsLoadPackageContent({damaged.what + ", method " + std::to_string(method),
                                      Package(method, damaged.package)});
    }
  }
}

// Fewer than 8 zero bytes after the last whole entry are signing's padding.
TEST(EntrySourceTest, StoredPaddingIsDroppedAsWhenLoadedWhole) {
  const Bytes package = Package(kMethodStored, MixedContent());
  const Bytes empty_name_entry = {6, 0, 0, 0, 0x21, 0};
  const std::vector<Damaged> cases = {
      {"1 zero byte", Appended(package, Bytes(1, 0))},
      {"7 zero bytes", Appended(package, Bytes(7, 0))},
      {"8 zero bytes", Appended(package, Bytes(8, 0))},
      {"3 bytes, not all zero", Appended(package, {0, 1, 0})},
      {"a 6-byte entry and a zero byte", Appended(package, Appended(empty_name_entry, {0}))},
      {"a 6-byte entry and a byte that is not zero", Appended(package, Appended(empty_name_entry, {9}))},
      {"only padding", {0, 0, 0, 0}},
  };
  for (const Damaged& padded : cases) {
    ExpectSameAsLoadPackageContent(padded);
  }
  EXPECT_EQ(Ending::End, Reference(cases[1].package).ending);
  EXPECT_EQ(Ending::Invalid, Reference(cases[2].package).ending);
}

// A content that cannot be produced is refused before any entry.
TEST(EntrySourceTest, ContainersThatFailGiveTheOutcomesOfLoadPackageContent) {
  const Bytes ucl = Package(kMethodUcl, MixedContent());
  const Bytes lzma = Package(kMethodLzma, MixedContent());
  const std::size_t first_block = 5 + 4 + LoadLittleEndian32(ucl.data() + 5);
  writer::LzmaOptions marked_options;
  marked_options.end_marker = true;
  marked_options.dictionary = 64u << 10;
  const Bytes marked = writer::LzmaPackage(Span(MixedContent()), marked_options);
  const std::uint32_t size = static_cast<std::uint32_t>(MixedContent().size());
  Bytes damaged_lzma = lzma;
  damaged_lzma[lzma.size() / 2] ^= 0x55;
  // The second block one byte short of its data: it does not decode.
  const Bytes damaged_block = WithU32(ucl, first_block, LoadLittleEndian32(ucl.data() + first_block) - 1);
  const std::vector<Damaged> cases = {
      {"an unknown method", {3, 1, 2, 3}},
      {"UnpackedSize cut short", {2, 1, 2}},
      {"a cut LZMA stream", Cut(lzma, 30)},
      {"a damaged LZMA stream", damaged_lzma},
      {"lc/lp/pb out of range", [&] { Bytes b = lzma; b[5] = 225; return b; }()},
      {"properties cut short", Bytes(lzma.begin(), lzma.begin() + 8)},
      {"an UnpackedSize above the LZMA stream", WithU32(lzma, 1, size + 1)},
      {"an end marker before UnpackedSize", WithU32(marked, 1, size + 1)},
      {"an UnpackedSize below the LZMA stream", WithU32(lzma, 1, size - 10)},
      {"an UnpackedSize of 0", WithU32(lzma, 1, 0)},
      // Matches reach back 64 KiB: farther than this dictionary, which is also the ring.
      {"matches beyond the dictionary", WithU32(lzma, 6, 4096)},
      {"a damaged block", damaged_block},
      {"a block longer than a block can be", WithU32(ucl, 5, 73985)},
      {"a block length of 0", WithU32(ucl, 5, 0)},
      {"a block cut short", Cut(ucl, 30)},
      {"the last block missing", Bytes(ucl.begin(), ucl.begin() + first_block)},
      {"3 bytes after the last block", Appended(ucl, {1, 2, 3})},
      {"an UnpackedSize below the blocks", WithU32(ucl, 1, size - 10)},
  };
  for (const Damaged& damaged : cases) {
    ExpectSameAsLoadPackageContent(damaged);
  }
  EXPECT_EQ(LoadOutcome::UnknownMethod, Reference(cases[0].package).load);
  EXPECT_EQ(LoadOutcome::Failed, Reference(cases[2].package).load);
  EXPECT_EQ(LoadOutcome::Failed, Reference(cases[10].package).load);
  EXPECT_EQ(LoadOutcome::Failed, Reference(cases[11].package).load);
  EXPECT_EQ(Ending::Invalid, Reference(cases[15].package).ending);
}

// Read forward, the content is never asked for in one read: an UnpackedSize
// above 2 GiB - 1 is taken (the blocks deliver what they hold).
TEST(EntrySourceTest, ReadForwardTakesUnpackedSizesAboveTwoGiB) {
  const Bytes package = WithU32(Package(kMethodUcl, MixedContent()), 1, 0x80000000u);
  EXPECT_EQ(LoadOutcome::Failed, Reference(package).load);
  const Transcript reference = Reference(Package(kMethodUcl, MixedContent()));
  for (const EntrySourceLimits& limits : {EntrySourceLimits{}, kForward}) {
    SourceNotes notes;
    EXPECT_EQ(reference, FromSource(package, limits, notes));
    EXPECT_TRUE(notes.read_forward);
  }
}

#ifndef ZTRX_UNDER_ASAN
// The size of the process's address space now, from /proc/self/statm.
std::uint64_t AddressSpaceInUse() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return 0;
  unsigned long long pages = 0;
  const int read = std::fscanf(file, "%llu", &pages);
  std::fclose(file);
  return read == 1 ? pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Runs `body` in a child process whose address space may grow by `room`
// bytes at most; gives its exit code (3: the limit could not be set, -1: no
// normal exit).
template <typename Body>
int ExitCodeWithRoom(std::uint64_t room, Body body) {
  const std::uint64_t in_use = AddressSpaceInUse();
  if (in_use == 0) return 3;
  pid_t child = fork();
  if (child == -1) return -1;
  if (child == 0) {
    rlimit limit{in_use + room, in_use + room};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
#endif

// A method-2 content of 128 MiB (twice the largest content loaded whole), one
// whole file, read forward with 4 MiB of room: the dictionary ring (1 MiB
// here) and small buffers, never the content. Loaded whole, it does not fit
// that room. (Larger files only take longer to pack here.)
TEST(EntrySourceTest, AStreamedLzmaContentNeedsItsDictionaryNotItsSize) {
#ifdef ZTRX_UNDER_ASAN
  GTEST_SKIP() << "address space limits do not work under AddressSanitizer";
#else
  constexpr std::uint32_t kFileSize = 128u << 20;
  std::uint64_t file_hash = 0;
  Bytes package;
  {
    Bytes file(kFileSize, 0);
    for (std::size_t at = 0; at < file.size(); at += 4093) file[at] = static_cast<std::uint8_t>(at >> 12);
    file_hash = ContentHash(Span(file));
    writer::LzmaOptions options;
    options.dictionary = 1u << 20;
    options.verify = false;
    options.nice_length = 32;  // the fastest settings for a file of zeros
    options.binary_tree = false;
    options.match_cycles = 4;
    const Bytes content =
        writer::CheckedEntry("big.bin", Span(file), {writer::WholeFileEntry("big.bin", Span(file))});
    file = Bytes();
    package = writer::LzmaPackage(Span(content), options);
  }
  ASSERT_LT(package.size(), 4u << 20);
  const auto read_whole_file = [&](const EntrySourceLimits& limits) {
    Stream stream = StreamOf(package);
    EntrySource source(limits);
    const LoadOutcome opened = source.Open(stream);
    if (opened == LoadOutcome::OutOfMemory) return 10;
    if (opened != LoadOutcome::Loaded) return 11;
    SourcedEntry entry;
    if (source.Next(entry) != EntryOutcome::Entry || !entry.streamed() || entry.data_length() != kFileSize) return 12;
    ContentHasher hasher;
    ByteSpan piece;
    while (source.data_left() > 0) {
      if (!source.ReadData(piece)) return 13;
      hasher.Add(piece);
    }
    if (hasher.Digest() != file_hash || entry.header.new_hash != file_hash) return 14;
    return source.Next(entry) == EntryOutcome::End ? 0 : 15;
  };
  EXPECT_EQ(0, ExitCodeWithRoom(4u << 20, [&] { return read_whole_file({}); }));
  EXPECT_EQ(10, ExitCodeWithRoom(4u << 20, [&] { return read_whole_file({UINT32_MAX, 1u << 20}); }));
#endif
}

}  // namespace
}  // namespace ztrx

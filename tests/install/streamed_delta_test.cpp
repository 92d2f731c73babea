// Deltas rebuilt with the old version read through pages and the new content
// handed to a sink: the same bytes, outcome and progress as the rebuild in
// memory for both forms, memory that does not grow with the files, and the
// two failures of their own (an old version that cannot be read, a sink that
// refuses), also as the install run meets them.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "install/install_run.h"
#include "install/old_version.h"
#include "install/replace_file.h"
#include "package/content_hash.h"
#include "package/delta.h"
#include "tests/address_sanitizer.h"
#include "tests/install/faulty_file_system.h"
#include "tests/install/install_test_support.h"
#include "tools/package_writer/package_writer.h"

namespace ztrx {
namespace {

using testing::QuestionKinds;
using testing::SpanOf;
using writer::Bytes;
using writer::Instruction;

constexpr std::uint64_t kMiB = 1u << 20;

// Generated old versions: cheap, and no short period that a wrong offset could hide in.
std::uint8_t GeneratedByte(std::uint64_t position) {
  const std::uint64_t mixed = (position + 1) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::uint8_t>((mixed >> 56) ^ (position >> 20));
}

void Generate(std::uint64_t position, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = GeneratedByte(position + i);
}

Bytes GeneratedBytes(std::size_t size) {
  Bytes bytes(size);
  Generate(0, bytes.data(), size);
  return bytes;
}

// One step of a test delta: a copy of old bytes (with values added at some of
// its offsets: the approximate form only), then inserted bytes.
struct Step {
  std::uint64_t old_start = 0;
  std::uint64_t length = 0;
  std::vector<std::pair<std::uint64_t, std::uint8_t>> changes;  // offset in the copy, value added
  std::string inserted;
};

// The EntryData of `steps` in `form` (CopyInsert or Approximate); the copy/insert form drops the changes.
Bytes Encode(DeltaForm form, const std::vector<Step>& steps) {
  std::uint64_t cursor = 0;
  if (form == DeltaForm::CopyInsert) {
    std::vector<Instruction> instructions;
    for (const Step& step : steps) {
      if (step.length > 0) {
        const auto length = static_cast<std::uint32_t>(step.length);
        if (step.old_start >= cursor) {
          instructions.push_back(Instruction::CopyForward(length, static_cast<std::uint32_t>(step.old_start - cursor)));
        } else {
          instructions.push_back(
              Instruction::CopyBackward(length, static_cast<std::uint32_t>(cursor - step.old_start - step.length - 1)));
        }
        cursor = step.old_start + step.length;
      }
      if (!step.inserted.empty()) instructions.push_back(Instruction::Insert(step.inserted));
    }
    return writer::EncodeDelta(instructions);
  }
  writer::ApproxDeltaBuilder builder;
  for (const Step& step : steps) {
    Bytes differences(step.changes.empty() ? 0 : static_cast<std::size_t>(step.length), 0);
    for (const auto& [offset, value] : step.changes) differences[static_cast<std::size_t>(offset)] = value;
    builder.Add(static_cast<std::int64_t>(step.old_start) - static_cast<std::int64_t>(cursor), step.length,
                step.changes.empty(), writer::AsSpan(differences), SpanOf(step.inserted));
    cursor = step.old_start + step.length;
  }
  return builder.Finish();
}

// Hands the new content of `steps` over a generated old version to `take`, in pieces of at most 1 MiB.
template <typename Take>
void ProduceExpected(DeltaForm form, const std::vector<Step>& steps, Take take) {
  Bytes piece;
  for (const Step& step : steps) {
    for (std::uint64_t done = 0; done < step.length;) {
      piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kMiB, step.length - done)));
      Generate(step.old_start + done, piece.data(), piece.size());
      for (const auto& [offset, value] : step.changes) {
        if (form == DeltaForm::Approximate && offset >= done && offset < done + piece.size()) {
          piece[static_cast<std::size_t>(offset - done)] += value;
        }
      }
      take(writer::AsSpan(piece));
      done += piece.size();
    }
    take(SpanOf(step.inserted));
  }
}

Bytes Expected(DeltaForm form, const std::vector<Step>& steps) {
  Bytes out;
  ProduceExpected(form, steps, [&](ByteSpan piece) { out.insert(out.end(), piece.begin(), piece.end()); });
  return out;
}

// Keeps what it gets; refuses once it would hold more than `refuse_past` bytes.
class CollectingSink final : public NewContentSink {
 public:
  explicit CollectingSink(std::uint64_t refuse_past = UINT64_MAX) : refuse_past_(refuse_past) {}
  bool Write(ByteSpan bytes) override {
    EXPECT_FALSE(refused) << "written to after it refused";
    ++writes;
    largest = std::max(largest, bytes.size());
    if (kept.size() + bytes.size() > refuse_past_) {
      refused = true;
      return false;
    }
    kept.insert(kept.end(), bytes.begin(), bytes.end());
    return true;
  }
  Bytes kept;
  int writes = 0;
  std::size_t largest = 0;
  bool refused = false;

 private:
  std::uint64_t refuse_past_;
};

// Every progress position, in order.
struct ProgressLog {
  std::vector<std::size_t> positions;
  ProgressHook Hook() {
    return {[](void* self, std::size_t at) { static_cast<ProgressLog*>(self)->positions.push_back(at); }, this};
  }
};

Stream MemoryStreamOf(ByteSpan bytes) { return CreateMemoryStream(*ByteBuffer::CopyOf(bytes)); }

// The old version of the table: a little over 3 MiB, so that the real pages and output pieces are crossed too.
const std::uint64_t kOldSize = 3 * kMiB + 5;
const Bytes& OldVersion() {
  static const Bytes old_version = GeneratedBytes(kOldSize);
  return old_version;
}

struct Layout {
  const char* what;
  std::size_t page_size;
  std::size_t max_pages;
  std::size_t output_piece;
};

struct RoundTrip {
  const char* what;
  std::vector<Step> steps;
  DeltaOutcome outcome;  // of both rebuilds
};

void PrintTo(const RoundTrip& c, std::ostream* out) { *out << c.what; }
void PrintTo(const Layout& c, std::ostream* out) { *out << c.what; }

// Copies here and there over the old version, each with a change at its first byte.
std::vector<Step> Hopping() {
  std::vector<Step> steps;
  std::uint64_t state = 7;
  for (int i = 0; i < 60; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const std::uint64_t length = 1 + (state >> 33) % 9000;
    const std::uint64_t start = (state >> 11) % (kOldSize - length);
    steps.push_back({start, length, {{0, 1}}, i % 3 == 0 ? "~" : ""});
  }
  return steps;
}

class StreamedDeltaTable : public ::testing::TestWithParam<std::tuple<RoundTrip, Layout, DeltaForm>> {};

TEST_P(StreamedDeltaTable, GivesTheBytesOfTheRebuildInMemory) {
  const auto& [c, layout, form] = GetParam();
  const Bytes stream = Encode(form, c.steps);

  ContentReader in_memory_reader(writer::AsSpan(stream));
  ByteBuffer in_memory;
  ProgressLog in_memory_progress;
  const DeltaOutcome in_memory_outcome = ApplyDelta(form, writer::AsSpan(OldVersion()), in_memory_reader,
                                                    stream.size(), in_memory, in_memory_progress.Hook());

  Stream file = MemoryStreamOf(writer::AsSpan(OldVersion()));
  PagedOldVersion pages(file, kOldSize, layout.page_size, layout.max_pages);
  CollectingSink sink;
  ContentReader streamed_reader(writer::AsSpan(stream));
  ProgressLog streamed_progress;
  const DeltaOutcome streamed_outcome = ApplyDelta(form, pages, streamed_reader, stream.size(), sink,
                                                   streamed_progress.Hook(), kMaxNewContentSize, layout.output_piece);

  EXPECT_EQ(in_memory_outcome, c.outcome);
  EXPECT_EQ(streamed_outcome, c.outcome);
  EXPECT_EQ(streamed_reader.position(), in_memory_reader.position());
  EXPECT_EQ(streamed_progress.positions, in_memory_progress.positions);
  EXPECT_LE(sink.largest, layout.output_piece);
  EXPECT_LE(pages.page_bytes(), layout.page_size * layout.max_pages);
  if (c.outcome != DeltaOutcome::Ok) return;
  const Bytes expected = Expected(form, c.steps);
  EXPECT_TRUE(sink.kept == expected) << "streamed: " << sink.kept.size() << " bytes of " << expected.size();
  EXPECT_TRUE(Bytes(in_memory.data(), in_memory.data() + in_memory.size()) == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Deltas, StreamedDeltaTable,
    ::testing::Combine(
        ::testing::Values(
            RoundTrip{"one copy of everything", {{0, kOldSize, {}, ""}}, DeltaOutcome::Ok},
            RoundTrip{"a moved block, an insert, a few changed bytes",
                      {{2 * kMiB, kMiB + 5, {{0, 3}, {kMiB - 1, 1}, {kMiB, 0xFF}}, "moved"},
                       {0, 2 * kMiB, {{4095, 2}, {4096, 2}, {kMiB + 17, 9}}, ""}},
                      DeltaOutcome::Ok},
            RoundTrip{"backward copies",
                      {{kMiB, 2000, {}, "x"}, {500, 700000, {{699999, 5}}, "y"}, {0, 400, {}, ""},
                       {200, 100, {{0, 1}}, ""}},
                      DeltaOutcome::Ok},
            RoundTrip{"copies hopping between distant pages", Hopping(), DeltaOutcome::Ok},
            RoundTrip{"inserts longer than an output piece",
                      {{10, 3000, {}, std::string(5000, 'i')}, {kMiB, 1, {}, std::string(70000, 'j')}},
                      DeltaOutcome::Ok},
            RoundTrip{"differences straddling pieces and running on into the next copy",
                      {{123, 10000, {{999, 1}, {1000, 2}, {1001, 3}, {1999, 4}, {2000, 5}, {9999, 6}}, ""},
                       {3 * kMiB - 3, 8, {{0, 7}, {7, 8}}, ""}},
                      DeltaOutcome::Ok},
            RoundTrip{"an empty delta", {}, DeltaOutcome::Ok},
            RoundTrip{"a copy reaching past the old version", {{0, 10, {}, "ok"}, {kOldSize - 10, 11, {}, ""}},
                      DeltaOutcome::Malformed}),
        ::testing::Values(Layout{"pages of 4 KiB, three of them, output in pieces of 1000 bytes", 4096, 3, 1000},
                          Layout{"one page of 64 bytes, output byte by byte", 64, 1, 1},
                          Layout{"the installer's pages and pieces", PagedOldVersion::kPageSize,
                                 PagedOldVersion::kMaxPages, kDeltaOutputPiece}),
        ::testing::Values(DeltaForm::CopyInsert, DeltaForm::Approximate)));

TEST(PagedOldVersion, KeepsTheRecentlyUsedPagesWithinItsBound) {
  const Bytes old_version = GeneratedBytes(10 * 1000 + 37);
  Stream file = MemoryStreamOf(writer::AsSpan(old_version));
  PagedOldVersion pages(file, old_version.size(), 1000, 3);  // rounded down to pages of 512 bytes, the last one short
  int page_reads = 0;
  std::uint64_t last_position = file.Position();
  // A page read moves the stream: counting moves counts page reads.
  auto read = [&](std::uint64_t offset, std::size_t count) {
    Bytes out(count);
    EXPECT_TRUE(pages.ReadAt(offset, out.data(), count));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), old_version.begin() + static_cast<std::ptrdiff_t>(offset)));
    const std::uint64_t now = file.Position();
    if (now != last_position) ++page_reads;
    last_position = now;
  };
  read(0, 10);      // page 0
  read(600, 10);    // page 1
  read(1100, 10);   // page 2
  read(5, 5);       // page 0 again: kept
  EXPECT_EQ(page_reads, 3);
  read(2000, 10);   // page 3 takes the place of page 1, the least recently used
  read(1100, 10);   // page 2: kept
  EXPECT_EQ(page_reads, 4);
  read(600, 10);    // page 1: read again
  EXPECT_EQ(page_reads, 5);
  read(old_version.size() - 30, 30);  // the short last page
  read(500, 1100);  // across three pages at once
  EXPECT_LE(pages.page_bytes(), 3u * 512);
  std::uint8_t byte = 0;
  EXPECT_FALSE(pages.ReadAt(old_version.size(), &byte, 1));  // outside the old version
  EXPECT_TRUE(pages.ReadAt(old_version.size(), &byte, 0));
}

// ---------------------------------------------------------------------------
// Memory

#ifdef ZTRX_UNDER_ASAN
TEST(StreamedDelta, MemoryDoesNotGrowWithTheFiles) {
  GTEST_SKIP() << "AddressSanitizer's allocator is not the one measured here";
}
#else
// The bytes the C heap has handed out now (its arenas and its mapped blocks).
std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

struct HeapPeak {
  std::size_t base = HeapInUse();
  std::size_t peak = base;
  void Sample() { peak = std::max(peak, HeapInUse()); }
  std::size_t growth() const { return peak - base; }
};

// A read-only stream of `size` generated bytes, made as they are read; each read samples the heap.
struct GeneratedStreamState {
  std::uint64_t size = 0;
  std::uint64_t position = 0;
  HeapPeak* heap = nullptr;
};

GeneratedStreamState& GeneratedState(Stream& stream) { return *static_cast<GeneratedStreamState*>(stream.state()); }

constexpr StreamOperations kGeneratedStream = {
    [](Stream& stream, std::int64_t move_to, SeekOrigin origin) -> std::int64_t {
      GeneratedStreamState& state = GeneratedState(stream);
      const std::int64_t base = origin == SeekOrigin::Begin     ? 0
                                : origin == SeekOrigin::Current ? static_cast<std::int64_t>(state.position)
                                                                : static_cast<std::int64_t>(state.size);
      if (base + move_to < 0) return -1;
      state.position = static_cast<std::uint64_t>(base + move_to);
      return base + move_to;
    },
    [](Stream& stream) { return GeneratedState(stream).size; },
    [](Stream&, std::uint64_t) {},
    [](Stream& stream, void* destination, std::int32_t count) -> std::int32_t {
      GeneratedStreamState& state = GeneratedState(stream);
      if (count <= 0 || state.position >= state.size) return 0;
      const auto taken = static_cast<std::int32_t>(std::min<std::uint64_t>(count, state.size - state.position));
      Generate(state.position, static_cast<std::uint8_t*>(destination), static_cast<std::size_t>(taken));
      state.position += static_cast<std::uint64_t>(taken);
      if (state.heap != nullptr) state.heap->Sample();
      return taken;
    },
    [](Stream&, const void*, std::int32_t) -> std::int32_t { return -1; },
    [](Stream& stream) { std::unique_ptr<GeneratedStreamState> owned(&GeneratedState(stream)); },
};

Stream GeneratedStream(std::uint64_t size, HeapPeak* heap) {
  auto state = std::make_unique<GeneratedStreamState>();
  state->size = size;
  state->heap = heap;
  return Stream(&kGeneratedStream, state.release());
}

// Hashes what it gets, keeping nothing; each write samples the heap.
class HashingSink final : public NewContentSink {
 public:
  explicit HashingSink(HeapPeak& heap) : heap_(heap) {}
  bool Write(ByteSpan bytes) override {
    heap_.Sample();
    hasher.Add(bytes);
    size += bytes.size();
    return true;
  }
  ContentHasher hasher;
  std::uint64_t size = 0;

 private:
  HeapPeak& heap_;
};

// A 256 MiB old version (generated as it is read: no disk, no memory of its
// size) rebuilt by both forms into a sink that keeps nothing: the heap grows by
// the pages and the output piece, whatever the file sizes.
TEST(StreamedDelta, MemoryDoesNotGrowWithTheFiles) {
  constexpr std::uint64_t kOld = 256 * kMiB;
  const std::vector<Step> steps = {
      {16 * kMiB, 4 * kMiB, {{kMiB - 1, 1}, {kMiB, 2}, {3 * kMiB + 7, 3}}, "a moved block"},
      {20 * kMiB, 96 * kMiB, {}, ""},
      {200 * kMiB, 56 * kMiB, {}, ""},
      {0, 16 * kMiB, {}, "x"},
      {116 * kMiB, 84 * kMiB, {}, "end"},
  };
  for (DeltaForm form : {DeltaForm::CopyInsert, DeltaForm::Approximate}) {
    SCOPED_TRACE(form == DeltaForm::CopyInsert ? "copy/insert" : "approximate");
    const Bytes stream = Encode(form, steps);
    ContentHasher expected;
    std::uint64_t expected_size = 0;
    ProduceExpected(form, steps, [&](ByteSpan piece) {
      expected.Add(piece);
      expected_size += piece.size();
    });

    HeapPeak heap;
    std::uint64_t rebuilt_size = 0;
    std::uint64_t rebuilt_digest = 0;
    std::size_t page_bytes = 0;
    {
      Stream old_version = GeneratedStream(kOld, &heap);
      PagedOldVersion pages(old_version, kOld);
      HashingSink sink(heap);
      ContentReader reader(writer::AsSpan(stream));
      ASSERT_EQ(ApplyDelta(form, pages, reader, stream.size(), sink), DeltaOutcome::Ok);
      page_bytes = pages.page_bytes();
      rebuilt_size = sink.size;
      rebuilt_digest = sink.hasher.Digest();
    }
    EXPECT_EQ(rebuilt_size, expected_size);
    EXPECT_EQ(rebuilt_digest, expected.Digest());
    EXPECT_LE(page_bytes, PagedOldVersion::kPageSize * PagedOldVersion::kMaxPages);
    // The pages, the output piece, and a little for the allocator's own use.
    EXPECT_LE(heap.growth(), page_bytes + kDeltaOutputPiece + 256 * 1024)
        << "the heap grew by " << heap.growth() << " bytes";
  }
}
#endif  // ZTRX_UNDER_ASAN

// ---------------------------------------------------------------------------
// Failures of their own

// A reference-aware stream over an old version that is no image: it copies as the approximate form does.
Bytes ReferenceAwareCopyOf(std::uint64_t start, std::uint64_t length) {
  Bytes stream = writer::EncodeNewLayout(ImageLayout{});
  const Bytes approximate = Encode(DeltaForm::Approximate, {{start, length, {}, "!"}});
  stream.insert(stream.end(), approximate.begin(), approximate.end());
  return stream;
}

Bytes StreamFor(DeltaForm form, std::uint64_t start, std::uint64_t length) {
  if (form == DeltaForm::ReferenceAware) return ReferenceAwareCopyOf(start, length);
  return Encode(form, {{start, length, {}, "!"}});
}

TEST(StreamedDelta, AnOldVersionThatCannotBeReadIsNotADamagedPackage) {
  // The file holds only the first 2 MiB of what the search found.
  const Bytes& old_version = OldVersion();
  for (DeltaForm form : {DeltaForm::CopyInsert, DeltaForm::Approximate, DeltaForm::ReferenceAware}) {
    SCOPED_TRACE(static_cast<int>(form));
    for (const auto& [start, length, outcome] :
         {std::tuple{std::uint64_t{0}, 2 * kMiB, DeltaOutcome::Ok},
          std::tuple{kMiB, kMiB + 1, DeltaOutcome::OldVersionUnreadable},
          std::tuple{3 * kMiB, std::uint64_t{5}, DeltaOutcome::OldVersionUnreadable}}) {
      // The reference-aware form reads its old version whole: any copy meets the missing part.
      const DeltaOutcome expected = form == DeltaForm::ReferenceAware ? DeltaOutcome::OldVersionUnreadable : outcome;
      Stream file = MemoryStreamOf({old_version.data(), 2 * kMiB});
      PagedOldVersion pages(file, kOldSize, 4096, 4);
      const Bytes stream = StreamFor(form, start, length);
      ContentReader reader(writer::AsSpan(stream));
      CollectingSink sink;
      EXPECT_EQ(ApplyDelta(form, pages, reader, stream.size(), sink), expected) << start;
    }
  }
}

TEST(StreamedDelta, ASinkThatRefusesStopsTheRebuild) {
  struct Refusal {
    const char* what;
    std::uint64_t copied;       // the delta copies this many bytes and inserts "!"
    std::uint64_t refuse_past;  // the sink keeps at most this many bytes
  };
  for (const Refusal& refusal : {Refusal{"in the middle", 3 * kMiB, kMiB + kMiB / 2},
                                 Refusal{"the last piece", 3 * kMiB, 3 * kMiB},
                                 Refusal{"a content smaller than a piece", 1000, 10},
                                 Refusal{"the first byte", 1000, 0}}) {
    for (DeltaForm form : {DeltaForm::CopyInsert, DeltaForm::Approximate, DeltaForm::ReferenceAware}) {
      SCOPED_TRACE(std::string(refusal.what) + ", form " + std::to_string(static_cast<int>(form)));
      const Bytes stream = StreamFor(form, 0, refusal.copied);
      InMemoryOldVersion old_version(writer::AsSpan(OldVersion()));
      ContentReader reader(writer::AsSpan(stream));
      CollectingSink sink(refusal.refuse_past);
      EXPECT_EQ(ApplyDelta(form, old_version, reader, stream.size(), sink), DeltaOutcome::SinkRefused);
      EXPECT_TRUE(sink.refused);
      EXPECT_LE(sink.kept.size(), refusal.refuse_past);
    }
  }
  // A sink that keeps everything gets the same stream's bytes whole.
  const Bytes stream = StreamFor(DeltaForm::Approximate, 0, 3 * kMiB);
  InMemoryOldVersion old_version(writer::AsSpan(OldVersion()));
  ContentReader reader(writer::AsSpan(stream));
  CollectingSink sink(3 * kMiB + 1);
  EXPECT_EQ(ApplyDelta(DeltaForm::Approximate, old_version, reader, stream.size(), sink), DeltaOutcome::Ok);
  EXPECT_EQ(sink.kept.size(), 3 * kMiB + 1);
}

// ---------------------------------------------------------------------------
// In the install run

// Files whose reads fail once they have been moved by a seek: read through in
// order, as the old version search reads, they deliver everything; read by
// position, as the rebuild reads, they fail.
class SeeklessFileSystem : public MemoryFileSystem {
 public:
  Stream OpenForReading(std::string_view path) override {
    Stream inner = MemoryFileSystem::OpenForReading(path);
    if (!inner.is_open()) return inner;
    auto state = std::make_unique<State>();
    state->inner = std::move(inner);
    return Stream(&kOperations, state.release());
  }

 private:
  struct State {
    Stream inner;
    bool moved = false;
  };
  static State& StateOf(Stream& stream) { return *static_cast<State*>(stream.state()); }
  static constexpr StreamOperations kOperations = {
      [](Stream& stream, std::int64_t move_to, SeekOrigin origin) -> std::int64_t {
        StateOf(stream).moved = true;
        return StateOf(stream).inner.Seek(move_to, origin);
      },
      [](Stream& stream) { return StateOf(stream).inner.GetSize(); },
      [](Stream&, std::uint64_t) {},
      [](Stream& stream, void* destination, std::int32_t count) -> std::int32_t {
        return StateOf(stream).moved ? -1 : StateOf(stream).inner.Read(destination, count);
      },
      [](Stream&, const void*, std::int32_t) -> std::int32_t { return -1; },
      [](Stream& stream) { std::unique_ptr<State> owned(&StateOf(stream)); },
  };
};

const std::string kBase = "the old version of app.exe";
const std::string kRebuilt = kBase + "+1";

Bytes PackageOf(const Bytes& entry) {
  writer::ContentBuilder content;
  content.Add(writer::AsSpan(entry));
  content.AddWholeFile("after.txt", SpanOf("after"));
  return writer::StoredPackage(writer::AsSpan(content.bytes()));
}

Bytes DeltaEntry() {
  const Bytes stream =
      writer::EncodeDelta({Instruction::CopyForward(static_cast<std::uint32_t>(kBase.size()), 0), Instruction::Insert("+1")});
  return writer::DeltaFromSameEntry("app.exe", SpanOf(kBase), writer::AsSpan(stream));
}

std::string ReportOf(std::string_view intro, const std::vector<std::string>& names) {
  std::string text(intro);
  for (const std::string& name : names) text += "\r\n" + name;
  return text;
}

// The old version, read in full by the search, cannot be read again by the
// rebuild: as a candidate that delivers fewer bytes ("cannot read", then
// "cannot find" as no other is left), never "invalid update file".
TEST(StreamedDeltaInstall, AnOldVersionUnreadableForTheRebuildIsAskedAbout) {
  struct Case {
    const char* what;
    Bytes entry;
    std::vector<bool> answers;
    std::vector<std::string> questions;
    std::vector<std::string> updated;
    std::vector<std::string> problems;
  };
  const Bytes checked = writer::CheckedEntry("app.exe", SpanOf(kRebuilt), {DeltaEntry()});
  for (const Case& c : {Case{"a delta, Yes twice: listed, the run goes on", DeltaEntry(), {true, true},
                             {"read", "find"}, {"after.txt"}, {"app.exe"}},
                        Case{"a delta, No", DeltaEntry(), {false}, {"read"}, {}, {}},
                        Case{"a checked delta, Yes twice", checked, {true, true}, {"read", "find"}, {"after.txt"},
                             {"app.exe"}},
                        Case{"a checked delta, Yes then No", checked, {true, false}, {"read", "find"}, {}, {}}}) {
    SCOPED_TRACE(c.what);
    SeeklessFileSystem files;
    testing::Populate(files, {{"app.exe", kBase}});
    testing::ScriptedUser user(c.answers);
    Stream package = MemoryStreamOf(writer::AsSpan(PackageOf(c.entry)));
    InstallRunResult result = RunInstall(testing::kTarget, package, files, user);
    EXPECT_EQ(QuestionKinds(user), c.questions);
    EXPECT_EQ(result.updated, c.updated);
    EXPECT_EQ(result.problems, c.problems);
    EXPECT_EQ(testing::ContentAt(files, "app.exe"), kBase);
    // The report, and no other message.
    std::vector<std::string> report;
    if (!c.problems.empty()) report.push_back(ReportOf(messages::kReportProblems, c.problems));
    if (!c.updated.empty()) report.push_back(ReportOf(messages::kReportUpdated, c.updated));
    if (report.empty()) report.emplace_back(messages::kReportNothingUpdated);
    EXPECT_EQ(user.Messages(), report);
  }
  // The same package over a file system that reads by position rebuilds the file.
  MemoryFileSystem files;
  testing::Populate(files, {{"app.exe", kBase}});
  testing::ScriptedUser user;
  Stream package = MemoryStreamOf(writer::AsSpan(PackageOf(DeltaEntry())));
  InstallRunResult result = RunInstall(testing::kTarget, package, files, user);
  EXPECT_EQ(result.updated, (std::vector<std::string>{"app.exe", "after.txt"}));
  EXPECT_EQ(testing::ContentAt(files, "app.exe"), kRebuilt);
}

// A check's rebuild that cannot read its candidate again counts as a short
// read: "cannot read", then the next candidate, which the rebuild reads
// through the reader it is given.
TEST(StreamedDeltaInstall, ACandidateUnreadableForItsCheckIsAShortRead) {
  MemoryFileSystem files;
  testing::Populate(files, {{"app.exe", "first"}, {"app.exe.000.old", "other"}});
  struct Judged {
    std::vector<std::string> seen;
  } judged;
  CandidateCheck check{[](void* context, OldVersionReader& old_version) {
                         auto& seen = static_cast<Judged*>(context)->seen;
                         std::string bytes(static_cast<std::size_t>(old_version.size()), '\0');
                         if (!old_version.ReadAt(0, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size())) {
                           return CandidateVerdict::Failed;
                         }
                         seen.push_back(bytes);
                         return seen.size() == 1 ? CandidateVerdict::Unreadable : CandidateVerdict::Matches;
                       },
                       &judged};
  testing::ScriptedUser user({true});
  OldVersionSearch search = FindOldVersion(files, user, testing::kTarget, "app.exe", "app.exe", 5, 0, &check);
  EXPECT_EQ(judged.seen, (std::vector<std::string>{"first", "other"}));
  EXPECT_EQ(check.verdict, CandidateVerdict::Matches);
  EXPECT_EQ(QuestionKinds(user), std::vector<std::string>{"read"});
  EXPECT_FALSE(search.found());
  EXPECT_TRUE(search.continue_run);
}

}  // namespace
}  // namespace ztrx

namespace ztrx {
namespace {

// A full disk in the middle of a new file written in pieces: a checked whole
// file streamed from a content read forward, and a checked delta whose right
// old version comes first among two of its size. The rest of the file is
// still decoded and hashed, so the right candidate is known as right and the
// data as sound: the write is what failed ("cannot create the new version"
// after the backup move), the file is listed as a problem, the run goes on
// after Yes, the old file keeps its bytes (in its backup) and no temporary
// file stays.
TEST(StreamedDeltaInstall, AFullDiskInTheMiddleOfAFileIsAFailedWrite) {
  const std::string old_big(3u << 20, 'o');
  std::string new_big(3u << 20, 'n');
  new_big[12345] = 'x';
  std::string other_big(old_big.size(), 'w');  // another release of the same size
  const Bytes whole = writer::CheckedEntry("big.bin", SpanOf(new_big),
                                           {writer::WholeFileEntry("big.bin", SpanOf(new_big))});
  // The delta keeps the old version's first half and inserts the new second half.
  const std::uint32_t half = static_cast<std::uint32_t>(old_big.size() / 2);
  std::string rebuilt = old_big.substr(0, half) + new_big.substr(half);
  const Bytes delta = writer::CheckedEntry(
      "big.bin", SpanOf(rebuilt),
      {writer::DeltaFromSameEntry("big.bin", SpanOf(old_big),
                                  writer::AsSpan(writer::EncodeDelta(
                                      {Instruction::CopyForward(half, 0),
                                       Instruction::Insert(Bytes(new_big.begin() + half, new_big.end()))})))});
  struct Case {
    const char* what;
    Bytes entry;
    std::vector<testing::FileFixture> before;
  };
  for (const Case& c : {Case{"a checked whole file streamed", whole, {{"big.bin", old_big}}},
                        Case{"a checked delta, the right candidate first", delta,
                             {{"big.bin", old_big}, {"big.bin.000.old", other_big}}}}) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem memory;
    testing::Populate(memory, c.before);
    testing::FaultyFileSystem files(memory, {.write_fails = {"~ztrx001.tmp"}, .room_before_full = 1u << 20});
    testing::ScriptedUser user({true});
    Stream package = MemoryStreamOf(writer::AsSpan(PackageOf(c.entry)));
    InstallLimits limits;
    limits.source.whole_content = 0;
    limits.source.streamed_entry = 0;
    InstallRunResult result = RunInstall(testing::kTarget, package, files, user, limits);
    EXPECT_EQ(QuestionKinds(user), std::vector<std::string>{"write"});
    EXPECT_EQ(result.problems, std::vector<std::string>{"big.bin"});
    EXPECT_EQ(result.updated, std::vector<std::string>{"after.txt"});
    EXPECT_TRUE(result.reported);
    bool old_kept = false;
    for (const auto& [name, content] : memory.Snapshot(testing::kTarget)) {
      EXPECT_FALSE(IsTemporaryName(NamePart(name))) << name;
      old_kept = old_kept || content == old_big;
    }
    EXPECT_TRUE(old_kept);
  }
}

}  // namespace
}  // namespace ztrx

// ApplyDelta: hand-built examples, the length continuations, the cursor rules
// and every way a stream can break them, as one table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/delta.h"
#include "tests/install/delta_stream_fixture.h"

namespace ztrx {
namespace {

using fixtures::Hex;
using fixtures::SpanOf;

// Builds a text of `size` characters cycling through the 75 characters from '0' up to 'z', so
// position i holds '0' + i % 75. For example, i = 75 is '0' again. Slices taken at different
// offsets therefore differ, which shows where a copy came from.
std::string Numbered(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('0' + i % 75);
  return text;
}

// One row of the table: the old version, the stream and the bytes after the entry's end as hex,
// and the expected outcome. The expected new content and instruction count are checked only when
// the outcome is Ok.
struct DeltaCase {
  const char* what;
  std::string old_version;
  std::string stream;       // hex
  std::string trailing;     // hex: bytes of the next entry, after the entry's end
  DeltaOutcome outcome;
  std::string new_content;  // for Ok
  int instructions;         // progress calls expected for Ok
};

// Lets gtest print a failing parameter by its description instead of as raw bytes.
void PrintTo(const DeltaCase& c, std::ostream* out) { *out << c.what; }

class ApplyDeltaTable : public ::testing::TestWithParam<DeltaCase> {};

// Places the stream after the fixture's two-byte header and seeks the reader there. The decoder
// therefore starts mid-content and must stop at entry_end, not at the end of the buffer.
TEST_P(ApplyDeltaTable, RebuildsOrRefuses) {
  const DeltaCase& c = GetParam();
  const fixtures::StreamInEntry entry(c.stream, c.trailing);
  const std::vector<std::uint8_t>& content = entry.content;
  const std::size_t stream_start = entry.stream_start;
  const std::size_t entry_end = entry.entry_end;

  ContentReader reader({content.data(), content.size()});
  ASSERT_TRUE(reader.Seek(stream_start));
  ByteBuffer out;
  int calls = 0;
  // The hook receives a pointer to `calls` as its context and increments it once per progress
  // call, so `calls` counts the instructions reported.
  ProgressHook hook{[](void* counter, std::size_t) { ++*static_cast<int*>(counter); }, &calls};
  DeltaOutcome outcome = ApplyDelta(SpanOf(c.old_version), reader, entry_end, out, hook);
  ASSERT_EQ(outcome, c.outcome) << c.what;
  if (outcome == DeltaOutcome::Ok) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), c.new_content) << c.what;
    // A successful decode consumes the stream exactly up to the entry's end, leaving no unread
    // bytes before the next entry.
    EXPECT_EQ(reader.position(), entry_end) << c.what;
    EXPECT_EQ(calls, c.instructions) << c.what;
  }
  // Holds for every outcome: even a failed decode never moves the reader past the end of the
  // content.
  EXPECT_LE(reader.position(), content.size());

  // Checking the stream against the old version's size alone agrees with rebuilding it.
  ContentReader checker({content.data(), content.size()});
  ASSERT_TRUE(checker.Seek(stream_start));
  // CheckDelta sees only the old version's size, not its bytes. It must accept exactly the streams
  // that ApplyDelta rebuilds and predict the same new size.
  DeltaCheck check = CheckDelta(c.old_version.size(), checker, entry_end);
  EXPECT_EQ(check.fault == DeltaFault::None, outcome == DeltaOutcome::Ok) << DeltaFaultText(check.fault);
  if (outcome == DeltaOutcome::Ok) EXPECT_EQ(check.new_size, c.new_content.size());
  if (outcome != DeltaOutcome::Ok) {
    // A refused stream reports a fault inside its own entry, never in the header or the next
    // entry's bytes.
    EXPECT_GE(check.fault_position, stream_start);
    EXPECT_LT(check.fault_position, entry_end);
  }
}

// Shared by the continuation cases, which need an old version long enough for copies of 34 to 49
// bytes.
const std::string kHundred = Numbered(100);

INSTANTIATE_TEST_SUITE_P(
    Streams, ApplyDeltaTable,
    ::testing::Values(
        // Hand-built examples.
        DeltaCase{"comma and exclamation mark", "hello world", "04 00 80 2C 05 00 80 21", "",
                  DeltaOutcome::Ok, "hello, world!", 4},
        DeltaCase{"copy forward, then backward", "abcdef", "02 03 42 02", "", DeltaOutcome::Ok, "defabc", 2},
        DeltaCase{"first instruction inserts 100 bytes", "x", "E3 01" + [] {
                    std::string hex;
                    // Writes each character as two hex digits: the high digit as a decimal number
                    // and the low one from the table. For example, '0' (48) gives "3" and "0".
                    // This works because every character from Numbered is below 160, so c / 16 is
                    // a single digit.
                    for (char c : Numbered(100)) hex += " " + std::to_string(c / 16) + "0123456789ABCDEF"[c % 16];
                    return hex;
                  }(),
                  "", DeltaOutcome::Ok, Numbered(100), 1},
        // Length continuations.
        DeltaCase{"0x27 0x01 after a copy: CopyForward of 40", kHundred, "00 00 27 01 00", "", DeltaOutcome::Ok,
                  kHundred.substr(0, 41), 2},
        DeltaCase{"0x67 0x01 after a copy: CopyBackward of 40", kHundred, "00 31 67 01 00", "", DeltaOutcome::Ok,
                  kHundred.substr(49, 1) + kHundred.substr(9, 40), 2},
        DeltaCase{"0x21 first: CopyForward of 34, no continuation", kHundred, "21 00", "", DeltaOutcome::Ok,
                  kHundred.substr(0, 34), 1},
        DeltaCase{"after an Insert, bit 7 means CopyBackward", "abcdef", "02 00 80 58 80 00", "", DeltaOutcome::Ok,
                  "abcXb", 3},
        DeltaCase{"a run may be copied again", "abcd", "02 00 41 00", "", DeltaOutcome::Ok, "abcab", 2},
        DeltaCase{"a single Insert uses no old byte", "", "80 41", "", DeltaOutcome::Ok, "A", 1},
        DeltaCase{"an empty stream rebuilds an empty file", "abc", "", "", DeltaOutcome::Ok, "", 0},
        DeltaCase{"the next entry's bytes are left alone", "abc", "80 41", "80 42", DeltaOutcome::Ok, "A", 1},
        // Broken streams.
        DeltaCase{"copy past the old version's end", "abc", "03 00", "", DeltaOutcome::Malformed, "", 0},
        DeltaCase{"copy distance past the end", "abc", "00 05", "", DeltaOutcome::Malformed, "", 0},
        DeltaCase{"copy backward before the start", "abcdef", "00 00 41 00", "", DeltaOutcome::Malformed, "", 0},
        DeltaCase{"Insert past the entry's end", "", "83 41 42", "", DeltaOutcome::Malformed, "", 0},
        DeltaCase{"Insert reaching into the next entry", "", "83 41 42", "43 44", DeltaOutcome::Malformed, "", 0},
        DeltaCase{"distance missing", "abc", "00", "", DeltaOutcome::Malformed, "", 0},
        DeltaCase{"distance in the next entry", "abc", "00", "00", DeltaOutcome::Malformed, "", 0},
        DeltaCase{"continuation missing", "abc", "40", "", DeltaOutcome::Malformed, "", 0},
        DeltaCase{"continuation of six bytes", "abc", "40 80 80 80 80 80 01 00", "", DeltaOutcome::Malformed, "", 0},
        DeltaCase{"continuation beyond bit 31", "abc", "40 FF FF FF FF 0F 00", "", DeltaOutcome::Malformed, "", 0},
        DeltaCase{"Insert of 4 GiB does not wrap to 0", "", "FF FF FF FF 1F", "", DeltaOutcome::Malformed, "", 0},
        DeltaCase{"copy of 4 GiB does not wrap to 0", "abc", "7F FF FF FF 1F 00", "", DeltaOutcome::Malformed, "",
                  0},
        DeltaCase{"cursor plus distance does not wrap", "abcdef", "02 00 00 FF FF FF FF 0F", "",
                  DeltaOutcome::Malformed, "", 0},
        DeltaCase{"backward distance does not wrap", "abcdef", "02 00 40 FF FF FF FF 0F", "",
                  DeltaOutcome::Malformed, "", 0}));

TEST(ApplyDelta, RepeatedCopiesStopAtTheSizeLimit) {
  const std::string old_version = Numbered(1000);
  // CopyForward of the whole old version (0x67 0x0F: 0x27 | 15 << 6 = 999), then ten times a
  // CopyBackward of 999 bytes ending at the cursor (0x66 0x1F: 6 | 31 << 5 = 998) and a
  // CopyForward of the last byte: each round appends the old version again.
  std::vector<std::uint8_t> stream = {0x67, 0x0F, 0x00};
  for (int i = 0; i < 10; ++i) {
    for (std::uint8_t byte : {0x66, 0x1F, 0x00, 0x00, 0x00}) stream.push_back(byte);
  }
  ContentReader reader({stream.data(), stream.size()});
  ByteBuffer out;
  EXPECT_EQ(ApplyDelta(SpanOf(old_version), reader, stream.size(), out, {}, 5000), DeltaOutcome::TooLarge);
  // The size limit is enforced while writing, so the output stops at or below 5000 bytes instead
  // of being trimmed afterwards.
  EXPECT_LE(out.size(), 5000u);

  ContentReader again({stream.data(), stream.size()});
  ByteBuffer unlimited;
  // The same stream without a limit succeeds, so the limit alone caused TooLarge above.
  ASSERT_EQ(ApplyDelta(SpanOf(old_version), again, stream.size(), unlimited), DeltaOutcome::Ok);
  ASSERT_EQ(unlimited.size(), 11000u);
  // The first CopyForward plus ten rounds give 11 blocks of 1000 bytes, each equal to the old
  // version.
  for (std::size_t round = 0; round < 11; ++round) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(unlimited.data()) + round * 1000, 1000), old_version);
  }
}

TEST(ApplyDelta, RefusesAnEntryEndOutsideTheContent) {
  std::vector<std::uint8_t> stream = {0x80, 0x41};
  ContentReader reader({stream.data(), stream.size()});
  ByteBuffer out;
  // The content holds only 2 bytes, so an entry end of 3 lies outside it and is refused before
  // anything is decoded.
  EXPECT_EQ(ApplyDelta({}, reader, 3, out), DeltaOutcome::Malformed);
  ASSERT_TRUE(reader.Seek(2));
  // With the cursor at 2, an entry end of 1 lies behind the cursor and is also refused. Neither
  // refusal writes to `out`.
  EXPECT_EQ(ApplyDelta({}, reader, 1, out), DeltaOutcome::Malformed);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace ztrx

// The approximate delta form: hand-built streams (exact copies, copies plus
// differences, inserts, seeks both ways) and every way a stream can break its
// bounds, as one table; the decoder and the checker must agree on each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/delta.h"
#include "tests/install/delta_stream_fixture.h"
#include "tools/package_writer/package_writer.h"

namespace ztrx {
namespace {

using fixtures::Hex;
using fixtures::SpanOf;

// One table row: an old version, a hand-built stream plus the next entry's bytes, and the expected
// result. The decoder only reports Ok or Malformed, so the exact fault kind is checked through
// CheckDelta.
struct ApproxCase {
  const char* what;
  std::string old_version;
  std::string stream;    // hex: ControlSize, DiffSize, control, differences, literals
  std::string trailing;  // hex: bytes of the next entry, after the entry's end
  DeltaFault fault;      // None: rebuilds `new_content`
  std::string new_content;
  int steps;  // progress calls expected when it rebuilds
};

void PrintTo(const ApproxCase& c, std::ostream* out) { *out << c.what; }

class ApproxDeltaTable : public ::testing::TestWithParam<ApproxCase> {};

// The stream is placed inside an entry followed by `trailing`, and the reader starts at the
// stream's offset. This way every bound is tested against `entry_end` and not against the end of
// the buffer.
TEST_P(ApproxDeltaTable, RebuildsOrRefuses) {
  const ApproxCase& c = GetParam();
  const fixtures::StreamInEntry entry(c.stream, c.trailing);
  const std::vector<std::uint8_t>& content = entry.content;
  const std::size_t stream_start = entry.stream_start;
  const std::size_t entry_end = entry.entry_end;

  ContentReader reader({content.data(), content.size()});
  ASSERT_TRUE(reader.Seek(stream_start));
  ByteBuffer out;
  std::vector<std::size_t> positions;
  // The hook is a plain function plus a context pointer; here the context is `positions`, and each
  // call appends the reader position it reports.
  ProgressHook hook{[](void* seen, std::size_t at) { static_cast<std::vector<std::size_t>*>(seen)->push_back(at); },
                    &positions};
  DeltaOutcome outcome = ApplyDelta(DeltaForm::Approximate, SpanOf(c.old_version), reader, entry_end, out, hook);
  ASSERT_EQ(outcome, c.fault == DeltaFault::None ? DeltaOutcome::Ok : DeltaOutcome::Malformed);
  if (outcome == DeltaOutcome::Ok) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), c.new_content);
    // A rebuild must consume exactly up to the entry's end: no stream bytes left unread and none
    // of `trailing` read.
    EXPECT_EQ(reader.position(), entry_end);
    EXPECT_EQ(static_cast<int>(positions.size()), c.steps);
    // Progress positions must stay inside the entry and never move backwards.
    for (std::size_t i = 0; i < positions.size(); ++i) {
      EXPECT_LE(positions[i], entry_end);
      if (i > 0) EXPECT_GE(positions[i], positions[i - 1]);
    }
  }
  // Even a refused stream must not leave the reader past the buffer.
  EXPECT_LE(reader.position(), content.size());

  // Checking against the old version's size alone finds the same fault.
  ContentReader checker({content.data(), content.size()});
  ASSERT_TRUE(checker.Seek(stream_start));
  DeltaCheck check = CheckDelta(DeltaForm::Approximate, c.old_version.size(), checker, entry_end);
  EXPECT_EQ(check.fault, c.fault) << DeltaFaultText(check.fault);
  if (c.fault == DeltaFault::None) EXPECT_EQ(check.new_size, c.new_content.size());
  // A fault must be reported at a position between the stream's start and the entry's end.
  if (c.fault != DeltaFault::None) {
    EXPECT_GE(check.fault_position, stream_start);
    EXPECT_LE(check.fault_position, entry_end);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ApproxDeltaTable,
    ::testing::Values(
        // Sound streams. A step: Seek (zigzag), CopyField (length x 2, + 1 when exact), InsertLength.
        ApproxCase{"one exact copy of everything", "abcdef", "03 00  00 0D 00", "", DeltaFault::None, "abcdef", 1},
        // Differences are items: Skip (bytes unchanged), then one byte to add to the next.
        ApproxCase{"differences are added mod 256", "abcdef", "03 04  00 06 00  00 01 01 FF", "", DeltaFault::None,
                   "bbb", 1},
        ApproxCase{"a skip runs on into the next copy", "abcdef", "06 02  00 04 00  00 04 00  03 01", "",
                   DeltaFault::None, "abce", 2},
        ApproxCase{"a forward seek", "abcdef", "03 00  06 07 00", "", DeltaFault::None, "def", 1},
        ApproxCase{"insert, then a backward seek to the start", "abcdef", "06 00  00 05 01  03 05 00  58", "",
                   DeltaFault::None, "abXab", 2},
        ApproxCase{"inserts only", "abc", "03 00  00 00 02  41 42", "", DeltaFault::None, "AB", 1},
        ApproxCase{"a step that only seeks", "abcdef", "06 00  08 00 00  00 03 00", "", DeltaFault::None, "e", 2},
        ApproxCase{"no steps: an empty file", "abc", "00 00", "", DeltaFault::None, "", 0},
        ApproxCase{"the next entry's bytes are left alone", "abc", "03 00  00 00 01  41", "42 43", DeltaFault::None,
                   "A", 1},
        ApproxCase{"a seek to the very end", "abc", "03 00  06 00 01  41", "", DeltaFault::None, "A", 1},
        // Broken streams.
        ApproxCase{"no EntryData at all", "abc", "", "", DeltaFault::BadNumber, "", 0},
        ApproxCase{"DiffSize missing", "abc", "00", "", DeltaFault::BadNumber, "", 0},
        ApproxCase{"ControlSize beyond bit 31", "abc", "FF FF FF FF 1F 00", "", DeltaFault::BadNumber, "", 0},
        ApproxCase{"control past the entry's end", "abc", "05 00  00 07 00", "", DeltaFault::PastEntryEnd, "", 0},
        ApproxCase{"control reaching into the next entry", "abc", "05 00  00 07 00", "00 00", DeltaFault::PastEntryEnd,
                   "", 0},
        ApproxCase{"differences past the entry's end", "abc", "03 05  00 06 00  01 00", "", DeltaFault::PastEntryEnd,
                   "", 0},
        ApproxCase{"a number cut off by the control's end", "abc", "02 00  00 80  00", "", DeltaFault::BadNumber, "",
                   0},
        ApproxCase{"a wide number of six bytes", "abc", "08 00  80 80 80 80 80 00 00 00", "", DeltaFault::BadNumber,
                   "", 0},
        ApproxCase{"a wide number beyond bit 32", "abc", "07 00  FF FF FF FF 3F 00 00", "", DeltaFault::BadNumber, "",
                   0},
        ApproxCase{"copy past the old version's end", "abc", "03 00  00 09 00", "", DeltaFault::CopyOutsideOldVersion,
                   "", 0},
        ApproxCase{"seek past the old version's end", "abc", "03 00  08 00 00", "", DeltaFault::CopyOutsideOldVersion,
                   "", 0},
        ApproxCase{"seek before the start", "abc", "03 00  01 00 00", "", DeltaFault::CopyOutsideOldVersion, "", 0},
        ApproxCase{"copy of 4 GiB - 1 does not wrap", "abc", "07 00  00 FF FF FF FF 1F 00", "",
                   DeltaFault::CopyOutsideOldVersion, "", 0},
        ApproxCase{"cursor plus seek does not wrap", "abcdef", "0A 00  00 0D 00  FE FF FF FF 1F 00 00", "",
                   DeltaFault::CopyOutsideOldVersion, "", 0},
        ApproxCase{"a backward seek of 4 GiB does not wrap", "abcdef", "0A 00  00 0D 00  FF FF FF FF 1F 00 00", "",
                   DeltaFault::CopyOutsideOldVersion, "", 0},
        // After the last item the rest of the inexact copies is unchanged.
        ApproxCase{"fewer differences than the copy", "abc", "03 02  00 06 00  00 01", "", DeltaFault::None, "bbc", 1},
        ApproxCase{"one item, then six bytes left as they are", "abcdef", "03 02  00 0C 00  00 26", "",
                   DeltaFault::None, "\x87" "bcdef", 1},
        ApproxCase{"an inexact copy without any item", "abcdef", "03 00  00 0C 00", "", DeltaFault::None, "abcdef", 1},
        ApproxCase{"the items end inside the first of two inexact copies", "abcdef", "06 02  00 04 00  00 04 00  01 01",
                   "", DeltaFault::None, "accd", 2},
        ApproxCase{"an item's byte cut off", "abc", "03 01  00 04 00  01", "", DeltaFault::BadNumber, "", 0},
        ApproxCase{"a skip cut off", "abc", "03 01  00 04 00  80", "", DeltaFault::BadNumber, "", 0},
        ApproxCase{"a skip past the last copy", "abc", "03 02  00 04 00  05 01", "", DeltaFault::UnusedBytes, "", 0},
        ApproxCase{"insert past the literals", "abc", "03 00  00 00 02  41", "", DeltaFault::PastEntryEnd, "", 0},
        ApproxCase{"insert reaching into the next entry", "abc", "03 00  00 00 02  41", "42",
                   DeltaFault::PastEntryEnd, "", 0},
        ApproxCase{"insert of 4 GiB - 1", "abc", "07 00  00 00 FF FF FF FF 0F", "", DeltaFault::PastEntryEnd, "", 0},
        ApproxCase{"literals left over", "abc", "03 00  00 00 01  41 42", "", DeltaFault::UnusedBytes, "", 0},
        ApproxCase{"differences left over", "abc", "03 04  00 02 00  00 01 00 02", "", DeltaFault::UnusedBytes, "",
                   0},
        ApproxCase{"differences but no steps", "abc", "00 02  00 05", "", DeltaFault::UnusedBytes, "", 0}));

// What the writer's builder encodes, the installer's decoder rebuilds.
TEST(ApproxDelta, BuilderAndDecoderAgree) {
  // Each Add is a seek relative to the cursor after the previous copy, a copy length, an exactness
  // flag, the differences and the literals. The old version is 20 bytes, so every seek here stays
  // inside it.
  const std::string old_version = "0123456789abcdefghij";
  writer::ApproxDeltaBuilder builder;
  const std::uint8_t differences[] = {0, 0, 1, 0xFF};
  builder.Add(0, 0, true, {}, SpanOf("head "));
  // The cursor moves from 0 to 10. The differences add 0, 0, 1 and 0xFF to "abcd": 'c'+1 is 'd',
  // and 'd'+0xFF wraps mod 256 to 'c'. The cursor then stands at 14.
  builder.Add(10, 4, false, differences, SpanOf("-"));  // "abcd" + differences = "abdc"
  builder.Add(-14, 3, true, {}, {});                   // back to "012"
  // From cursor 3 (after "012"), a seek of 14 reaches 17, the last three bytes.
  builder.Add(14, 3, true, {}, SpanOf("!"));           // "hij"
  writer::Bytes stream = builder.Finish();
  ContentReader reader(writer::AsSpan(stream));
  ByteBuffer out;
  ASSERT_EQ(ApplyDelta(DeltaForm::Approximate, SpanOf(old_version), reader, stream.size(), out), DeltaOutcome::Ok);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), "head abdc-012hij!");
  // Adds with these arguments are refused by throwing WriterError rather than being written into a
  // stream.
  EXPECT_THROW(builder.Add(0, 2, false, differences, {}), writer::WriterError);
  EXPECT_THROW(builder.Add(0, 2, true, differences, {}), writer::WriterError);
}

// The first copy takes all 1000 bytes. Each of the ten later ones seeks back 1000 to the start and
// copies them again, so the full result is 11 x 1000 = 11000 bytes. A stream this short can ask
// for far more than its own size.
TEST(ApproxDelta, RepeatedCopiesStopAtTheSizeLimit) {
  const std::string old_version(1000, 'x');
  writer::ApproxDeltaBuilder builder;
  builder.Add(0, 1000, true, {}, {});
  for (int i = 0; i < 10; ++i) builder.Add(-1000, 1000, true, {}, {});
  writer::Bytes stream = builder.Finish();
  ContentReader reader(writer::AsSpan(stream));
  ByteBuffer out;
  // With a limit of 5000 the decoder stops with TooLarge, and `out` never grows past the limit.
  EXPECT_EQ(ApplyDelta(DeltaForm::Approximate, SpanOf(old_version), reader, stream.size(), out, {}, 5000),
            DeltaOutcome::TooLarge);
  EXPECT_LE(out.size(), 5000u);
  ContentReader again(writer::AsSpan(stream));
  // Without a limit the same stream rebuilds completely, so TooLarge above comes from the limit
  // alone.
  ByteBuffer unlimited;
  ASSERT_EQ(ApplyDelta(DeltaForm::Approximate, SpanOf(old_version), again, stream.size(), unlimited),
            DeltaOutcome::Ok);
  EXPECT_EQ(unlimited.size(), 11000u);
}

}  // namespace
}  // namespace ztrx

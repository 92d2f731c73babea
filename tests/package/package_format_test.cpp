/*
 * Tests the entry-header reader, the incremental head reader, the content hash, the path check and
 * the method-0/1 package loader against hand-built byte arrays and writer-built packages. Each
 * entry starts with a little-endian 32-bit EntryLength that counts the whole entry, then a kind
 * byte and a 0x00-terminated name, followed by kind-specific fields. A ContentReader walks the
 * content. ReadEntryHeader leaves it at data_start, and ReadSoleInnerEntry or CountInnerEntries
 * continue from there inside a Checked entry. The shared case lists let ReadEntryHead be checked
 * against ReadEntryHeader's verdicts on the same bytes.
 */
#include "package/package_format.h"

#include "package/content_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/address_sanitizer.h"
#include "tests/package/entry_transcript.h"
#include "tests/package/test_support.h"

namespace ztrx {
namespace {

using fixtures::Bytes;
using fixtures::Span;
using fixtures::StreamOf;
using fixtures::ToBytes;

// A hand-built example: WholeFile a.txt with the content abc.
const Bytes kWorkedWholeFile = {0x0E, 0x00, 0x00, 0x00, 0x21, 'a', '.', 't', 'x', 't', 0x00, 'a', 'b', 'c'};

// A hand-built delta entry header: DeltaFromSame a.txt, OldSize 11, checksum 0x6F3BB90D.
const Bytes kWorkedDeltaFromSame = {0x18, 0x00, 0x00, 0x00, 0x3D, 'a',  '.',  't',  'x',  't',  0x00, 0x0B,
                                    0x0D, 0xB9, 0x3B, 0x6F, 0x04, 0x00, 0x80, 0x2C, 0x05, 0x00, 0x80, 0x21};

TEST(ReadEntryHeaderTest, WorkedWholeFileExample) {
  // Layout traced: bytes 0-3 give EntryLength 14, byte 4 is kind 0x21, bytes 5-10 hold "a.txt" and
  // its terminator, so data_start is 11 and the three content bytes run to end() 14.
  ContentReader reader(Span(kWorkedWholeFile));
  EntryHeader header;
  ASSERT_EQ(HeaderOutcome::Ok, ReadEntryHeader(reader, header));
  EXPECT_EQ(0u, header.start);
  EXPECT_EQ(14u, header.length);
  EXPECT_EQ(EntryKind::WholeFile, header.kind);
  EXPECT_EQ("a.txt", header.name);
  EXPECT_EQ("", header.old_name);
  EXPECT_EQ(11u, header.data_start);
  EXPECT_EQ(11u, reader.position());
  EXPECT_EQ(14u, header.end());
  EXPECT_FALSE(header.is_delta());
  EXPECT_EQ("", header.base_name());
}

TEST(ReadEntryHeaderTest, WorkedDeltaFromSameExample) {
  // Traced: EntryLength 24 and kind 0x3D, name to byte 10, one-byte VarUInt OldSize 0x0B = 11 at
  // byte 11, little-endian checksum at 12-15, so data_start is 16 and eight delta bytes follow.
  ContentReader reader(Span(kWorkedDeltaFromSame));
  EntryHeader header;
  ASSERT_EQ(HeaderOutcome::Ok, ReadEntryHeader(reader, header));
  EXPECT_EQ(24u, header.length);
  EXPECT_EQ(EntryKind::DeltaFromSame, header.kind);
  EXPECT_EQ("a.txt", header.name);
  EXPECT_EQ(11u, header.old_size);
  EXPECT_EQ(0x6F3BB90Du, header.old_checksum);
  EXPECT_EQ(16u, header.data_start);
  EXPECT_EQ("a.txt", header.base_name());
}

TEST(ReadEntryHeaderTest, DeltaFromOtherWithEmptyOldName) {
  // Kind 0x3C carries a second name: "n" ends at byte 6, the empty old name is the lone 0x00 at
  // byte 7, VarUInt 0xAC 0x02 gives 0x2C + 2*128 = 300, checksum bytes 1,2,3,4 read little-endian,
  // and data starts at 14.
  Bytes entry = {0, 0, 0, 0, 0x3C, 'n', 0x00, 0x00, 0xAC, 0x02, 1, 2, 3, 4, 'x', 'y'};
  // Only the low byte of EntryLength is filled in, which suffices for this 16-byte entry.
  entry[0] = static_cast<std::uint8_t>(entry.size());
  ContentReader reader(Span(entry));
  EntryHeader header;
  ASSERT_EQ(HeaderOutcome::Ok, ReadEntryHeader(reader, header));
  EXPECT_EQ("n", header.name);
  EXPECT_EQ("", header.old_name);
  EXPECT_EQ(300u, header.old_size);
  EXPECT_EQ(0x04030201u, header.old_checksum);
  EXPECT_EQ(14u, header.data_start);
  EXPECT_EQ("", header.base_name());
}

TEST(ReadEntryHeaderTest, WalksConsecutiveEntries) {
  Bytes content = kWorkedWholeFile;
  content.insert(content.end(), kWorkedDeltaFromSame.begin(), kWorkedDeltaFromSame.end());
  ContentReader reader(Span(content));
  EntryHeader header;
  ASSERT_EQ(HeaderOutcome::Ok, ReadEntryHeader(reader, header));
  // Seeking to end() (14) puts the reader on the next entry's first byte, so headers are walked by
  // end() alone, whatever their data holds.
  ASSERT_TRUE(reader.Seek(header.end()));
  ASSERT_EQ(HeaderOutcome::Ok, ReadEntryHeader(reader, header));
  EXPECT_EQ(14u, header.start);
  EXPECT_EQ(EntryKind::DeltaFromSame, header.kind);
  EXPECT_EQ(content.size(), header.end());
}

// One refused entry: its bytes and the outcome ReadEntryHeader must give for them.
struct BadEntry {
  const char* what;
  Bytes bytes;
  HeaderOutcome outcome;
};

// Shared by the header test and the head test, so both readers are held to the same verdict on
// each byte string.
std::vector<BadEntry> MalformedHeaders() {
  return {
      {"fewer than four bytes", {0x0E, 0x00, 0x00}, HeaderOutcome::Malformed},
      {"EntryLength 0", {0x00, 0x00, 0x00, 0x00, 0x21, 'a', 0x00}, HeaderOutcome::Malformed},
      {"EntryLength 4", {0x04, 0x00, 0x00, 0x00, 0x21, 'a', 0x00}, HeaderOutcome::Malformed},
      {"past the content's end", {0x0F, 0x00, 0x00, 0x00, 0x21, 'a', '.', 't', 'x', 't', 0x00, 'a', 'b', 'c'},
       HeaderOutcome::Malformed},
      {"huge EntryLength", {0xFF, 0xFF, 0xFF, 0xFF, 0x21, 'a', 0x00}, HeaderOutcome::Malformed},
      {"unknown kind", {0x07, 0x00, 0x00, 0x00, 0x22, 'a', 0x00}, HeaderOutcome::UnknownKind},
      {"name without terminator in the entry", {0x07, 0x00, 0x00, 0x00, 0x21, 'a', 'b', 0x00},
       HeaderOutcome::Malformed},
      {"name cut by the content's end", {0x07, 0x00, 0x00, 0x00, 0x21, 'a', 'b'}, HeaderOutcome::Malformed},
      {"old name without terminator", {0x09, 0x00, 0x00, 0x00, 0x3C, 'a', 0x00, 'b', 'c', 0x00},
       HeaderOutcome::Malformed},
      {"no OldSize", {0x07, 0x00, 0x00, 0x00, 0x3D, 'a', 0x00}, HeaderOutcome::Malformed},
      {"OldSize cut by the entry's end", {0x08, 0x00, 0x00, 0x00, 0x3D, 'a', 0x00, 0x80, 0x01},
       HeaderOutcome::Malformed},
      {"OldSize of six bytes",
       {0x11, 0x00, 0x00, 0x00, 0x3D, 'a', 0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 1, 2, 3, 4},
       HeaderOutcome::Malformed},
      {"OldSize beyond bit 31", {0x10, 0x00, 0x00, 0x00, 0x3D, 'a', 0x00, 0x80, 0x80, 0x80, 0x80, 0x10, 1, 2, 3, 4},
       HeaderOutcome::Malformed},
      {"checksum cut by the entry's end", {0x0A, 0x00, 0x00, 0x00, 0x3D, 'a', 0x00, 0x01, 1, 2, 3, 4},
       HeaderOutcome::Malformed},
      {"NewSize cut by the entry's end", {0x0A, 0x00, 0x00, 0x00, 0x23, 'a', 0x00, 3, 0, 0, 0}, HeaderOutcome::Malformed},
      {"NewHash cut by the entry's end",
       {0x12, 0x00, 0x00, 0x00, 0x23, 'a', 0x00, 3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, HeaderOutcome::Malformed},
  };
}

TEST(ReadEntryHeaderTest, RefusesEveryMalformedHeader) {
  const std::vector<BadEntry> cases = MalformedHeaders();
  for (const BadEntry& bad : cases) {
    SCOPED_TRACE(bad.what);
    ContentReader reader(Span(bad.bytes));
    EntryHeader header;
    EXPECT_EQ(bad.outcome, ReadEntryHeader(reader, header));
    // Even a refused header must leave the reader within the content, never past its end.
    EXPECT_LE(reader.position(), bad.bytes.size());
  }
}

// Views the text's bytes without a terminating 0x00, so "abc" hashes and checks as three bytes.
ByteSpan TextSpan(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// A hand-built Checked entry: a.txt, NewSize 3, NewHash XXH64("abc") = 0x44BC2CF5AD770999
// (as xxhsum -H1 gives it), around the WholeFile entry a.txt with the content abc.
const Bytes kWorkedChecked = {0x25, 0x00, 0x00, 0x00, 0x23, 'a',  '.',  't',  'x',  't',  0x00, 0x03, 0x00,
                              0x00, 0x00, 0x99, 0x09, 0x77, 0xAD, 0xF5, 0x2C, 0xBC, 0x44, 0x0E, 0x00, 0x00,
                              0x00, 0x21, 'a',  '.',  't',  'x',  't',  0x00, 'a',  'b',  'c'};

TEST(ReadEntryHeaderTest, WorkedCheckedExample) {
  ContentReader reader(Span(kWorkedChecked));
  EntryHeader outer;
  // Traced: EntryLength 0x25 = 37, kind 0x23, name to byte 10, NewSize 3 at bytes 11-14, the eight
  // NewHash bytes at 15-22 read little-endian, so data_start 23 and the 14-byte inner entry ends
  // at 37.
  ASSERT_EQ(HeaderOutcome::Ok, ReadEntryHeader(reader, outer));
  EXPECT_EQ(EntryKind::Checked, outer.kind);
  EXPECT_EQ("a.txt", outer.name);
  EXPECT_EQ(3u, outer.new_size);
  EXPECT_EQ(0x44BC2CF5AD770999u, outer.new_hash);
  EXPECT_EQ(23u, outer.data_start);
  EXPECT_EQ(37u, outer.end());
  EXPECT_FALSE(outer.is_delta());
  EXPECT_EQ("", outer.base_name());

  EntryHeader inner;
  // Reads on from where ReadEntryHeader left the reader (23) and lands at the inner entry's
  // data_start, 23 + 11 = 34.
  ASSERT_EQ(HeaderOutcome::Ok, ReadSoleInnerEntry(reader, outer, inner));
  EXPECT_EQ(EntryKind::WholeFile, inner.kind);
  EXPECT_EQ(23u, inner.start);
  EXPECT_EQ(34u, inner.data_start);
  EXPECT_EQ(34u, reader.position());
  EXPECT_EQ(outer.end(), inner.end());

  // The check holds only for "abc"; each of the other three texts differs from it in bytes or in
  // size and is refused.
  EXPECT_TRUE(MatchesCheck(outer, TextSpan("abc")));
  EXPECT_FALSE(MatchesCheck(outer, TextSpan("abd")));
  EXPECT_FALSE(MatchesCheck(outer, TextSpan("abcd")));
  EXPECT_FALSE(MatchesCheck(outer, TextSpan("ab")));
}

const Bytes kWorkedInnerWhole = {0x0E, 0x00, 0x00, 0x00, 0x21, 'a', '.', 't', 'x', 't', 0x00, 'a', 'b', 'c'};

// A Checked entry a.txt that checks for "abc", around `inner`.
Bytes CheckedAround(const std::vector<Bytes>& inner) {
  // The 23-byte Checked header of kWorkedChecked with EntryLength left zero. Inner entries are
  // appended, then only the low byte of the length is set, so the whole entry must stay under 256
  // bytes.
  Bytes entry = {0, 0, 0, 0, 0x23, 'a', '.', 't', 'x', 't', 0x00, 3, 0, 0, 0, 0x99, 0x09, 0x77, 0xAD, 0xF5, 0x2C, 0xBC, 0x44};
  for (const Bytes& one : inner) entry.insert(entry.end(), one.begin(), one.end());
  entry[0] = static_cast<std::uint8_t>(entry.size());
  return entry;
}

std::vector<BadEntry> MalformedInnerEntries() {
  const Bytes& whole = kWorkedInnerWhole;
  Bytes other_name = whole;
  other_name[5] = 'A';  // a name that differs in letter case only is another name
  Bytes past_outer = whole;
  // EntryLength 15 is one byte more than the inner entry holds, so it reaches past the outer
  // entry's end into the bytes that follow.
  past_outer[0] = 0x0F;
  Bytes unknown = whole;
  // Kind 0x22, the same kind the outer-level table refuses as UnknownKind.
  unknown[4] = 0x22;
  return {
      {"no inner entry", CheckedAround({}), HeaderOutcome::Malformed},
      {"two inner entries", CheckedAround({whole, whole}), HeaderOutcome::Malformed},
      {"bytes after the inner entry", CheckedAround({whole, {0}}), HeaderOutcome::Malformed},
      {"a Checked entry inside", CheckedAround({CheckedAround({whole})}), HeaderOutcome::Malformed},
      {"another name", CheckedAround({other_name}), HeaderOutcome::Malformed},
      {"an inner entry past the outer one", CheckedAround({past_outer}), HeaderOutcome::Malformed},
      {"an inner entry of unknown kind", CheckedAround({unknown}), HeaderOutcome::UnknownKind},
  };
}

// A Checked entry holds inner entries of another kind and the same name, filling it exactly.
TEST(ReadEntryHeaderTest, RefusesEveryMalformedInnerEntry) {
  // The same variants as in MalformedInnerEntries, rebuilt here for the alternatives table below.
  const Bytes& whole = kWorkedInnerWhole;
  const auto checked = CheckedAround;
  Bytes other_name = whole;
  other_name[5] = 'A';
  Bytes past_outer = whole;
  past_outer[0] = 0x0F;
  Bytes unknown = whole;
  unknown[4] = 0x22;
  const std::vector<BadEntry> cases = MalformedInnerEntries();
  for (const BadEntry& bad : cases) {
    SCOPED_TRACE(bad.what);
    Bytes content = bad.bytes;
    // With a sound entry after the outer one, an inner read that overran the outer entry would
    // meet valid bytes rather than the content's end, so the outer entry's bound alone must refuse
    // it.
    content.insert(content.end(), whole.begin(), whole.end());  // the next entry
    ContentReader reader(Span(content));
    EntryHeader outer;
    ASSERT_EQ(HeaderOutcome::Ok, ReadEntryHeader(reader, outer));
    EntryHeader inner;
    EXPECT_EQ(bad.outcome, ReadSoleInnerEntry(reader, outer, inner));
    EXPECT_LE(reader.position(), content.size());
  }
  // Several inner entries are alternatives: counted when each is sound and
  // together they fill the Checked entry exactly.
  const struct {
    const char* what;
    std::vector<Bytes> inner;
    HeaderOutcome outcome;
    std::size_t count;
  } alternatives[] = {
      {"one", {whole}, HeaderOutcome::Ok, 1},
      {"two", {whole, whole}, HeaderOutcome::Ok, 2},
      {"three", {whole, whole, whole}, HeaderOutcome::Ok, 3},
      {"none", {}, HeaderOutcome::Malformed, 0},
      {"bytes after the second", {whole, whole, {0}}, HeaderOutcome::Malformed, 0},
      {"the second of another name", {whole, other_name}, HeaderOutcome::Malformed, 0},
      {"the second Checked", {whole, checked({whole})}, HeaderOutcome::Malformed, 0},
      {"the second past the outer one", {whole, past_outer}, HeaderOutcome::Malformed, 0},
      {"the second of unknown kind", {whole, unknown}, HeaderOutcome::UnknownKind, 0},
  };
  for (const auto& c : alternatives) {
    SCOPED_TRACE(c.what);
    Bytes content = checked(c.inner);
    content.insert(content.end(), whole.begin(), whole.end());  // the next entry
    ContentReader reader(Span(content));
    EntryHeader outer;
    ASSERT_EQ(HeaderOutcome::Ok, ReadEntryHeader(reader, outer));
    std::size_t count = 0;
    // The count is compared only on Ok. On failure its value is left unchecked.
    EXPECT_EQ(c.outcome, CountInnerEntries(reader, outer, count));
    if (c.outcome == HeaderOutcome::Ok) EXPECT_EQ(c.count, count);
    EXPECT_LE(reader.position(), content.size());
  }
}

// Collapses the header reader's outcomes onto the head reader's, and any outcome other than Ok or
// UnknownKind becomes Malformed.
HeadOutcome AsHeadOutcome(HeaderOutcome outcome) {
  return outcome == HeaderOutcome::Ok            ? HeadOutcome::Ok
         : outcome == HeaderOutcome::UnknownKind ? HeadOutcome::UnknownKind
                                                 : HeadOutcome::Malformed;
}

// Read from its first bytes only, an entry gives the verdict of the whole
// entry as soon as its header is at hand (and asks for more before): a
// VarUInt with five bytes at hand is judged, a name is wanted up to its 0x00.
TEST(ReadEntryHeadTest, EveryHeadGivesTheWholeEntrysVerdictOrAsksForMore) {
  std::vector<BadEntry> entries = MalformedHeaders();
  // The three sound worked entries join the malformed ones, so the early verdict is checked for Ok
  // as well.
  for (const Bytes& good : {kWorkedWholeFile, kWorkedDeltaFromSame, kWorkedChecked}) {
    entries.push_back({"a sound entry", good, HeaderOutcome::Ok});
  }
  int judged_early = 0;
  for (const BadEntry& entry : entries) {
    SCOPED_TRACE(entry.what);
    // Without four bytes there is no EntryLength to pass to ReadEntryHead.
    if (entry.bytes.size() < 4) continue;
    const std::uint32_t length = LoadLittleEndian32(entry.bytes.data());
    if (length > entry.bytes.size()) continue;  // the source never reads an entry past the content
    const ByteSpan whole = Span(entry.bytes).first(length);
    ContentReader reader(whole);
    EntryHeader expected;
    const HeadOutcome verdict = AsHeadOutcome(ReadEntryHeader(reader, expected));
    EXPECT_EQ(AsHeadOutcome(entry.outcome), verdict);
    // Heads grow one byte at a time from the four length bytes up to the whole entry, and the
    // first head that draws a verdict is the one compared.
    for (std::size_t head = 4; head <= length; ++head) {
      EntryHeader header;
      // The declared length is passed apart from the head, so the reader can judge fields against
      // the entry's end before those bytes arrive.
      const HeadOutcome outcome = ReadEntryHead(whole.first(head), length, header);
      if (outcome == HeadOutcome::NeedsMore) {
        EXPECT_LT(head, length);
        continue;
      }
      EXPECT_EQ(verdict, outcome) << head;
      if (outcome == HeadOutcome::Ok) EXPECT_TRUE(transcript::SameHeader(expected, header)) << head;
      if (head < length) ++judged_early;
      // A verdict, once given, holds for every longer head.
      for (std::size_t longer = head + 1; longer <= length; ++longer) {
        EXPECT_EQ(verdict, ReadEntryHead(whole.first(longer), length, header)) << longer;
      }
      break;
    }
  }
  EXPECT_GT(judged_early, 4);  // the kinds, the six-byte VarUInt, the sound entries with bytes to spare
}

TEST(ReadEntryHeadTest, InnerEntriesToo) {
  std::vector<BadEntry> entries = MalformedInnerEntries();
  entries.push_back({"a sound entry", kWorkedChecked, HeaderOutcome::Ok});
  for (const BadEntry& entry : entries) {
    SCOPED_TRACE(entry.what);
    const ByteSpan whole = Span(entry.bytes);
    ContentReader reader(whole);
    EntryHeader outer, expected;
    ASSERT_EQ(HeaderOutcome::Ok, ReadEntryHeader(reader, outer));
    const HeadOutcome verdict = AsHeadOutcome(ReadSoleInnerEntry(reader, outer, expected));
    EXPECT_EQ(AsHeadOutcome(entry.outcome), verdict);
    // Heads start at the outer entry's data_start, the first byte of its inner entries, and every
    // head up to the full bytes is judged.
    for (std::size_t head = outer.data_start; head <= whole.size(); ++head) {
      EntryHeader inner;
      const HeadOutcome outcome = ReadSoleInnerEntryHead(whole.first(head), outer, inner);
      if (outcome == HeadOutcome::NeedsMore) {
        EXPECT_LT(head, whole.size());
        continue;
      }
      EXPECT_EQ(verdict, outcome) << head;
      if (outcome == HeadOutcome::Ok) EXPECT_TRUE(transcript::SameHeader(expected, inner)) << head;
    }
  }
}

// XXH64 with seed 0, as xxhsum -H1 gives it, across the short and the striped paths.
TEST(ContentHashTest, KnownValues) {
  // 1025 bytes: four runs of 0-255 plus one, long enough for the striped path and not a multiple
  // of 32.
  Bytes long_input;
  for (int round = 0; round < 4; ++round) {
    for (int byte = 0; byte < 256; ++byte) long_input.push_back(static_cast<std::uint8_t>(byte));
  }
  long_input.push_back('x');
  // An empty span has a fixed hash of its own, not zero.
  EXPECT_EQ(0xEF46DB3751D8E999u, ContentHash({}));
  EXPECT_EQ(0x6AB3F79840BBC2DCu, ContentHash(TextSpan("2.0")));
  EXPECT_EQ(0xD45268781C4D3E74u, ContentHash(Span(long_input)));
}

// Pieces of every size give the hash of the whole: around XXH64's 32-byte
// stripes, one byte at a time, and after a digest taken half-way.
TEST(ContentHashTest, PiecesGiveTheHashOfTheWhole) {
  Bytes input;
  // A fixed, irregular byte sequence: the top byte of i times a 32-bit constant, wrapping in
  // unsigned 32-bit arithmetic; 100003 bytes is not a multiple of 32.
  for (std::uint32_t i = 0; i < 100003; ++i) input.push_back(static_cast<std::uint8_t>(i * 2654435761u >> 24));
  // Piece sizes on both sides of the 32-byte stripe, a larger block, and the whole input in one
  // call.
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{31}, std::size_t{32}, std::size_t{33},
                            std::size_t{4096}, input.size()}) {
    SCOPED_TRACE(piece);
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{32}, std::size_t{65},
                               input.size()}) {
      ContentHasher hasher;
      for (std::size_t at = 0; at < length; at += piece) {
        // The last piece is cut to what remains, e.g. length 65 with pieces of 31 gives 31, 31 and
        // 3.
        hasher.Add(Span(input).subspan(at, std::min(piece, length - at)));
      }
      EXPECT_EQ(ContentHash(Span(input).first(length)), hasher.Digest()) << length;
    }
  }
  // Digest leaves the hasher usable: after it, more input still yields the hash of everything
  // added.
  ContentHasher half_way;
  half_way.Add(Span(input).first(1000));
  EXPECT_EQ(ContentHash(Span(input).first(1000)), half_way.Digest());
  half_way.Add(Span(input).subspan(1000));
  EXPECT_EQ(ContentHash(Span(input)), half_way.Digest());
}

TEST(ReadEntryHeaderTest, OldSizeAtBit31IsAccepted) {
  // The VarUInt FF FF FF FF 0F carries 7+7+7+7+4 = 32 bits, all ones, which is the largest OldSize
  // accepted; a fifth byte of 0x10 sets bit 32 and is refused above.
  Bytes entry = {0x10, 0x00, 0x00, 0x00, 0x3D, 'a', 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 1, 2, 3, 4};
  ContentReader reader(Span(entry));
  EntryHeader header;
  ASSERT_EQ(HeaderOutcome::Ok, ReadEntryHeader(reader, header));
  EXPECT_EQ(0xFFFFFFFFu, header.old_size);
}

TEST(ReadEntryHeaderTest, EmptyWholeFileEntry) {
  // Seven bytes end with the name's terminator, so data_start and end() are both 7 and the content
  // is empty.
  Bytes entry = {0x07, 0x00, 0x00, 0x00, 0x21, 'e', 0x00};
  ContentReader reader(Span(entry));
  EntryHeader header;
  ASSERT_EQ(HeaderOutcome::Ok, ReadEntryHeader(reader, header));
  EXPECT_EQ(header.end(), header.data_start);
}

struct PathCase {
  const char* name;
  bool accepted;
};

TEST(CheckEntryPathTest, PathRuleTable) {
  // Backslash is the separator. Refused are forward slashes, colons, any "..", empty components
  // from doubled or leading backslashes, and the device names CON, PRN, AUX, NUL, COM1-9 and
  // LPT1-9 in any case and any component, even with an extension or a space before it. Longer
  // names that merely contain these are accepted, and so is the empty name.
  const PathCase cases[] = {
      {"a.txt", true},
      {"sub\\tool.dll", true},
      {"a\\b\\c.d", true},
      {"VERSION", true},
      {"\xCF\xF0\xE8\xEC\xE5\xF0.txt", true},  // Пример.txt
      {".hidden", true},
      {"a.b.c", true},
      {"", true},
      {"C:x", false},
      {"a/b", false},
      {"a..b", false},
      {"..\\x", false},
      {"sub\\..", false},
      {"sub\\\\x", false},
      {"\\\\server\\share", false},
      {"x:", false},
      // Windows device names, any case, with or without an extension.
      {"CON", false},
      {"con", false},
      {"PRN", false},
      {"AUX", false},
      {"NUL", false},
      {"nul.txt", false},
      {"Nul.tar.gz", false},
      {"nul .txt", false},
      {"sub\\com1", false},
      {"COM9.log", false},
      {"lpt1", false},
      {"LPT9\\x", false},
      {"sub\\aux.h", false},
      {"console", true},
      {"con1", true},
      {"com0", true},
      {"lpt10", true},
      {"com", true},
      {"nul_", true},
      {"xnul", true},
      {"sub\\nul2.txt", true},
      {"my con.txt", true},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(c.accepted, CheckEntryPath(c.name)) << "name: " << c.name;
  }
}

TEST(LoadPackageContentTest, NoByteAtAllIsAnEmptyMethodZeroPackage) {
  // A stream with no bytes at all, not even a method byte, loads as method 0 with empty content
  // rather than failing.
  Stream stream = StreamOf({});
  LoadedPackage package = LoadPackageContent(stream);
  EXPECT_EQ(LoadOutcome::Loaded, package.outcome);
  EXPECT_EQ(0, package.method);
  EXPECT_TRUE(package.content.empty());

  // A default-constructed Stream is handled like an empty one.
  Stream none;
  package = LoadPackageContent(none);
  EXPECT_EQ(LoadOutcome::Loaded, package.outcome);
  EXPECT_TRUE(package.content.empty());
}

TEST(LoadPackageContentTest, MethodZeroIsTheRestOfTheStream) {
  Bytes bytes = {0x00};
  bytes.insert(bytes.end(), kWorkedWholeFile.begin(), kWorkedWholeFile.end());
  Stream stream = StreamOf(bytes);
  LoadedPackage package = LoadPackageContent(stream);
  ASSERT_EQ(LoadOutcome::Loaded, package.outcome);
  EXPECT_EQ(0, package.method);
  ASSERT_EQ(kWorkedWholeFile.size(), package.content.size());
  EXPECT_EQ(0, std::memcmp(kWorkedWholeFile.data(), package.content.data(), kWorkedWholeFile.size()));
}

TEST(LoadPackageContentTest, MethodZeroFromTheMiddleOfAStream) {
  Bytes bytes(1000, 0xAA);
  bytes.push_back(0x00);
  for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
  Stream stream = StreamOf(bytes);
  // Loading starts at the stream's current position: the method byte at 1000 is read and the
  // content is taken from 1001 to the end.
  ASSERT_EQ(1000, stream.Seek(1000, SeekOrigin::Begin));
  LoadedPackage package = LoadPackageContent(stream);
  ASSERT_EQ(LoadOutcome::Loaded, package.outcome);
  ASSERT_EQ(200000u, package.content.size());
  EXPECT_EQ(0, std::memcmp(bytes.data() + 1001, package.content.data(), 200000));
}

TEST(LoadPackageContentTest, UnknownMethodsAreRefused) {
  // Only methods 0, 1 and 2 are known; any other byte, however the rest looks, gives
  // UnknownMethod.
  for (int method : {3, 0x21, 0x4D, 0xFF}) {
    Stream stream = StreamOf({static_cast<std::uint8_t>(method), 0, 0, 0, 0});
    EXPECT_EQ(LoadOutcome::UnknownMethod, LoadPackageContent(stream).outcome) << method;
  }
}

TEST(LoadPackageContentTest, CutUnpackedSizeFails) {
  // Method 1 with one to four of its five header bytes has an incomplete UnpackedSize and fails.
  for (std::size_t cut = 1; cut <= 4; ++cut) {
    Bytes bytes = {0x01, 0x10, 0x00, 0x00, 0x00};
    bytes.resize(cut);
    Stream stream = StreamOf(bytes);
    EXPECT_EQ(LoadOutcome::Failed, LoadPackageContent(stream).outcome) << cut;
  }
}

TEST(LoadPackageContentTest, MethodOneWithNoBlocksIsEmpty) {
  // UnpackedSize 16 with no block following still loads: the content is what the blocks hold, here
  // nothing, and unpacked_size keeps the declared value.
  Stream stream = StreamOf({0x01, 0x10, 0x00, 0x00, 0x00});
  LoadedPackage package = LoadPackageContent(stream);
  EXPECT_EQ(LoadOutcome::Loaded, package.outcome);
  EXPECT_EQ(1, package.method);
  EXPECT_EQ(16u, package.unpacked_size);
  EXPECT_TRUE(package.content.empty());
}

TEST(LoadPackageContentTest, UnpackedSizeBeyondOneReadFails) {
  // An UnpackedSize of 0xFFFFFFFF fails outright, while 0x7FFFFFFF over the same kind of payload
  // loads in a test below.
  Stream stream = StreamOf({0x01, 0xFF, 0xFF, 0xFF, 0xFF});
  LoadedPackage package = LoadPackageContent(stream);
  EXPECT_EQ(LoadOutcome::Failed, package.outcome);
  EXPECT_TRUE(package.content.empty());
}

TEST(LoadPackageContentTest, MethodOneTwoBlocks) {
  // 71181 bytes fill one 65536-byte block and leave 5645 for a second.
  Bytes content = fixtures::SampleContent(65536 + 5645);
  Bytes package = writer::CompressedPackage(Span(content));
  ASSERT_EQ(1, package[0]);
  Stream stream = StreamOf(package);
  LoadedPackage loaded = LoadPackageContent(stream);
  ASSERT_EQ(LoadOutcome::Loaded, loaded.outcome);
  EXPECT_EQ(1, loaded.method);
  EXPECT_EQ(71181u, loaded.unpacked_size);
  EXPECT_EQ(content, ToBytes(loaded.content));
}

TEST(LoadPackageContentTest, MethodOneWithTrailingBytes) {
  Bytes content = fixtures::SampleContent(100000);
  for (std::size_t trailing = 1; trailing <= 3; ++trailing) {
    // One to three trailing bytes after the last block are taken as the payload's end, not as a
    // cut block length.
    Bytes package = writer::CompressedPackage(Span(content));
    package.insert(package.end(), trailing, 0x00);
    Stream stream = StreamOf(package);
    LoadedPackage loaded = LoadPackageContent(stream);
    ASSERT_EQ(LoadOutcome::Loaded, loaded.outcome);
    EXPECT_EQ(content, ToBytes(loaded.content));
  }
}

TEST(LoadPackageContentTest, MethodOnePayloadEndingEarlyGivesAShorterContent) {
  Bytes content = fixtures::SampleContent(65536 * 2 + 17);
  Bytes package = writer::CompressedPackage(Span(content));
  // Keep the header and the first block only.
  std::uint32_t first = package[5] | package[6] << 8 | package[7] << 16 | static_cast<std::uint32_t>(package[8]) << 24;
  package.resize(5 + 4 + first);
  Stream stream = StreamOf(package);
  LoadedPackage loaded = LoadPackageContent(stream);
  ASSERT_EQ(LoadOutcome::Loaded, loaded.outcome);
  EXPECT_EQ(content.size(), loaded.unpacked_size);
  EXPECT_EQ(Bytes(content.begin(), content.begin() + 65536), ToBytes(loaded.content));
}

TEST(LoadPackageContentTest, MethodOneDamagedBlockFails) {
  Bytes content = fixtures::SampleContent(100000);
  Bytes package = writer::CompressedPackage(Span(content));
  const struct {
    const char* what;
    std::size_t cut;
  } cases[] = {{"truncated block", package.size() - 1}, {"only a block length", 5 + 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged(package.begin(), package.begin() + static_cast<std::ptrdiff_t>(c.cut));
    Stream stream = StreamOf(damaged);
    LoadedPackage loaded = LoadPackageContent(stream);
    EXPECT_EQ(LoadOutcome::Failed, loaded.outcome);
    EXPECT_TRUE(loaded.content.empty());
  }
  Bytes corrupted = package;
  // Overwrites the first 51 bytes of the first block's data, just after its length field at 5-8.
  std::fill(corrupted.begin() + 9, corrupted.begin() + 60, 0xFF);
  Stream stream = StreamOf(corrupted);
  EXPECT_EQ(LoadOutcome::Failed, LoadPackageContent(stream).outcome);
}

TEST(LoadPackageContentTest, MethodOneLargerThanDeclaredIsCutAtUnpackedSize) {
  Bytes content = fixtures::SampleContent(1000);
  // 1000 = 0x03E8, so bytes 3 and 4 are already zero and these two writes set UnpackedSize to 200.
  Bytes package = writer::CompressedPackage(Span(content));
  package[1] = 200;  // UnpackedSize 200, the block holds 1000
  package[2] = 0;
  Stream stream = StreamOf(package);
  LoadedPackage loaded = LoadPackageContent(stream);
  ASSERT_EQ(LoadOutcome::Loaded, loaded.outcome);
  EXPECT_EQ(Bytes(content.begin(), content.begin() + 200), ToBytes(loaded.content));
}

// An UnpackedSize far above what the blocks deliver loads what they hold, with
// memory that follows the real content.
TEST(LoadPackageContentTest, AnUnpackedSizeAboveThePayloadLoadsWhatTheBlocksHold) {
  Bytes content = fixtures::SampleContent(65536 + 5645);
  Bytes package = writer::CompressedPackage(Span(content));
  // Far above, above by a wide margin, and one byte above the 71181 bytes the blocks deliver.
  for (std::uint32_t declared : {0x7FFFFFFFu, 0x01000000u, 65536u + 5646u}) {
    SCOPED_TRACE(declared);
    for (int i = 0; i < 4; ++i) package[1 + i] = static_cast<std::uint8_t>(declared >> (8 * i));
    Stream stream = StreamOf(package);
    LoadedPackage loaded = LoadPackageContent(stream);
    ASSERT_EQ(LoadOutcome::Loaded, loaded.outcome);
    EXPECT_EQ(declared, loaded.unpacked_size);
    EXPECT_EQ(content, ToBytes(loaded.content));
    // Capacity matching the real content shows no room was reserved from the declared size.
    EXPECT_EQ(loaded.content.capacity(), content.size());
  }
}

// The same in a child process whose address space is limited to 512 MiB, as a
// 32-bit Windows process is (AddressSanitizer needs a huge one: skipped there):
// a 2 GiB UnpackedSize with one small block loads, and a damaged block fails.
TEST(LoadPackageContentTest, AnUnpackedSizeAboveMemoryLoadsWhatTheBlocksHold) {
#ifdef ZTRX_UNDER_ASAN
  GTEST_SKIP() << "address space limits do not work under AddressSanitizer";
#else
  Bytes content = fixtures::SampleContent(1000);
  Bytes package = writer::CompressedPackage(Span(content));
  package[1] = package[2] = package[3] = 0xFF;
  package[4] = 0x7F;
  EXPECT_EQ(0, fixtures::ExitCodeWithin512MiB([&] {
    Stream stream = StreamOf(package);
    LoadedPackage loaded = LoadPackageContent(stream);
    if (loaded.outcome != LoadOutcome::Loaded || ToBytes(loaded.content) != content) return 1;
    // Method 1, UnpackedSize 0x7FFFFFFF, then a block length of 5 with no block bytes, so the
    // block is cut and loading must fail without growing toward 2 GiB.
    Stream damaged = StreamOf({0x01, 0xFF, 0xFF, 0xFF, 0x7F, 0x05, 0x00, 0x00, 0x00});
    LoadedPackage failed = LoadPackageContent(damaged);
    return failed.outcome == LoadOutcome::Failed && failed.content.empty() ? 0 : 2;
  }));
#endif
}

}  // namespace
}  // namespace ztrx

/*
 * Tests the packer's delta engine one piece at a time. The suffix index is compared against a
 * brute-force search, `EncodeCopies` is given hand-written copy runs, `FindCopies` is given one
 * small edit, and `ComputeDelta` and `ComputeDeltaForms` are run on edited program-like content.
 * Each delta is turned back into content by the installer's `ApplyDelta`, so a test passes only
 * when the packer's encoder and the installer's decoder agree. `ApplyForm` also runs `CheckDelta`
 * over the same stream. The size tests compress both the delta and the whole file with the
 * writer's `CompressBlocks` and compare the results.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "package/delta.h"
#include "tools/package_writer/package_writer.h"
#include "tests/packer/packer_test_support.h"
#include "tools/packer/delta_engine.h"
#include "tools/packer/suffix_index.h"

namespace ztrx::packer {
namespace {

// Views the string's bytes without copying them, so the string must outlive the span.
ByteSpan Span(const std::string& text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// Rebuilds the new content with the installer's own ApplyDelta.
std::string Apply(const std::string& old_version, const writer::Bytes& stream) {
  ContentReader reader(writer::AsSpan(stream));
  ByteBuffer rebuilt;
  // The outcome must be `Ok`: a decoder that reports a fault fails the test even when the rebuilt
  // bytes happen to be right.
  EXPECT_EQ(ApplyDelta(Span(old_version), reader, stream.size(), rebuilt), DeltaOutcome::Ok);
  return std::string(reinterpret_cast<const char*>(rebuilt.data()), rebuilt.size());
}

std::string ApplyForm(DeltaForm form, const std::string& old_version, const writer::Bytes& stream) {
  ContentReader reader(writer::AsSpan(stream));
  ByteBuffer rebuilt;
  EXPECT_EQ(ApplyDelta(form, Span(old_version), reader, stream.size(), rebuilt), DeltaOutcome::Ok);
  // A fresh reader starts the check from the stream's first byte. `CheckDelta` is given only the
  // old version's size, not its bytes, and must report no fault.
  ContentReader checker(writer::AsSpan(stream));
  EXPECT_EQ(CheckDelta(form, old_version.size(), checker, stream.size()).fault, DeltaFault::None);
  return std::string(reinterpret_cast<const char*>(rebuilt.data()), rebuilt.size());
}

// Each of the 20 rounds uses a three-letter alphabet, so short matches are everywhere and ties
// between equally long ones are common.
TEST(SuffixIndexTest, FindsTheLongestMatchLikeABruteForceSearch) {
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::string old_version, text;
    for (int i = 0; i < 300; ++i) old_version += static_cast<char>('a' + random() % 3);
    for (int i = 0; i < 12; ++i) text += static_cast<char>('a' + random() % 3);
    auto index = SuffixIndex::Build(Span(old_version));
    ASSERT_TRUE(index);
    // Brute force: the longest prefix of `text` found at any old position, with every start tried
    // in turn.
    std::uint64_t best = 0;
    for (std::size_t p = 0; p < old_version.size(); ++p) {
      std::uint64_t n = 0;
      while (n < text.size() && p + n < old_version.size() && old_version[p + n] == text[n]) ++n;
      best = std::max(best, n);
    }
    OldMatch match = index->LongestMatch(Span(text), 1000);
    // A best match shorter than 2 bytes is expected back as length 0. For example, a brute-force
    // best of 1 expects 0, and a best of 5 expects 5.
    EXPECT_EQ(match.length, best < 2 ? 0 : best) << "round " << round;
    if (match.length > 0) EXPECT_EQ(old_version.substr(match.old_position, match.length), text.substr(0, match.length));
    // Every place holding at least 4 bytes of the text, up to the count asked for.
    std::size_t places = 0;
    // Counts the old positions whose next 4 bytes equal the first 4 bytes of the text; positions
    // too near the end to hold 4 bytes are skipped.
    for (std::size_t p = 0; p + 4 <= old_version.size(); ++p) places += old_version.compare(p, 4, text, 0, 4) == 0;
    // The checks below treat 4 as the shortest accepted length and 5 as the most results, so
    // exactly min(places, 5) matches must come back.
    std::vector<OldMatch> matches = index->Matches(Span(text), 4, 1000, 5);
    EXPECT_EQ(matches.size(), std::min<std::size_t>(places, 5)) << "round " << round;
    for (const OldMatch& m : matches) {
      EXPECT_GE(m.length, 4u);
      EXPECT_EQ(old_version.substr(m.old_position, m.length), text.substr(0, m.length)) << "round " << round;
    }
    // The first match returned must be as long as the one `LongestMatch` found.
    if (!matches.empty()) EXPECT_EQ(matches.front().length, match.length);
  }
}

// Building over empty or one-byte old data must still succeed. Looking up "xx" then finds nothing,
// because no old run reaches the 2-byte minimum.
TEST(SuffixIndexTest, EmptyAndOneByteOldVersions) {
  for (std::string old_version : {std::string(), std::string("x")}) {
    auto index = SuffixIndex::Build(Span(old_version));
    ASSERT_TRUE(index);
    EXPECT_EQ(index->LongestMatch(Span("xx"), 10).length, 0u);
  }
}

// Runs that no single copy instruction reaches, next to ordinary ones.
TEST(EncodeCopiesTest, EveryRunIsRebuiltWhereverTheCursorStands) {
  struct Case {
    const char* what;
    std::string old_version;
    std::string new_content;
    std::vector<CopyRun> copies;
  };
  const std::string abc = "abcdefghijklmnopqrstuvwxyz";
  // Each run is {new position, old position, length}. For example, {0, 23, 3} copies "xyz" from
  // old offset 23 to the start of the new content. Bytes that no run covers, such as the dashes,
  // must still come out in place.
  const Case cases[] = {
      {"no copies", abc, "hello", {}},
      {"empty new content", abc, "", {}},
      {"forward then backward", abc, "xyzabc", {{0, 23, 3}, {3, 0, 3}}},
      {"the same run twice (ends at the cursor)", abc, "defdef", {{0, 3, 3}, {3, 3, 3}}},
      {"starts one before the cursor", abc, "defgfgh", {{0, 3, 4}, {4, 5, 3}}},
      {"a one-byte run one before the cursor", abc, "defgf", {{0, 3, 4}, {4, 5, 1}}},
      {"straddles the cursor", abc, "efghcdefghij", {{0, 4, 4}, {4, 2, 8}}},
      {"skips with inserts between", abc, "ab--ef--ij", {{0, 0, 2}, {4, 4, 2}, {8, 8, 2}}},
  };
  for (const Case& c : cases) {
    // The new content is passed in as well, since the bytes between runs can only come from it.
    writer::Bytes stream = EncodeCopies(Span(c.old_version), Span(c.new_content), c.copies);
    EXPECT_EQ(Apply(c.old_version, stream), c.new_content) << c.what;
  }
}

TEST(ComputeDeltaTest, RebuildsEditedContent) {
  using testing::ProgramLike;
  using testing::Recompiled;
  const std::string program = ProgramLike(1, 20000);
  std::string moved = program.substr(10000) + program.substr(0, 10000);
  // The first 5000 bytes twice and then 7000 bytes from offset 2000, so the same old bytes are
  // copied three times.
  std::string repeated = program.substr(0, 5000) + program.substr(0, 5000) + program.substr(2000, 7000);
  struct Case {
    const char* what;
    std::string old_version;
    std::string new_content;
  };
  const Case cases[] = {
      {"identical", program, program},
      {"recompiled", program, Recompiled(program, 0x40, 3000, 2)},
      {"halves swapped", program, moved},
      {"runs repeated", program, repeated},
      {"nothing in common", "0123456789abcdef", program.substr(0, 100)},
      {"empty old version", "", "new"},
      {"empty new content", program, ""},
  };
  for (const Case& c : cases) {
    // The result is optional, and an empty one counts as a failure, even for the empty-input
    // cases.
    auto stream = ComputeDelta(Span(c.old_version), Span(c.new_content));
    ASSERT_TRUE(stream) << c.what;
    EXPECT_EQ(Apply(c.old_version, *stream), c.new_content) << c.what;
  }
}

// Moved addresses every few bytes must not make the delta anywhere near the size of the new file.
TEST(ComputeDeltaTest, RecompiledProgramsGiveSmallDeltas) {
  const std::string program = testing::ProgramLike(3, 200000);
  const std::string recompiled = testing::Recompiled(program, 0x120, 2000, 4);
  auto stream = ComputeDelta(Span(program), Span(recompiled));
  ASSERT_TRUE(stream);
  // Both sizes are measured after the writer's block compression, and the delta must come to under
  // half of the compressed whole file.
  std::size_t delta = writer::CompressBlocks(writer::AsSpan(*stream)).size();
  std::size_t whole = writer::CompressBlocks(Span(recompiled)).size();
  EXPECT_LT(delta * 2, whole) << "delta " << delta << ", whole file " << whole;
}

// A lone unchanged byte between two changed ones is copied, not inserted with
// them: NRV2E shrinks the copy's regular command bytes below one literal.
TEST(FindCopiesTest, ALoneEqualByteBetweenChangesIsCopied) {
  const std::string program = testing::ProgramLike(5, 4000);
  std::string edited = program;
  const std::size_t at = 2000;
  edited[at] = static_cast<char>(edited[at] ^ 0x5A);
  edited[at + 2] = static_cast<char>(edited[at + 2] ^ 0x5A);
  auto index = SuffixIndex::Build(Span(program));
  ASSERT_TRUE(index);
  std::vector<CopyRun> copies = FindCopies(*index, Span(program), Span(edited));
  bool lone_byte_copied = false;
  // Looks for a run of exactly one byte at offset 2001, the unchanged byte between the two flipped
  // ones.
  for (const CopyRun& copy : copies) lone_byte_copied |= copy.new_begin == at + 1 && copy.length == 1;
  EXPECT_TRUE(lone_byte_copied);
  EXPECT_EQ(Apply(program, EncodeCopies(Span(program), Span(edited), copies)), edited);
}

// Random releases of a program-like file: every address moved, new code put
// in, runs deleted, duplicated and scribbled on. Both forms must rebuild each
// with the installer's own decoder, under settings that split and merge the
// approximate copies differently.
TEST(DeltaFormsTest, RandomEditsThatShiftAddressesRoundTrip) {
  // A fixed seed, so a failing round can be reproduced.
  std::mt19937 random(11);
  DeltaTuning split_often;
  split_often.approx_exact_run = 8;
  split_often.approx_merge_gap = 0;
  DeltaTuning merge_far;
  merge_far.approx_merge_gap = 100000;
  // `nullptr` stands for the default tuning. The rounds cycle through the three entries, so each
  // tuning is used in 8 of the 24 rounds.
  const DeltaTuning* tunings[] = {nullptr, &split_often, &merge_far};
  for (std::uint32_t round = 0; round < 24; ++round) {
    const std::string program = testing::ProgramLike(round, 1000 + random() % 40000);
    std::string edited = testing::Recompiled(program, random() % 0x800, random() % 3000, round + 100);
    const int edits = static_cast<int>(random() % 6);
    // Zero to 5 extra edits, each at a random place with its length clipped to the content's end:
    // an erase, a copy of the span pasted at another random place, or overwrites every 1 to 7
    // bytes.
    for (int e = 0; e < edits && !edited.empty(); ++e) {
      const std::size_t at = random() % edited.size();
      const std::size_t length = std::min<std::size_t>(random() % 500, edited.size() - at);
      switch (random() % 3) {
        case 0:
          edited.erase(at, length);
          break;
        case 1:
          edited.insert(random() % edited.size(), edited.substr(at, length));
          break;
        default:
          for (std::size_t k = at; k < at + length; k += 1 + random() % 7) edited[k] = static_cast<char>(random());
      }
    }
    const DeltaTuning& tuning = tunings[round % 3] ? *tunings[round % 3] : DeltaTuning{};
    auto forms = ComputeDeltaForms(Span(program), Span(edited), tuning);
    ASSERT_TRUE(forms);
    EXPECT_EQ(ApplyForm(DeltaForm::Approximate, program, forms->approximate), edited) << "round " << round;
    EXPECT_EQ(ApplyForm(DeltaForm::CopyInsert, program, forms->copy_insert), edited) << "round " << round;
  }
  const std::string program = testing::ProgramLike(1, 3000);
  // Edge pairs: empty old version, empty new content, identical inputs, and nothing in common.
  // Here only the approximate form is checked, and with default tuning.
  for (const auto& [old_version, new_content] : std::vector<std::pair<std::string, std::string>>{
           {"", "new"}, {program, ""}, {program, program}, {"0123456789abcdef", program.substr(0, 100)}}) {
    auto forms = ComputeDeltaForms(Span(old_version), Span(new_content));
    ASSERT_TRUE(forms);
    EXPECT_EQ(ApplyForm(DeltaForm::Approximate, old_version, forms->approximate), new_content);
  }
}

// What the approximate form is for: a recompiled program, every address moved,
// compresses far smaller as old bytes plus differences than as copies broken
// at every changed address.
TEST(DeltaFormsTest, MovedAddressesCompressSmallerAsDifferences) {
  const std::string program = testing::ProgramLike(3, 200000);
  const std::string recompiled = testing::Recompiled(program, 0x120, 2000, 4);
  auto forms = ComputeDeltaForms(Span(program), Span(recompiled));
  ASSERT_TRUE(forms);
  std::size_t copies = writer::CompressBlocks(writer::AsSpan(forms->copy_insert)).size();
  std::size_t approximate = writer::CompressBlocks(writer::AsSpan(forms->approximate)).size();
  // The compressed approximate form must be under three quarters of the copy-insert form. For
  // example, copies of 4000 bytes allow an approximate size of at most 2999.
  EXPECT_LT(approximate * 4, copies * 3) << "approximate " << approximate << ", copies " << copies;
}

}  // namespace
}  // namespace ztrx::packer

// The block matcher of large old versions: its matches are sound (in order,
// no overlap, copies of equal bytes), both delta forms made from them rebuild
// the new content exactly, and its record count stays bounded.

#include "tools/packer/block_matcher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "package/delta.h"
#include "tests/packer/packer_test_support.h"
#include "tools/packer/packer.h"
#include "tools/packer/verify.h"

namespace ztrx::packer {
namespace {

ByteSpan Span(const std::string& text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

std::string Rebuilt(DeltaForm form, const std::string& old_version, const writer::Bytes& stream) {
  ContentReader reader(writer::AsSpan(stream));
  ByteBuffer rebuilt;
  EXPECT_EQ(ApplyDelta(form, Span(old_version), reader, stream.size(), rebuilt), DeltaOutcome::Ok);
  return std::string(reinterpret_cast<const char*>(rebuilt.data()), rebuilt.size());
}

// Random bytes, every other 4 KiB a repeated line (as large data files mix both).
std::string Mixed(std::uint32_t seed, std::size_t size) {
  std::mt19937 random(seed);
  std::string bytes;
  const std::string line = "a line of text that repeats itself, ";
  while (bytes.size() < size) {
    for (int i = 0; i < 4096; ++i) bytes += static_cast<char>(random());
    for (int i = 0; i < 4096; ++i) bytes += line[i % line.size()];
  }
  bytes.resize(size);
  return bytes;
}

// The old version with a block moved, bytes inserted and a few bytes changed.
std::string Edited(const std::string& old_version, std::uint32_t seed) {
  std::mt19937 random(seed);
  const std::size_t n = old_version.size();
  std::string moved = old_version.substr(n / 4, n / 16);
  std::string edited = old_version.substr(0, n / 4) + old_version.substr(n / 4 + n / 16, n / 4) +
                       std::string(3000, 'I') + old_version.substr(n / 2, n / 4) + moved + old_version.substr(3 * n / 4);
  for (std::size_t at = 1000; at < edited.size(); at += 65536) edited[at] = static_cast<char>(edited[at] ^ 0x5A);
  return edited;
}

// Matches in new-content order without overlap, inside both files; copies of equal bytes only.
void ExpectSound(const DeltaMatches& matches, const std::string& old_version, const std::string& new_content) {
  for (const std::vector<CopyRun>* runs : {&matches.copies, &matches.alignments}) {
    std::uint64_t end = 0;
    for (const CopyRun& run : *runs) {
      EXPECT_GE(run.new_begin, end);
      EXPECT_GT(run.length, 0u);
      EXPECT_LE(run.new_begin + run.length, new_content.size());
      EXPECT_LE(run.old_begin + run.length, old_version.size());
      end = run.new_begin + run.length;
    }
  }
  for (const CopyRun& copy : matches.copies) {
    EXPECT_EQ(new_content.compare(copy.new_begin, copy.length, old_version, copy.old_begin, copy.length), 0);
  }
}

DeltaTuning ByBlocks() {
  DeltaTuning tuning;
  tuning.block_matching_from = 0;
  return tuning;
}

TEST(BlockMatcher, FindsMovedBlocksAroundInsertsAndChangedBytes) {
  const std::string old_version = Mixed(1, 1 << 20);
  const std::string new_content = Edited(old_version, 2);
  DeltaMatches matches = FindMatchesByBlocks(Span(old_version), Span(new_content), ByBlocks());
  ExpectSound(matches, old_version, new_content);
  std::uint64_t copied = 0;
  for (const CopyRun& copy : matches.copies) copied += copy.length;
  // All but the insert and the changed bytes (with their short neighbours) comes from the old version.
  EXPECT_GT(copied, new_content.size() - 3000 - 16 * 2 * kBlockMinInnerCopy - 2 * kMatchBlock);

  std::optional<DeltaForms> forms = ComputeDeltaForms(Span(old_version), Span(new_content), ByBlocks());
  ASSERT_TRUE(forms);
  EXPECT_EQ(Rebuilt(DeltaForm::CopyInsert, old_version, forms->copy_insert), new_content);
  EXPECT_EQ(Rebuilt(DeltaForm::Approximate, old_version, forms->approximate), new_content);
  EXPECT_LT(forms->copy_insert.size(), 3000u + 2000u);
  EXPECT_LT(forms->approximate.size(), 3000u + 2000u);
  EXPECT_FALSE(forms->reference_aware);
}

TEST(BlockMatcher, BothFormsRebuildEdgeCases) {
  const std::string random_a = Mixed(3, 50000), random_b = Mixed(4, 50000);
  std::string every_ninth = random_a;
  for (std::size_t at = 0; at < every_ninth.size(); at += 9) every_ninth[at] = static_cast<char>(every_ninth[at] + 1);
  struct Case {
    const char* what;
    std::string old_version, new_content;
  } cases[] = {
      {"empty new", random_a, ""},
      {"old shorter than a block", "short", random_a.substr(0, 100)},
      {"new shorter than a block", random_a, random_a.substr(10, 20)},
      {"unrelated", random_a, random_b},
      {"identical", random_a, random_a},
      {"zeros", std::string(100000, '\0'), std::string(70000, '\0') + "x" + std::string(70000, '\0')},
      {"every ninth byte changed", random_a, every_ninth},
      {"new ends inside an old run", random_a, random_a.substr(0, 40000) + random_a.substr(100, 37)},
  };
  for (const Case& c : cases) {
    DeltaMatches matches = FindMatchesByBlocks(Span(c.old_version), Span(c.new_content), ByBlocks());
    ExpectSound(matches, c.old_version, c.new_content);
    std::optional<DeltaForms> forms = ComputeDeltaForms(Span(c.old_version), Span(c.new_content), ByBlocks());
    ASSERT_TRUE(forms) << c.what;
    EXPECT_EQ(Rebuilt(DeltaForm::CopyInsert, c.old_version, forms->copy_insert), c.new_content) << c.what;
    EXPECT_EQ(Rebuilt(DeltaForm::Approximate, c.old_version, forms->approximate), c.new_content) << c.what;
  }
}

TEST(BlockMatcher, HoldsAtMostOneRecordPer64NewBytes) {
  // After an anchor, runs of 8 equal bytes between changed ones: one alignment
  // with a copy every 9 bytes, were there no limit.
  const std::string old_version = Mixed(5, 1 << 20);
  std::string new_content = old_version;
  for (std::size_t at = 64; at < new_content.size(); at += 9) new_content[at] = static_cast<char>(new_content[at] ^ 1);
  DeltaMatches matches = FindMatchesByBlocks(Span(old_version), Span(new_content), ByBlocks());
  ExpectSound(matches, old_version, new_content);
  EXPECT_LE(matches.copies.size() + matches.alignments.size(), new_content.size() / 64 + 1024);
  EXPECT_GT(matches.copies.size(), new_content.size() / 128);  // it did match up to the limit
  std::optional<DeltaForms> forms = ComputeDeltaForms(Span(old_version), Span(new_content), ByBlocks());
  ASSERT_TRUE(forms);
  EXPECT_EQ(Rebuilt(DeltaForm::CopyInsert, old_version, forms->copy_insert), new_content);
  EXPECT_EQ(Rebuilt(DeltaForm::Approximate, old_version, forms->approximate), new_content);
}

TEST(BlockMatcher, PackagesOfLargeFilesVerify) {
  testing::TempDir dir;
  const std::string old_version = Mixed(6, 600000);
  testing::WriteTree(dir / "old", {{"data/big.bin", old_version}, {"small.txt", "old text"}});
  testing::WriteTree(dir / "new", {{"data/big.bin", Edited(old_version, 7)}, {"small.txt", "new text"}});
  BuildOptions options;
  options.old_roots = {dir / "old"};
  options.new_root = dir / "new";
  options.tuning.block_matching_from = 100000;  // big.bin by blocks, small.txt through the suffix array
  BuildResult result = BuildPackage(options);
  ASSERT_EQ(result.outcome, BuildOutcome::Built) << testing::Joined(result.problems);
  ASSERT_EQ(result.entries.size(), 2u);
  EXPECT_NE(result.entries[0].kind, EntryKind::WholeFile);
  EXPECT_LT(result.package.size(), 20000u);
  VerifyResult verified = VerifyPackage(options.old_roots[0], options.new_root, writer::AsSpan(result.package));
  EXPECT_TRUE(verified.matches) << testing::Joined(verified.differences);
}

}  // namespace
}  // namespace ztrx::packer

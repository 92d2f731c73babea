// FindOldVersion over small folders: listing order, the size rule, the
// checksum preference, the three questions and their answers, folders.
#include <gtest/gtest.h>

#include "install/old_version.h"
#include "tools/package_writer/package_writer.h"
#include "tests/install/faulty_file_system.h"
#include "tests/install/install_test_support.h"

namespace ztrx {
namespace {

using testing::FaultRules;
using testing::FileFixture;

// Uses the package writer's own checksum, so the stored values in the cases are the ones a packer
// would write.
std::uint32_t ChecksumOf(std::string_view text) { return writer::OldVersionChecksum(testing::SpanOf(text)); }

// The bytes of the chosen candidate, read back through pages as a delta reads them; "<none>" when none.
std::string ChosenText(OldVersionSearch& search) {
  if (!search.found()) return "<none>";
  std::string text(search.old_size, '\0');
  PagedOldVersion pages(search.old_version, search.old_size);
  // Reads the whole candidate in one call from offset 0. A failed read is recorded here and the
  // text is still returned, so the case also shows what was compared.
  EXPECT_TRUE(pages.ReadAt(0, reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  return text;
}

// The two sizes differ, so in the cases using them only the size rule can pick the backup.
const std::string k1000(1000, 'o');
const std::string k1200(1200, 'n');
// These two are equal in size, so only the checksum can tell them apart.
const std::string kOld = "old version";  // 11 bytes
const std::string kNew = "new version";  // 11 bytes, same size
// Larger than the piece a candidate is read in, and not a multiple of it.
const std::string kLargeOld = [] {
  // 2621443 bytes. The i >> 20 term shifts the byte pattern once per MiB, so repeating runs in
  // different MiB differ.
  std::string text(5 * 1024 * 1024 / 2 + 3, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 131 + (i >> 20));
  return text;
}();
const std::string kLargeOther = [] {
  std::string text = kLargeOld;
  // Flips one bit at byte 1572864. The two candidates then have the same size and differ only deep
  // inside the file, so the checksum must read that far to choose.
  text[3 * 1024 * 1024 / 2] ^= 0x10;
  return text;
}();

// old_size and checksum are what the package stores for the entry. answers are handed out in
// order, one per question, and questions lists the kinds of question in the order asked.
struct SearchCase {
  const char* what;
  std::vector<FileFixture> files;
  std::string base;
  std::uint32_t old_size;
  std::uint32_t checksum;
  FaultRules faults;
  std::vector<bool> answers;
  std::string expected;  // "<none>" when nothing is returned
  // Checked only when nothing is found.
  bool continue_run;
  std::vector<std::string> questions;
};

void PrintTo(const SearchCase& c, std::ostream* out) { *out << c.what; }

class OldVersionSearchTable : public ::testing::TestWithParam<SearchCase> {};

TEST_P(OldVersionSearchTable, ChoosesAndAsks) {
  const SearchCase& c = GetParam();
  MemoryFileSystem memory;
  testing::Populate(memory, c.files);
  testing::FaultyFileSystem files(memory, c.faults);
  testing::ScriptedUser user(c.answers);
  OldVersionSearch search =
      FindOldVersion(files, user, testing::kTarget, c.base, "entry.bin", c.old_size, c.checksum);
  EXPECT_EQ(ChosenText(search), c.expected) << c.what;
  if (!search.found()) EXPECT_EQ(search.continue_run, c.continue_run) << c.what;
  EXPECT_EQ(testing::QuestionKinds(user), c.questions) << c.what;
}

// Candidates are taken as the base name first, then backups by number, and the last one that
// qualifies wins. In "base before backups", MAIN.DAT, .002.old and .010.old all have size 3, so
// "ddd" from .010.old is chosen whatever order the files were created in.
INSTANTIATE_TEST_SUITE_P(
    Table, OldVersionSearchTable,
    ::testing::Values(
        SearchCase{"backup of the right size", {{"main.dat", k1200}, {"main.dat.000.old", k1000}}, "main.dat", 1000, 0,
                   {}, {}, k1000, true, {}},
        SearchCase{"the last right-sized candidate wins", {{"main.dat", "aaa"}, {"main.dat.001.old", "bbb"}},
                   "main.dat", 3, 0, {}, {}, "bbb", true, {}},
        SearchCase{"base before backups, backups by number",
                   {{"main.dat.002.old", "ccc"}, {"main.dat.010.old", "ddd"}, {"MAIN.DAT", "aaa"}}, "main.dat", 3, 0,
                   {}, {}, "ddd", true, {}},
        SearchCase{"a base differing in letter case is found", {{"MAIN.DAT", "aaa"}}, "main.dat", 3, 0, {}, {}, "aaa",
                   true, {}},
        SearchCase{"an empty old version", {{"main.dat", ""}}, "main.dat", 0, 0, {}, {}, "", true, {}},
        SearchCase{"nothing of the right size, Yes", {{"main.dat", "aaaa"}}, "main.dat", 3, 0, {}, {true}, "<none>",
                   true, {"find"}},
        SearchCase{"nothing of the right size, No", {{"main.dat", "aaaa"}}, "main.dat", 3, 0, {}, {false}, "<none>",
                   false, {"find"}},
        SearchCase{"short read of the last, Yes: then not found", {{"main.dat", "aaa"}, {"main.dat.001.old", "bbb"}},
                   "main.dat", 3, 0, FaultRules{.short_read = {"main.dat.001.old"}}, {true, true}, "<none>", true,
                   {"read", "find"}},
        SearchCase{"short read, No ends the search", {{"main.dat", "aaa"}, {"main.dat.001.old", "bbb"}}, "main.dat",
                   3, 0, FaultRules{.short_read = {"main.dat"}}, {false}, "<none>", false, {"read"}},
        SearchCase{"short read of the first, Yes: the next is used", {{"main.dat", "aaa"}, {"main.dat.001.old", "bbb"}},
                   "main.dat", 3, 0, FaultRules{.short_read = {"main.dat"}}, {true}, "bbb", true, {"read"}},
        SearchCase{"cannot open the last, Yes: the earlier bytes", {{"main.dat", "aaa"}, {"main.dat.001.old", "bbb"}},
                   "main.dat", 3, 0, FaultRules{.cannot_open = {"main.dat.001.old"}}, {true}, "aaa", true, {"open"}},
        SearchCase{"cannot open the last, No", {{"main.dat", "aaa"}, {"main.dat.001.old", "bbb"}}, "main.dat", 3, 0,
                   FaultRules{.cannot_open = {"main.dat.001.old"}}, {false}, "<none>", false, {"open"}},
        SearchCase{"cannot open the first, Yes: search ends, nothing", {{"main.dat", "aaa"}, {"main.dat.001.old", "bbb"}},
                   "main.dat", 3, 0, FaultRules{.cannot_open = {"main.dat"}}, {true}, "<none>", true, {"open"}},
        SearchCase{"a listing that fails finds nothing", {{"main.dat", "aaa"}}, "main.dat", 3, 0,
                   FaultRules{.list_fails = {"app"}}, {true}, "<none>", true, {"find"}},
        // The base name's folder leads the search.
        SearchCase{"subfolder: its own backups", {{"sub\\tool.dll", "new!"}, {"sub\\tool.dll.000.old", "old"}},
                   "sub\\tool.dll", 3, 0, {}, {}, "old", true, {}},
        SearchCase{"subfolder: top-level files do not count", {{"tool.dll", "old"}}, "sub\\tool.dll", 3, 0, {}, {true},
                   "<none>", true, {"find"}},
        SearchCase{"a base that breaks the path rule finds nothing", {{"x", "old"}, {"sub\\", ""}}, "sub\\..\\x", 3, 0,
                   {}, {true}, "<none>", true, {"find"}},
        SearchCase{"wildcards match only themselves", {{"a.dat", "old"}}, "*.dat", 3, 0, {}, {true}, "<none>", true,
                   {"find"}},
        SearchCase{"a folder of the right size cannot be opened", {{"main.dat\\", ""}}, "main.dat", 0, 0, {}, {true},
                   "<none>", true, {"open"}},
        // The checksum decides between candidates read in full.
        SearchCase{"stale backup of the same size loses to the agreeing file",
                   {{"main.dat", kOld}, {"main.dat.000.old", kNew}}, "main.dat", 11, ChecksumOf(kOld), {}, {}, kOld,
                   true, {}},
        SearchCase{"the last agreeing candidate wins", {{"main.dat", kOld}, {"main.dat.000.old", kOld + ""}},
                   "main.dat", 11, ChecksumOf(kOld), {}, {}, kOld, true, {}},
        SearchCase{"only the fixed low bits count", {{"main.dat", kOld}, {"main.dat.000.old", kNew}}, "main.dat", 11,
                   ChecksumOf(kOld) ^ 0xAB000000u, {}, {}, kOld, true, {}},
        SearchCase{"candidates larger than a read piece: the checksum runs over the pieces",
                   {{"main.dat", kLargeOld}, {"main.dat.000.old", kLargeOther}}, "main.dat",
                   static_cast<std::uint32_t>(kLargeOld.size()), ChecksumOf(kLargeOld), {}, {}, kLargeOld, true, {}},
        SearchCase{"no candidate agrees: the last one", {{"main.dat", kOld}, {"main.dat.000.old", kNew}}, "main.dat",
                   11, 0x12345678, {}, {}, kNew, true, {}},
        SearchCase{"a short read drops the agreeing one too", {{"main.dat", kOld}, {"main.dat.000.old", kNew}},
                   "main.dat", 11, ChecksumOf(kOld), FaultRules{.short_read = {"main.dat.000.old"}}, {true, false},
                   "<none>", false, {"read", "find"}}));

TEST(OldVersionSearch, QuestionTextsNameThePathAndTheNames) {
  MemoryFileSystem memory;
  testing::Populate(memory, {{"sub\\Main.dat", "aaa"}});
  {
    // The fault is given in lower case while the stored file is "Main.dat", yet it still hits that
    // file.
    testing::FaultyFileSystem files(memory, {.cannot_open = {"main.dat"}});
    testing::ScriptedUser user({true});
    FindOldVersion(files, user, testing::kTarget, "sub\\main.dat", "new.dat", 3, 0);
    ASSERT_EQ(user.Questions().size(), 1u);
    // From this text, testing::kTarget is "C:\\app\\". The open question names the stored file, in
    // its own case and with the folder in front.
    EXPECT_EQ(user.Questions()[0], std::string(messages::kQuestionCannotOpen) + "C:\\app\\sub\\Main.dat" +
                                       std::string(messages::kQuestionContinueSuffix));
    // The folder is the installer's own path, the rest a name: each converted from its own code page.
    const Text& parts = user.boxes[0].parts;
    // The four parts are the message's four pieces. Only the folder and the name are checked here,
    // because those two are converted from different code pages.
    ASSERT_EQ(parts.part_count(), 4);
    EXPECT_EQ(parts.code(1), TextCode::OwnPath);
    EXPECT_EQ(parts.part(1), testing::kTarget);
    EXPECT_EQ(parts.code(2), TextCode::Name);
    EXPECT_EQ(parts.part(2), "sub\\Main.dat");
  }
  {
    testing::FaultyFileSystem files(memory, {.short_read = {"main.dat"}});
    // One Yes answers the read question. A second Yes answers the find question that follows,
    // because the only candidate was dropped.
    testing::ScriptedUser user({true, true});
    FindOldVersion(files, user, testing::kTarget, "sub\\main.dat", "new.dat", 3, 0);
    // Unlike the open question, both of these name the base as it was asked ("sub\\main.dat" in
    // lower case), without the folder.
    EXPECT_EQ(user.Questions(),
              (std::vector<std::string>{
                  std::string(messages::kQuestionCannotReadSource) + "sub\\main.dat" +
                      std::string(messages::kQuestionSourceSkippedSuffix),
                  std::string(messages::kQuestionCannotFindSource) + "sub\\main.dat" +
                      std::string(messages::kQuestionOrOldVersionFor) + "new.dat" +
                      std::string(messages::kQuestionWillBeSkippedSuffix)}));
    const Text& find = user.boxes[1].parts;
    // The parts are the prefix, the base, the middle constant, the new file's name and the suffix.
    // The middle constant is the Russian kQuestionOrOldVersionFor, not a name.
    ASSERT_EQ(find.part_count(), 5);
    EXPECT_EQ(find.code(1), TextCode::Name);
    EXPECT_EQ(find.code(2), TextCode::Russian);
    EXPECT_EQ(find.code(3), TextCode::Name);
    EXPECT_EQ(find.part(3), "new.dat");
  }
}

// The installer's test of a candidate against the stored checksum.
bool Agrees(ByteSpan bytes, std::uint32_t stored) {
  // The byte count is passed along because it decides how many bits of the stored value count.
  return OldVersionChecksumsAgree(OldVersionChecksum(bytes), stored, bytes.size());
}

TEST(OldVersionChecksum, FixedBitsFollowTheSize) {
  const std::string text = "hello world";  // 11 bytes: the low 24 bits are fixed
  EXPECT_TRUE(Agrees(testing::SpanOf(text), 0x6F3BB90D));  // as the packer wrote it
  // 11 bytes leave the top byte out of the comparison, so clearing it still agrees. Changing the
  // lowest bit in the next line does not.
  EXPECT_TRUE(Agrees(testing::SpanOf(text), 0x003BB90D));
  EXPECT_FALSE(Agrees(testing::SpanOf(text), 0x6F3BB90C));
  const std::string eight = "abcdefgh";  // a multiple of four: all 32 bits count
  std::uint32_t sum = ChecksumOf(eight);
  EXPECT_TRUE(Agrees(testing::SpanOf(eight), sum));
  // For 8 bytes even the top bit counts, so flipping it fails.
  EXPECT_FALSE(Agrees(testing::SpanOf(eight), sum ^ 0x80000000u));
  // Empty input agrees with a stored 0 and not with 1.
  EXPECT_TRUE(Agrees({}, 0));
  EXPECT_FALSE(Agrees({}, 1));
}

}  // namespace
}  // namespace ztrx

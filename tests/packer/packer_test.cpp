/*
 * Builds update packages from old and new folder trees written into temporary directories. Each
 * package is then replayed over the old tree with `VerifyPackage`, which checks that the new tree
 * comes out. `BuildAndVerify` is the shared path: it writes both trees, runs `BuildPackage` with
 * the given tag and checked flag, and verifies only when the build succeeded. Other tests cover
 * the entry kinds the planner picks, which old file a renamed file is based on, refusals of names
 * and files the installer cannot carry, `InstallerModel`'s backups and choice of old version,
 * reproducible bytes, the package container, and random edits.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "tools/package_writer/package_writer.h"
#include "tests/packer/packer_test_support.h"
#include "tools/packer/installer_model.h"
#include "tools/packer/packer.h"
#include "tools/packer/verify.h"

namespace ztrx::packer {
namespace {

using testing::Built;
using testing::FileMap;
using testing::Joined;
using testing::ProgramLike;
using testing::Recompiled;
using testing::TempDir;
using testing::WriteTree;

// Both trees go under `dir` as old and new. `verified` stays default-constructed when the outcome
// is not `Built`, so callers assert the outcome before they read it.
Built BuildAndVerify(const TempDir& dir, const FileMap& old_files, const FileMap& new_files,
                     std::optional<std::string> tag = std::nullopt, bool checked = true) {
  WriteTree(dir / "old", old_files);
  WriteTree(dir / "new", new_files);
  BuildOptions options;
  options.old_roots = {dir / "old"};
  options.new_root = dir / "new";
  options.version_tag = std::move(tag);
  options.checked = checked;
  Built built;
  built.result = BuildPackage(options);
  if (built.result.outcome == BuildOutcome::Built) {
    // Verifies against the first old root only, which is the single root the options hold.
    built.verified = VerifyPackage(options.old_roots[0], options.new_root, writer::AsSpan(built.result.package));
  }
  return built;
}

// Reduces the plan to one letter per entry, in package order: W for a whole file, O when
// `HasOldName` holds for the kind, S otherwise. For example, a tagged build of one changed file
// reads "WS".
std::string Kinds(const BuildResult& result) {
  std::string kinds;
  for (const PlannedEntry& entry : result.entries) {
    kinds += entry.kind == EntryKind::WholeFile ? 'W' : HasOldName(entry.kind) ? 'O' : 'S';
  }
  return kinds;
}

TEST(BuildTest, TreePairsRoundTrip) {
  const std::string program = ProgramLike(11, 30000);
  const std::string recompiled = Recompiled(program, 0x30, 500, 12);
  std::string same_size = program;
  // Two bytes flipped in place, so the size stays 30000 and `same_size` cannot be told from
  // `program` by length.
  same_size[100] ^= 0x55;
  same_size[20000] ^= 0x11;
  const std::string other = ProgramLike(14, 25000);
  struct Case {
    const char* what;
    FileMap old_files;
    FileMap new_files;
    std::optional<std::string> tag;
    std::string kinds;  // expected entry kinds in package order: W whole, S delta-same, O delta-other, V version
  };
  // Reading the table: an unchanged tree gives no entries at all, and a file emptied to zero bytes
  // goes whole. A version tag or a changed VERSION file adds a leading W. A name whose letter case
  // alone changed still counts as the same file (S).
  const Case cases[] = {
      {"unchanged", {{"a.exe", program}, {"b.txt", "b"}}, {{"a.exe", program}, {"b.txt", "b"}}, {}, ""},
      {"added", {{"a.txt", "a"}}, {{"a.txt", "a"}, {"sub/new.bin", program}}, {}, "W"},
      {"changed", {{"app.exe", program}}, {{"app.exe", recompiled}}, {}, "S"},
      {"renamed", {{"app-1.exe", program}}, {{"app-2.exe", recompiled}}, {}, "O"},
      {"moved into a subfolder", {{"lib.dll", program}}, {{"bin/lib.dll", program}}, {}, "O"},
      {"emptied", {{"log.txt", "some text"}}, {{"log.txt", ""}}, {}, "W"},
      {"same-size change", {{"app.exe", program}}, {{"app.exe", same_size}}, {}, "S"},
      {"copied to two names", {{"a.dll", program}}, {{"a.dll", recompiled}, {"b.dll", program}}, {}, "OS"},
      // a.dll is replaced first; b.dll's delta then reads the old a.dll from its backup.
      {"contents swapped (a base replaced before its use)", {{"a.dll", program}, {"b.dll", other}},
       {{"a.dll", Recompiled(other, 8, 40, 13)}, {"b.dll", recompiled}}, {}, "OO"},
      {"contents swapped, same sizes", {{"a.dll", program}, {"b.dll", same_size}},
       {{"a.dll", same_size}, {"b.dll", program}}, {}, "OO"},
      {"with a version tag", {{"app.exe", program}}, {{"app.exe", recompiled}}, std::string("2.4"), "WS"},
      {"changed VERSION file leads as the tag", {{"VERSION", "1.0"}, {"app.exe", program}},
       {{"VERSION", "1.1"}, {"app.exe", recompiled}}, {}, "WS"},
      {"VERSION file equal to the tag", {{"app.exe", program}}, {{"VERSION", "3"}, {"app.exe", recompiled}},
       std::string("3"), "WS"},
      {"letter case of a name changed", {{"App.exe", program}}, {{"APP.EXE", recompiled}}, {}, "S"},
      {"Cyrillic names", {{"\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5.bin", program}},
       {{"\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5.bin", recompiled}}, {}, "S"},
  };
  // A new `TempDir` for each case, so no tree is carried over into the next one.
  for (const Case& c : cases) {
    TempDir dir;
    Built built = BuildAndVerify(dir, c.old_files, c.new_files, c.tag);
    ASSERT_EQ(built.result.outcome, BuildOutcome::Built) << c.what << "\n" << Joined(built.result.problems);
    EXPECT_TRUE(built.verified.matches) << c.what << "\n" << Joined(built.verified.differences);
    EXPECT_EQ(Kinds(built.result), c.kinds) << c.what;
  }
}

// A new name's likely old version is the old file of its extension closest in
// size; among equally close ones, the first in tree order, whether the run of
// equal sizes lies above the new size or below it.
TEST(BuildTest, RenamedFilesTakeTheFirstOfEquallyCloseOldFiles) {
  const std::string program = ProgramLike(21, 30000);
  FileMap old_files = {{"far.pak", ProgramLike(22, 60000)}};
  // k1.pak to k6.pak each keep the program's 30000 bytes with one byte flipped at 1000 times the
  // digit, so they all tie on size. far.pak, at 60000 bytes, is never the closest.
  for (char k = '1'; k <= '6'; ++k) {
    std::string variant = program;
    variant[1000 * (k - '0')] ^= 0x5A;
    old_files[std::string("k") + k + ".pak"] = variant;
  }
  // renamed-down is made from the first 29000 bytes and renamed-up from the whole program, and
  // both are expected to be based on k1.pak.
  FileMap new_files = {{"renamed-up.pak", Recompiled(program, 4, 500, 23)},
                       {"renamed-down.pak", Recompiled(program.substr(0, 29000), 4, 10, 24)}};
  TempDir dir;
  Built built = BuildAndVerify(dir, old_files, new_files);
  ASSERT_EQ(built.result.outcome, BuildOutcome::Built) << Joined(built.result.problems);
  EXPECT_TRUE(built.verified.matches) << Joined(built.verified.differences);
  ASSERT_EQ(built.result.entries.size(), 2u);
  for (const PlannedEntry& entry : built.result.entries) {
    EXPECT_TRUE(HasOldName(entry.kind)) << entry.name;
    EXPECT_EQ(entry.base_name, "k1.pak") << entry.name;
  }
}

TEST(BuildTest, RemovedFilesAndEmptyFoldersAreListed) {
  TempDir dir;
  // The empty folder exists only in the new tree.
  std::filesystem::create_directories(dir / "new/empty");
  Built built = BuildAndVerify(dir, {{"gone.txt", "x"}, {"kept.txt", "k"}}, {{"kept.txt", "k"}});
  ASSERT_EQ(built.result.outcome, BuildOutcome::Built);
  EXPECT_EQ(built.result.removed, std::vector<std::string>{"gone.txt"});
  EXPECT_EQ(built.result.empty_folders, std::vector<std::string>{"empty"});
  EXPECT_TRUE(built.verified.matches) << Joined(built.verified.differences);
}

// Files of the old tree that no Windows name reaches cannot be bases; they are noted, not refused.
TEST(BuildTest, OldFilesWithoutWindowsNamesAreLeftOutWithANote) {
  TempDir dir;
  const std::string program = ProgramLike(61, 6000);
  // "what?.dll" holds a character Windows refuses and "aux.dll" is a device name, so neither can
  // be a base. lib.dll and the changed a.txt both go whole, and each left-out old file gives one
  // note, two in all.
  Built built = BuildAndVerify(dir, {{"what?.dll", program}, {"aux.dll", program}, {"a.txt", "a"}},
                               {{"lib.dll", Recompiled(program, 2, 20, 62)}, {"a.txt", "b"}});
  ASSERT_EQ(built.result.outcome, BuildOutcome::Built) << Joined(built.result.problems);
  EXPECT_EQ(Kinds(built.result), "WW");
  EXPECT_EQ(built.result.notes.size(), 2u) << Joined(built.result.notes);
  EXPECT_TRUE(built.verified.matches) << Joined(built.verified.differences);
}

// A stale backup of the same size whose checksum agrees with the old version's
// would be picked by the installer: the entry must travel whole.
TEST(BuildTest, SameSizeBackupThatTheInstallerWouldPickMakesTheEntryWhole) {
  std::string old_version = ProgramLike(21, 4096);
  std::string stale = old_version;
  // Groups 0 and 32 (4 bytes each) get the same rotation in the checksum: swapping them keeps it.
  std::swap_ranges(stale.begin(), stale.begin() + 4, stale.begin() + 128);
  ASSERT_NE(stale, old_version);
  // Asserts that the swap really keeps the checksum, so the test rests on a real collision.
  ASSERT_EQ(writer::OldVersionChecksum({reinterpret_cast<const std::uint8_t*>(stale.data()), stale.size()}),
            writer::OldVersionChecksum({reinterpret_cast<const std::uint8_t*>(old_version.data()), old_version.size()}));
  std::string new_version = Recompiled(old_version, 0x10, 64, 22);
  // Without checks (for old stubs) the installer would take the stale backup;
  // with them it passes over it, since it rebuilds other bytes, so the delta stays.
  for (bool checked : {false, true}) {
    SCOPED_TRACE(checked ? "checked" : "for old stubs");
    TempDir dir;
    // The backup is in the new tree unchanged, so only app.exe gets an entry.
    Built built = BuildAndVerify(dir, {{"app.exe", old_version}, {"app.exe.000.old", stale}},
                                 {{"app.exe", new_version}, {"app.exe.000.old", stale}}, std::nullopt, checked);
    ASSERT_EQ(built.result.outcome, BuildOutcome::Built) << Joined(built.result.problems);
    ASSERT_EQ(built.result.entries.size(), 1u);
    // Unchecked, the entry goes whole and is marked `base_unreliable`. Checked, the delta stays
    // and the entry is marked `checked`.
    EXPECT_EQ(built.result.entries[0].kind == EntryKind::WholeFile, !checked);
    EXPECT_EQ(built.result.entries[0].base_unreliable, !checked);
    EXPECT_EQ(built.result.entries[0].checked, checked);
    EXPECT_TRUE(built.verified.matches) << Joined(built.verified.differences);
  }
}

// Two updates in a row of a file whose size does not change: the second
// package must rebuild from the current file, not from the backup the first left.
TEST(BuildTest, ChainOfSameSizeUpdates) {
  const std::string v1 = ProgramLike(31, 8192);
  std::string v2 = v1, v3 = v1;
  // v2 and v3 each differ from v1 by one byte, so every version has the same size.
  v2[10] ^= 1;
  v3[5000] ^= 2;
  for (std::optional<std::string> tag : {std::optional<std::string>(), std::optional<std::string>("7")}) {
    TempDir dir;
    Built first = BuildAndVerify(dir, {{"app.exe", v1}}, {{"app.exe", v2}}, tag);
    ASSERT_EQ(first.result.outcome, BuildOutcome::Built);
    // The machine after the first update: the new file and its backup.
    FileMap after_first = {{"app.exe", v2}, {tag ? "app.exe.7-000.old" : "app.exe.000.old", v1}};
    if (tag) after_first["VERSION"] = *tag;
    FileMap wanted = after_first;
    wanted["app.exe"] = v3;
    TempDir second_dir;
    Built second = BuildAndVerify(second_dir, after_first, wanted, tag);
    ASSERT_EQ(second.result.outcome, BuildOutcome::Built) << Joined(second.result.problems);
    EXPECT_TRUE(second.verified.matches) << Joined(second.verified.differences);
    // The last entry must be a delta on its own name (S), not a whole file.
    EXPECT_EQ(Kinds(second.result).back(), 'S');
  }
}

TEST(InstallerModelTest, AReplacedBaseIsFoundInItsBackup) {
  std::string a = "first version", b = "other version", c = "third, longer version";
  auto key = [](const std::string& s) { return KeyOf({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}); };
  InstallerModel model;
  model.AddFile("sub\\base.dll", key(a));
  // "first version" and "other version" are both 13 bytes long.
  ASSERT_TRUE(model.Write("sub\\base.dll", key(b), false, ""));  // same size: a goes to sub\base.dll.000.old
  // Lookups ignore letter case, as the upper-case name shows.
  EXPECT_EQ(model.ContentOf("SUB\\BASE.DLL.000.OLD"), key(a));
  // With a and b the same size, the checksum passed in is what tells the backup (a) apart from the
  // current file (b).
  EXPECT_EQ(model.ChooseOldVersion("sub\\base.dll", a.size(), key(a).checksum), key(a));
  EXPECT_EQ(model.ChooseOldVersion("sub\\base.dll", b.size(), key(b).checksum), key(b));
  // c is 21 bytes long. Under tag "2.0" the replaced b goes to a backup whose name carries the
  // tag.
  ASSERT_TRUE(model.Write("sub\\base.dll", key(c), false, "2.0"));
  EXPECT_EQ(model.ContentOf("sub\\base.dll.2.0-000.old"), key(b));
  EXPECT_EQ(model.ChooseOldVersion("sub\\base.dll", c.size(), key(c).checksum), key(c));
  // The same name at the root is another folder, so nothing there is a candidate.
  EXPECT_EQ(model.ChooseOldVersion("base.dll", a.size(), key(a).checksum), std::nullopt);  // other folder
}

TEST(InstallerModelTest, ACheckedDeltaFindsItsBaseAmongEveryCandidate) {
  std::string a = "first version", b = "other version", c = "third version";
  auto key = [](const std::string& s) { return KeyOf({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}); };
  InstallerModel model;
  model.AddFile("app.exe", key(a));
  model.AddFile("app.exe.000.old", key(b));
  model.AddFile("app.exe.001.old", key(c));
  // The unchecked choice is the last candidate of the size; checked, any candidate will do.
  EXPECT_EQ(model.ChooseOldVersion("app.exe", a.size(), 0), key(c));
  EXPECT_TRUE(model.FindsCheckedOldVersion("app.exe", key(a)));
  EXPECT_TRUE(model.FindsCheckedOldVersion("APP.EXE", key(b)));
  // "fourth versio" is also 13 bytes long, but its content is in no candidate, so it is not found.
  EXPECT_FALSE(model.FindsCheckedOldVersion("app.exe", key("fourth versio")));  // the size, not the content
  EXPECT_FALSE(model.FindsCheckedOldVersion("sub\\app.exe", key(a)));          // another folder
}

TEST(BuildTest, RefusesWhatTheInstallerCannotCarry) {
  struct Case {
    const char* what;
    FileMap new_files;
    std::optional<std::string> tag;
    const char* message_part;
  };
  // Each case gives part of the expected problem message. The old tree is always a single a.txt,
  // so every refusal comes from the new tree or the tag.
  const Case cases[] = {
      {"device name", {{"con.txt", "x"}}, {}, "device name"},
      {"device name as a folder", {{"sub/LPT1/a.txt", "x"}}, {}, "device name"},
      {"two dots", {{"a..b", "x"}}, {}, "\"..\""},
      {"backslash inside a name", {{"a\\b", "x"}}, {}, "character \\"},
      {"character Windows refuses", {{"what?.txt", "x"}}, {}, "character ?"},
      {"trailing dot", {{"name.", "x"}}, {}, "trailing dot"},
      {"the installer's temporary name", {{"sub/~ZTRX0012.tmp", "x"}}, {}, "temporary files"},
      {"not in code page 1251", {{"\xe6\x96\x87.txt", "x"}}, {}, "code page 1251"},
      {"names differing in case", {{"Read.me", "x"}, {"READ.ME", "y"}}, {}, "letter case"},
      {"tag with a separator", {{"a.txt", "x"}}, std::string("1/2"), "version tag"},
      {"tag with two dots", {{"a.txt", "x"}}, std::string("1..2"), "version tag"},
      {"tag not in code page 1251", {{"a.txt", "x"}}, std::string("\xe6\x96\x87"), "code page 1251"},
      {"VERSION file unlike the tag", {{"VERSION", "1.0"}}, std::string("2.0"), "VERSION"},
      {"VERSION file with a line break", {{"VERSION", "1.0\r\n"}}, {}, "control character"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Built built = BuildAndVerify(dir, {{"a.txt", "old"}}, c.new_files, c.tag);
    EXPECT_EQ(built.result.outcome, BuildOutcome::Refused) << c.what;
    // A refused build leaves the package empty rather than partly written.
    EXPECT_TRUE(built.result.package.empty()) << c.what;
    EXPECT_NE(Joined(built.result.problems).find(c.message_part), std::string::npos)
        << c.what << ": " << Joined(built.result.problems);
  }
}

TEST(BuildTest, RefusesLinksHugeFilesAndFilesOverFolders) {
  {
    TempDir dir;
    WriteTree(dir / "new", {{"a.txt", "x"}});
    std::filesystem::create_symlink("a.txt", dir / "new/link.txt");
    // The file maps are empty because the new tree was already written here by hand.
    Built built = BuildAndVerify(dir, {}, {});
    EXPECT_EQ(built.result.outcome, BuildOutcome::Refused);
    EXPECT_NE(Joined(built.result.problems).find("link"), std::string::npos);
  }
  {
    TempDir dir;
    WriteTree(dir / "new", {});
    {
      std::ofstream huge(dir / "new/huge.bin", std::ios::binary);
    }
    // Resizing to exactly 4 GiB (1 << 32 bytes), one byte past the largest 32-bit size, makes the
    // file without writing its data.
    std::filesystem::resize_file(dir / "new/huge.bin", std::uint64_t{1} << 32);  // sparse
    Built built = BuildAndVerify(dir, {}, {});
    EXPECT_EQ(built.result.outcome, BuildOutcome::Refused);
    EXPECT_NE(Joined(built.result.problems).find("4 GiB"), std::string::npos);
  }
  {
    TempDir dir;
    // data is a folder in the old tree and a file in the new one.
    Built built = BuildAndVerify(dir, {{"data/x.txt", "x"}}, {{"data", "now a file"}});
    EXPECT_EQ(built.result.outcome, BuildOutcome::Refused);
    EXPECT_NE(Joined(built.result.problems).find("folder"), std::string::npos);
  }
}

TEST(BuildTest, SameInputsGiveTheSameBytes) {
  const std::string program = ProgramLike(41, 50000);
  FileMap old_files = {{"a.exe", program}, {"b/c.dll", program.substr(1000)}, {"d.txt", "text"}};
  FileMap new_files = {{"a.exe", Recompiled(program, 8, 100, 42)}, {"b/c2.dll", program.substr(900)}, {"e.txt", "new"}};
  // Two separate directories, so the differing paths must not change the bytes produced.
  TempDir first, second;
  Built one = BuildAndVerify(first, old_files, new_files, std::string("3"));
  Built two = BuildAndVerify(second, old_files, new_files, std::string("3"));
  ASSERT_EQ(one.result.outcome, BuildOutcome::Built);
  EXPECT_FALSE(one.result.package.empty());
  EXPECT_EQ(one.result.package, two.result.package);
}

// Both methods: the container is the writer's own for the content, and it installs.
TEST(BuildTest, PackagesAreTheWritersContainersOfTheirContent) {
  TempDir dir;
  const std::string program = ProgramLike(51, 20000);
  WriteTree(dir / "old", {{"a.bin", program}});
  // b.bin travels whole and makes the content longer than one run of 16 blocks.
  WriteTree(dir / "new", {{"a.bin", Recompiled(program, 4, 10, 53)}, {"b.bin", ProgramLike(52, 0x10000 * 16 + 999)}});
  // Both methods at level 6. The expected container is remade from the loaded content with the
  // writer's `StoredPackage` or `CompressedPackage`, and it must equal the package byte for byte.
  for (std::uint8_t method : {kMethodStored, kMethodUcl}) {
    BuildOptions options;
    options.old_roots = {dir / "old"};
    options.new_root = dir / "new";
    options.method = method;
    options.level = 6;
    BuildResult result = BuildPackage(options);
    ASSERT_EQ(result.outcome, BuildOutcome::Built) << Joined(result.problems);
    Stream stream = CreateMemoryStream(*ByteBuffer::CopyOf(writer::AsSpan(result.package)));
    LoadedPackage loaded = LoadPackageContent(stream);
    ASSERT_EQ(loaded.outcome, LoadOutcome::Loaded);
    // `content_bytes` must report the length of the content that loading recovers.
    ASSERT_EQ(loaded.content.size(), result.content_bytes);
    writer::CompressionOptions compression;
    compression.level = 6;
    EXPECT_EQ(result.package, method == kMethodStored ? writer::StoredPackage(loaded.content.span())
                                                      : writer::CompressedPackage(loaded.content.span(), compression));
    EXPECT_TRUE(VerifyPackage(options.old_roots[0], options.new_root, writer::AsSpan(result.package)).matches);
  }
}

TEST(VerifyTest, NamesEveryDifference) {
  TempDir dir;
  WriteTree(dir / "old", {{"a.txt", "a"}, {"b.txt", "b"}});
  WriteTree(dir / "new", {{"a.txt", "a2"}, {"b.txt", "b2"}, {"c.txt", "c"}});
  // A package that updates only a.txt, and wrongly.
  writer::ContentBuilder content;
  content.AddWholeFile("a.txt", writer::AsSpan(std::string_view("wrong")));
  writer::Bytes package = writer::StoredPackage(writer::AsSpan(content.bytes()));
  // Three differences: a.txt rebuilt wrongly, b.txt never touched and so still old, and c.txt
  // never created.
  VerifyResult result = VerifyPackage(dir / "old", dir / "new", writer::AsSpan(package));
  EXPECT_FALSE(result.matches);
  std::string all = Joined(result.differences);
  EXPECT_NE(all.find("differs: a.txt"), std::string::npos) << all;
  EXPECT_NE(all.find("differs: b.txt"), std::string::npos) << all;
  EXPECT_NE(all.find("missing: c.txt"), std::string::npos) << all;
}

// Random trees, random edits: every package must rebuild the new tree.
TEST(BuildPropertyTest, RandomEditsAlwaysVerify) {
  // Twelve fixed seeds, so any failure can be reproduced. Each seed writes 1 to 5 old files, some
  // under sub/, of up to 5999 bytes each.
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 random(seed);
    FileMap old_files;
    int files = 1 + static_cast<int>(random() % 5);
    for (int i = 0; i < files; ++i) {
      std::string name = (random() % 3 == 0 ? "sub/" : "") + std::string("f") + std::to_string(i) + ".bin";
      old_files[name] = ProgramLike(seed * 100 + i, random() % 6000);
    }
    FileMap new_files;
    for (const auto& [name, content] : old_files) {
      std::string edited = content;
      switch (random() % 6) {
        case 0:  // removed
          continue;
        case 1:  // bytes changed in place
          for (int k = 0; k < 5 && !edited.empty(); ++k) edited[random() % edited.size()] ^= 0x5A;
          break;
        case 2:  // recompiled
          edited = Recompiled(edited, random() % 512, random() % 300, seed);
          break;
        case 3:  // renamed
          new_files["renamed-" + std::to_string(random() % 100) + ".bin"] = edited;
          continue;
        case 4:  // cut
          // Drops the third quarter. For example, 4000 bytes keeps bytes 0 to 1999 and 3000 to
          // 3999, 3000 bytes in all.
          edited = edited.substr(0, edited.size() / 2) + edited.substr(edited.size() * 3 / 4);
          break;
        default:  // unchanged
          break;
      }
      new_files[name] = edited;
    }
    if (random() % 2) new_files["added.bin"] = ProgramLike(seed, random() % 3000);
    std::optional<std::string> tag;
    // A version tag is set only when `random() % 3` is 0.
    if (random() % 3 == 0) tag = "v" + std::to_string(seed);
    TempDir dir;
    Built built = BuildAndVerify(dir, old_files, new_files, tag);
    ASSERT_EQ(built.result.outcome, BuildOutcome::Built) << "seed " << seed << "\n" << Joined(built.result.problems);
    EXPECT_TRUE(built.verified.matches) << "seed " << seed << "\n" << Joined(built.verified.differences);
  }
}

}  // namespace
}  // namespace ztrx::packer

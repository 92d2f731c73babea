// One package for several old trees: which alternatives each file carries,
// which old trees each one serves, and that every old tree ends as the new one.

#include <gtest/gtest.h>

#include <random>

#include "tests/packer/packer_test_support.h"
#include "tools/packer/packer.h"
#include "tools/packer/verify.h"

namespace ztrx::packer {
namespace {

using namespace testing;  // the packer's test trees

// Builds from the trees old0, old1, ... and verifies from each.
Built BuildFromEach(const TempDir& dir, const std::vector<FileMap>& olds, const FileMap& new_files) {
  BuildOptions options;
  for (std::size_t i = 0; i < olds.size(); ++i) {
    options.old_roots.push_back(dir / ("old" + std::to_string(i)));
    WriteTree(options.old_roots.back(), olds[i]);
  }
  options.new_root = dir / "new";
  WriteTree(options.new_root, new_files);
  Built built;
  built.result = BuildPackage(options);
  if (built.result.outcome == BuildOutcome::Built) {
    built.verified = VerifyPackageFromEach(options.old_roots, options.new_root, writer::AsSpan(built.result.package));
  }
  return built;
}

// Each entry as "name:" and its alternatives in package order (the largest
// delta first), each a kind letter (W whole, S delta from the same name, O
// from another) followed by the old trees it serves.
std::string Described(const BuildResult& result) {
  std::string text;
  for (const PlannedEntry& entry : result.entries) {
    text += (text.empty() ? "" : " ") + entry.name + ":";
    for (const PlannedAlternative& alternative : entry.alternatives) {
      text += alternative.kind == EntryKind::WholeFile ? 'W' : HasOldName(alternative.kind) ? 'O' : 'S';
      for (std::size_t tree : alternative.old_trees) text += std::to_string(tree);
    }
  }
  return text;
}

TEST(SeveralOldTreesTest, EachDistinctOldVersionGetsOneAlternative) {
  const std::string v1 = ProgramLike(1, 40000);
  const std::string v2 = Recompiled(v1, 0x20, 600, 2);
  const std::string v3 = Recompiled(v2, 0x10, 900, 3);
  std::string v2_same_size = v2;
  v2_same_size[1000] ^= 0x40;
  v2_same_size[30000] ^= 0x08;
  const std::string v4 = Recompiled(v3, 0x30, 700, 4);
  const std::string unrelated = ProgramLike(99, 40000);
  const std::string library1 = ProgramLike(7, 30000);
  const std::string library2 = Recompiled(library1, 0x08, 300, 8);
  const std::string library3 = Recompiled(library2, 0x08, 300, 9);
  struct Case {
    const char* what;
    std::vector<FileMap> olds;
    FileMap new_files;
    std::string expected;
  };
  const Case cases[] = {
      {"one old tree: one alternative, as ever", {{{"app.exe", v1}}}, {{"app.exe", v4}}, "app.exe:S0"},
      {"the same old version twice: one alternative for both", {{{"app.exe", v2}}, {{"app.exe", v2}}},
       {{"app.exe", v4}}, "app.exe:S01"},
      {"three old versions", {{{"app.exe", v1}}, {{"app.exe", v2}}, {{"app.exe", v3}}}, {{"app.exe", v4}},
       "app.exe:S0S1S2"},
      {"two of three alike", {{{"app.exe", v2}}, {{"app.exe", v3}}, {{"app.exe", v2}}}, {{"app.exe", v4}},
       "app.exe:S02S1"},
      {"two old versions of the same size", {{{"app.exe", v2}}, {{"app.exe", v2_same_size}}}, {{"app.exe", v4}},
       "app.exe:S1S0"},
      {"already new in one tree: that tree takes none", {{{"app.exe", v3}}, {{"app.exe", v4}}}, {{"app.exe", v4}},
       "app.exe:S0"},
      {"new everywhere: no entry", {{{"app.exe", v4}}, {{"app.exe", v4}}}, {{"app.exe", v4}}, ""},
      {"missing in one tree: the whole file serves all", {{{"app.exe", v3}}, {{"other.txt", "x"}}},
       {{"app.exe", v4}}, "app.exe:W01"},
      {"unrelated in one tree: the whole file serves all", {{{"app.exe", v3}}, {{"app.exe", unrelated}}},
       {{"app.exe", v4}}, "app.exe:W01"},
      {"renamed in one tree", {{{"app-3.exe", v3}}, {{"app.exe", v2}}}, {{"app.exe", v4}}, "app.exe:S1O0"},
      {"files of their own", {{{"a.dll", library1}, {"b.dll", v3}}, {{"a.dll", library2}, {"b.dll", v3}}},
       {{"a.dll", library3}, {"b.dll", v4}}, "a.dll:S0S1 b.dll:S01"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Built built = BuildFromEach(dir, c.olds, c.new_files);
    ASSERT_EQ(built.result.outcome, BuildOutcome::Built) << c.what << "\n" << Joined(built.result.problems);
    EXPECT_EQ(Described(built.result), c.expected) << c.what;
    EXPECT_TRUE(built.verified.matches) << c.what << "\n" << Joined(built.verified.differences);
  }
}

// Packages for stubs that predate Checked entries cannot choose among
// alternatives: they take one old tree only.
TEST(SeveralOldTreesTest, PackagesForOldStubsTakeOneOldTree) {
  TempDir dir;
  BuildOptions options;
  for (const char* old : {"old0", "old1"}) {
    options.old_roots.push_back(dir / old);
    WriteTree(dir / old, {{"app.exe", ProgramLike(1, 1000)}});
  }
  options.new_root = dir / "new";
  WriteTree(options.new_root, {{"app.exe", ProgramLike(2, 1000)}});
  options.checked = false;
  BuildResult refused = BuildPackage(options);
  EXPECT_EQ(refused.outcome, BuildOutcome::Refused);
  EXPECT_NE(Joined(refused.problems).find("checked entries"), std::string::npos) << Joined(refused.problems);
  options.old_roots.pop_back();
  EXPECT_EQ(BuildPackage(options).outcome, BuildOutcome::Built);
}

// Alternatives share the new code they insert: the package for three old
// versions costs well under the three packages from each alone.
TEST(SeveralOldTreesTest, AlternativesCostLessThanTheirPackagesApart) {
  const std::string v1 = ProgramLike(5, 200000);
  const std::string v2 = Recompiled(v1, 0x20, 3000, 6);
  const std::string v3 = Recompiled(v2, 0x10, 3000, 7);
  const std::string v4 = Recompiled(v3, 0x30, 30000, 8);
  TempDir dir;
  std::uint64_t apart = 0;
  for (const std::string* old : {&v1, &v2, &v3}) {
    TempDir single;
    Built built = BuildFromEach(single, {{{"app.exe", *old}}}, {{"app.exe", v4}});
    ASSERT_EQ(built.result.outcome, BuildOutcome::Built);
    apart += built.result.package.size();
  }
  Built together = BuildFromEach(dir, {{{"app.exe", v1}}, {{"app.exe", v2}}, {{"app.exe", v3}}}, {{"app.exe", v4}});
  ASSERT_EQ(together.result.outcome, BuildOutcome::Built);
  EXPECT_EQ(Described(together.result), "app.exe:S0S1S2");
  EXPECT_LT(together.result.package.size() * 10, apart * 9) << together.result.package.size() << " against " << apart;
}

// Random trees, several old versions of each: the package brings a folder
// holding any one of them to the new tree, without a question.
TEST(SeveralOldTreesPropertyTest, EveryOldTreeBecomesTheNewOne) {
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    std::mt19937 random(seed);
    const int versions = 2 + static_cast<int>(random() % 3);
    const int files = 1 + static_cast<int>(random() % 4);
    // Each file's history: version k is version k - 1 edited, sometimes not at all.
    std::vector<FileMap> trees(static_cast<std::size_t>(versions) + 1);
    for (int f = 0; f < files; ++f) {
      std::string name = (random() % 3 == 0 ? "sub/" : "") + std::string("f") + std::to_string(f) + ".bin";
      std::string content = ProgramLike(seed * 100 + static_cast<std::uint32_t>(f), 500 + random() % 8000);
      bool present = random() % 4 != 0;
      for (int k = 0; k <= versions; ++k) {
        switch (random() % 5) {
          case 0:
            break;  // unchanged
          case 1:  // bytes changed in place (same size)
            for (int n = 0; n < 4; ++n) content[random() % content.size()] ^= 0x21;
            break;
          case 2:  // appears, or stays
            present = true;
            break;
          default:
            content = Recompiled(content, random() % 256, random() % 400, seed + static_cast<std::uint32_t>(k));
        }
        if (present || k == versions) trees[static_cast<std::size_t>(k)][name] = content;
      }
    }
    FileMap new_files = trees.back();
    trees.pop_back();
    TempDir dir;
    Built built = BuildFromEach(dir, trees, new_files);
    ASSERT_EQ(built.result.outcome, BuildOutcome::Built) << "seed " << seed << "\n" << Joined(built.result.problems);
    EXPECT_TRUE(built.verified.matches) << "seed " << seed << " " << Described(built.result) << "\n"
                                        << Joined(built.verified.differences);
  }
}

}  // namespace
}  // namespace ztrx::packer

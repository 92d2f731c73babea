// MakeBackupName over small folders: numbering, gaps, the last number, tags,
// letter case, odd names and folders below the target directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "install/backup_copies.h"
#include "platform/memory_file_system.h"

namespace ztrx {
namespace {

// The target ends in a backslash, so appending a relative name gives a full path, and expected
// names are built the same way.
constexpr std::string_view kTarget = "C:\\app\\";

struct BackupCase {
  const char* what;
  std::vector<std::string> present;  // relative names of files already there
  std::string name;
  std::string tag;
  // An empty expected value means MakeBackupName must return an empty string, compared without
  // kTarget in front.
  std::string expected;  // relative to kTarget; empty: no name
};

// Lets gtest name a failing case by its description instead of dumping the struct's bytes.
void PrintTo(const BackupCase& c, std::ostream* out) { *out << c.what; }

class BackupNames : public ::testing::TestWithParam<BackupCase> {};

TEST_P(BackupNames, NextNumber) {
  const BackupCase& c = GetParam();
  MemoryFileSystem files;
  ASSERT_TRUE(files.CreateDirectoryWithParents(kTarget));
  for (const std::string& present : c.present) {
    std::string path = std::string(kTarget) + present;
    // The parent folder is created first; rfind always finds a backslash because kTarget ends in
    // one, so "main.exe" gives "C:\app" and "main.exe.003.old\x" gives the folder
    // "C:\app\main.exe.003.old", which then counts as a taken number.
    ASSERT_TRUE(files.CreateDirectoryWithParents(path.substr(0, path.rfind('\\'))));
    // Files are written empty: only their names take part in the numbering.
    ASSERT_TRUE(files.CreateAndWrite(path, {})) << present;
  }
  std::string backup = MakeBackupName(files, kTarget, c.name, c.tag);
  // The returned path includes kTarget, so the expected relative name gets the same prefix unless
  // it is empty.
  EXPECT_EQ(backup, c.expected.empty() ? "" : std::string(kTarget) + c.expected) << c.what;
}

// The cases show the number following the highest one found rather than the first free one (000
// and 005 give 006). Tagged backups are named "name.tag-NNN.old" and counted apart from untagged
// ones. The middle field is read leniently: "ab7" as 0, "1x2" as 1, "+05" as 5, and "-07" as -7,
// which still gives 000.
INSTANTIATE_TEST_SUITE_P(
    Table, BackupNames,
    ::testing::Values(
        BackupCase{"first backup", {"main.exe"}, "main.exe", "", "main.exe.000.old"},
        BackupCase{"gap not filled", {"main.exe.000.old", "main.exe.005.old"}, "main.exe", "", "main.exe.006.old"},
        BackupCase{"999 taken: no name", {"main.exe.999.old"}, "main.exe", "", ""},
        BackupCase{"998 taken: 999", {"main.exe.998.old"}, "main.exe", "", "main.exe.999.old"},
        BackupCase{"other tag does not count", {"main.exe.007.old"}, "main.exe", "3.1", "main.exe.3.1-000.old"},
        BackupCase{"same tag counts", {"main.exe.2.4-000.old", "main.exe.009.old"}, "main.exe", "2.4",
                   "main.exe.2.4-001.old"},
        BackupCase{"untagged ignores tagged", {"main.exe.2.4-004.old"}, "main.exe", "", "main.exe.000.old"},
        BackupCase{"upper-case backup counts", {"MAIN.EXE.004.OLD"}, "main.exe", "", "main.exe.005.old"},
        BackupCase{"ab7 counts as 0", {"main.exe.ab7.old"}, "main.exe", "", "main.exe.001.old"},
        BackupCase{"1x2 counts as 1", {"main.exe.1x2.old"}, "main.exe", "", "main.exe.002.old"},
        BackupCase{"-07 counts as -7", {"main.exe.-07.old"}, "main.exe", "", "main.exe.000.old"},
        BackupCase{"+05 counts as 5", {"main.exe.+05.old"}, "main.exe", "", "main.exe.006.old"},
        BackupCase{"four digits do not match", {"main.exe.1234.old"}, "main.exe", "", "main.exe.000.old"},
        BackupCase{"another file's backups do not count", {"other.exe.004.old"}, "main.exe", "", "main.exe.000.old"},
        BackupCase{"a folder of a backup's name counts", {"main.exe.003.old\\x"}, "main.exe", "",
                   "main.exe.004.old"},
        BackupCase{"folder: numbered in its own folder", {"sub\\tool.dll.000.old", "tool.dll.004.old"},
                   "sub\\tool.dll", "", "sub\\tool.dll.001.old"},
        BackupCase{"folder: top-level backups do not count", {"tool.dll.004.old"}, "sub\\tool.dll", "",
                   "sub\\tool.dll.000.old"},
        BackupCase{"wildcards in a name match only themselves", {"a1.txt.004.old"}, "a?.txt", "",
                   "a?.txt.000.old"},
        BackupCase{"tag with a backslash: no name", {}, "main.exe", "1\\2", ""},
        BackupCase{"tag with a slash: no name", {}, "main.exe", "1/2", ""},
        BackupCase{"tag with a colon: no name", {}, "main.exe", "c:x", ""},
        BackupCase{"tag with two dots: no name", {}, "main.exe", "1..2", ""},
        BackupCase{"tag ending in CR LF: no name", {}, "main.exe", "2.4\r\n", ""}));

// Untagged numbers 000 through 999 are all taken, so an untagged backup gets no name, while the
// tag "2" starts its own count at 000.
TEST(BackupNames, AllThousandNumbersTakenGiveNoName) {
  MemoryFileSystem files;
  ASSERT_TRUE(files.CreateDirectoryWithParents(kTarget));
  for (int n = 0; n <= 999; ++n) {
    char bare[32];
    // %03d pads to three digits, so 7 becomes "main.exe.007.old", matching the form the table
    // uses.
    std::snprintf(bare, sizeof bare, "main.exe.%03d.old", n);
    ASSERT_TRUE(files.CreateAndWrite(std::string(kTarget) + bare, {}));
  }
  EXPECT_EQ(MakeBackupName(files, kTarget, "main.exe", ""), "");
  EXPECT_EQ(MakeBackupName(files, kTarget, "main.exe", "2"), std::string(kTarget) + "main.exe.2-000.old");
}

}  // namespace
}  // namespace ztrx

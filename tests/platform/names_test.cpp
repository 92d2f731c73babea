/*
 * Tests the name helpers. MatchesMask compares a whole name with a mask, where ? takes exactly one
 * character and * any run, and letter case is ignored. SortListing puts folders first, then a base
 * name before its numbered backups in rising order, and keeps entries equal in every key as
 * listed. DirectoryPart and NamePart split a path at its last separator.
 */
#include <gtest/gtest.h>

#include "platform/names.h"

namespace ztrx {
namespace {

TEST(MaskTest, MatchesWholeNameIgnoringCase) {
  struct Case {
    const char* name;
    const char* mask;
    bool matches;
  };
  const Case cases[] = {
      {"main.exe", "main.exe", true},
      {"MAIN.EXE", "main.exe", true},
      {"main.exe.000.old", "main.exe.???.old", true},
      {"MAIN.EXE.004.OLD", "main.exe.???.old", true},
      {"main.exe.0000.old", "main.exe.???.old", false},
      {"main.exe.2.4-000.old", "main.exe.*.old", true},
      {"main.exe.old", "main.exe.*.old", false},
      {"main.exe..old", "main.exe.*.old", true},
      {"main.exe", "main.exe.*.old", false},
      {"xmain.exe", "main.exe", false},
      {"main.ex", "main.exe", false},
      {"", "*", true},
      {"abc", "a*b*c", true},
      {"abxbc", "a*bc", true},
      {"\xC0\xC1\xC2", "\xE0\xE1\xE2", true},  // Cyrillic upper against lower case
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.matches, MatchesMask(c.name, c.mask)) << c.name << " ~ " << c.mask;
  }
}

TEST(ListingOrderTest, FoldersFirstThenBaseBeforeBackupsInRisingOrder) {
  std::vector<DirectoryEntry> entries = {
      {"main.dat.010.old", false, 5, 0}, {"MAIN.DAT.002.old", false, 5, 0}, {"main.dat", false, 7, 0},
      {"main.dat.001.old", false, 5, 0}, {"zdir", true, 0, 0},
  };
  SortListing(entries);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // Backups order by their number whatever their case, so MAIN.DAT.002.old falls between 001 and
  // 010.
  EXPECT_EQ((std::vector<std::string>{"zdir", "main.dat", "main.dat.001.old", "MAIN.DAT.002.old", "main.dat.010.old"}),
            names);
}

TEST(ListingOrderTest, EntriesEqualInEveryKeyKeepTheirListedOrder) {
  // Case twins of one size and time (a file system that tells case apart) stay as listed.
  std::vector<DirectoryEntry> entries = {
      {"b.dat", false, 1, 0}, {"A.dat", false, 5, 0}, {"a.DAT", false, 5, 0}, {"a.dat", false, 5, 0},
      {"A.DAT", false, 5, 0}, {"a.dat", false, 4, 0},
  };
  SortListing(entries);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name + "/" + std::to_string(e.size));
  // Size ranks before listed order: a.dat of size 4 leads, and the four size-5 case twins keep
  // their input order.
  EXPECT_EQ((std::vector<std::string>{"a.dat/4", "A.dat/5", "a.DAT/5", "a.dat/5", "A.DAT/5", "b.dat/1"}), names);
}

TEST(PathPartsTest, DirectoryPartEndsAtLastSeparator) {
  EXPECT_EQ("C:\\Apps\\Tool\\", DirectoryPart("C:\\Apps\\Tool\\setup.exe"));
  EXPECT_EQ("setup.exe", NamePart("C:\\Apps\\Tool\\setup.exe"));
  // A drive colon also ends the directory part.
  EXPECT_EQ("C:", DirectoryPart("C:setup.exe"));
  // With no separator the directory part is empty.
  EXPECT_EQ("", DirectoryPart("setup.exe"));
  // A forward slash counts as a separator too.
  EXPECT_EQ("a/", DirectoryPart("a/b"));
}

}  // namespace
}  // namespace ztrx

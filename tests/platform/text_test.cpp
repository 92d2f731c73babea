// A text keeps the code of each of its parts, so that each part can be
// converted from the code page it is in, while its bytes stay the plain
// concatenation.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace ztrx {
namespace {

using Parts = std::vector<std::pair<TextCode, std::string>>;

Parts PartsOf(const Text& text) {
  Parts parts;
  for (int i = 0; i < text.part_count(); ++i) parts.emplace_back(text.code(i), std::string(text.part(i)));
  return parts;
}

TEST(Text, KeepsEachPartWithItsCodeAndJoinsTheBytes) {
  Text text("\xCD\xE5 ");  // "Не "
  text.OwnPath("C:\\\xCE\xB1\\").Name("sub\\a.txt").Russian("\r\n?");
  EXPECT_EQ(text.bytes(), "\xCD\xE5 C:\\\xCE\xB1\\sub\\a.txt\r\n?");
  EXPECT_EQ(PartsOf(text), (Parts{{TextCode::Russian, "\xCD\xE5 "},
                                  {TextCode::OwnPath, "C:\\\xCE\xB1\\"},
                                  {TextCode::Name, "sub\\a.txt"},
                                  {TextCode::Russian, "\r\n?"}}));
}

TEST(Text, NeighboursOfOneCodeJoinAndEmptyPartsAreDropped) {
  Text text;
  text.Name("a").Name("").Name("b").Russian("").Russian("c");
  EXPECT_EQ(PartsOf(text), (Parts{{TextCode::Name, "ab"}, {TextCode::Russian, "c"}}));
  EXPECT_EQ(Text().part_count(), 0);
  EXPECT_EQ(Text("").part_count(), 0);
}

TEST(Text, PartsPastTheLimitJoinTheLastOne) {
  Text text;
  for (int i = 0; i < Text::kMaxParts + 2; ++i) text.Add(i % 2 == 0 ? TextCode::Russian : TextCode::Name, "x");
  ASSERT_EQ(text.part_count(), Text::kMaxParts);
  EXPECT_EQ(text.bytes(), std::string(Text::kMaxParts + 2, 'x'));
  EXPECT_EQ(text.part(Text::kMaxParts - 1), "xxx");
}

}  // namespace
}  // namespace ztrx

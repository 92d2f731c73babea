/*
 * Checks conversion between UTF-8 and code page 1251: Russian text round-trips, input the page
 * cannot hold or that is not valid UTF-8 is refused, and Latin and Cyrillic capitals are lowered.
 */
#include <gtest/gtest.h>

#include "platform/cp1251.h"

namespace ztrx {
namespace {

TEST(Cp1251Test, RoundTripsRussianText) {
  const std::string utf8 = "Выполнить обновление ёЁ №";
  auto bytes = Utf8ToCp1251(utf8);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ("\xC2\xFB\xEF\xEE\xEB\xED\xE8\xF2\xFC \xEE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xE5 \xB8\xA8 \xB9", *bytes);
  // Converting back must give the exact UTF-8 input, so ё, Ё and № map both ways.
  EXPECT_EQ(utf8, Cp1251ToUtf8(*bytes));
}

TEST(Cp1251Test, RefusesWhatCodePage1251CannotHold) {
  EXPECT_FALSE(Utf8ToCp1251("日本").has_value());
  EXPECT_FALSE(Utf8ToCp1251("\xFF").has_value());      // not UTF-8
  EXPECT_FALSE(Utf8ToCp1251("\xD0").has_value());      // cut short
  // This direction never refuses: a byte with no assigned character becomes this fixed three-byte
  // UTF-8 sequence.
  EXPECT_EQ("\xEF\xBF\xBD", Cp1251ToUtf8("\x98"));     // the unassigned byte
}

TEST(Cp1251Test, LowersLatinAndCyrillicLetters) {
  EXPECT_EQ("main.exe \xE0\xFF\xB8", LowerCp1251("MAIN.exe \xC0\xDF\xA8"));
}

}  // namespace
}  // namespace ztrx

/*
 * Name helpers for the install engine: splitting a relative name at its last backslash, matching
 * listed names against backup shapes, checking version tags, and reading and writing backup
 * numbers.
 */
#include "install/file_names.h"

#include "platform/names.h"

namespace ztrx {

RelativeName SplitRelativeName(std::string_view name) {
  std::size_t last = name.rfind('\\');
  if (last == std::string_view::npos) return {{}, name};
  return {name.substr(0, last + 1), name.substr(last + 1)};
}

bool MatchesOldName(std::string_view listed, std::string_view prefix, int middle_length) {
  constexpr std::string_view kSuffix = ".old";
  // A name shorter than the prefix plus ".old" cannot match, and this test also keeps the
  // subtraction below from wrapping around.
  if (listed.size() < prefix.size() + kSuffix.size()) return false;
  const std::size_t middle = listed.size() - prefix.size() - kSuffix.size();
  if (middle_length >= 0 && middle != static_cast<std::size_t>(middle_length)) return false;
  return CompareNamesIgnoringCase(listed.substr(0, prefix.size()), prefix) == 0 &&
         CompareNamesIgnoringCase(listed.substr(listed.size() - kSuffix.size()), kSuffix) == 0;
}

bool IsSafeVersionTag(std::string_view tag) {
  if (tag.find("..") != std::string_view::npos) return false;
  for (char c : tag) {
    if (c == '\\' || c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

int ParseBackupNumber(std::string_view digits) {
  std::size_t i = 0;
  bool negative = false;
  if (i < digits.size() && (digits[i] == '-' || digits[i] == '+')) negative = digits[i++] == '-';
  int value = 0;
  // Reading stops once the value reaches 100000, so a long run of digits cannot overflow the int.
  for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9' && value < 100000; ++i) {
    value = value * 10 + (digits[i] - '0');
  }
  return negative ? -value : value;
}

std::string ThreeDigits(int number) {
  std::string text(3, '0');
  // Fills the digits from the last one backward, so 42 gives "042" and 7 gives "007".
  for (int i = 2; i >= 0; --i, number /= 10) text[static_cast<std::size_t>(i)] = static_cast<char>('0' + number % 10);
  return text;
}

}  // namespace ztrx

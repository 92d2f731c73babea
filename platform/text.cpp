/*
 * Appends bytes to a Text and finds each part again by its recorded end.
 */
#include "platform/text.h"

namespace ztrx {

Text& Text::Add(TextCode code, std::string_view bytes) {
  if (bytes.empty()) return *this;
  bytes_.append(bytes);
  // A new part opens only on a change of code while a slot is free; otherwise the last part grows
  // and its end moves.
  if (count_ == 0 || (codes_[count_ - 1] != code && count_ < kMaxParts)) codes_[count_++] = code;
  ends_[count_ - 1] = static_cast<std::uint32_t>(bytes_.size());
  return *this;
}

std::string_view Text::part(int part) const {
  std::uint32_t begin = part == 0 ? 0 : ends_[part - 1];
  return std::string_view(bytes_).substr(begin, ends_[part] - begin);
}

}  // namespace ztrx

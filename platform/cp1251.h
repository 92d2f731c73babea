#pragma once
// Code page 1251, the encoding of every name and text the installer handles.

#include <optional>
#include <string>
#include <string_view>

namespace ztrx {

// UTF-8 form of code page 1251 bytes; the one unassigned byte (0x98) becomes U+FFFD.
std::string Cp1251ToUtf8(std::string_view text);

// Code page 1251 form of UTF-8 text, or nullopt when the text is not valid UTF-8
// or holds a character code page 1251 cannot represent.
std::optional<std::string> Utf8ToCp1251(std::string_view text);

// Lower case as Windows lowers code page 1251 text (Latin and Cyrillic letters).
char LowerCp1251(char byte);
std::string LowerCp1251(std::string_view text);

}  // namespace ztrx

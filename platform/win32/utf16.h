#pragma once
// UTF-8 <-> UTF-16 for the wide Windows API: the release tool carries its
// paths as UTF-8 and hands them to Windows as UTF-16.

#include <optional>
#include <string>
#include <string_view>

namespace ztrx::win32 {

// nullopt when `utf8` is not valid UTF-8.
std::optional<std::wstring> Utf8ToUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::wstring_view utf16);

}  // namespace ztrx::win32

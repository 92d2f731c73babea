#pragma once
// Conversions for the wide (UTF-16) Windows API: each text from the code page
// it is in, by the system's own tables, so that a conversion from the ANSI
// code page is exactly the one Windows' ANSI functions make.

#include <optional>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace ztrx::win32 {

// Code page 1251: the program's fixed Russian texts, and the names of the release tool.
inline constexpr unsigned kCodePage1251 = 1251;

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::wstring_view utf16);

// `bytes` of code page `code_page` (CP_ACP for the ANSI code page) as UTF-16,
// as the system converts them (MultiByteToWideChar without flags).
std::wstring WideOf(std::string_view bytes, unsigned code_page);
// The same, appended to `wide`.
void AppendWide(std::wstring& wide, std::string_view bytes, unsigned code_page);
// `wide` in code page `code_page`; nullopt when that code page cannot write
// it exactly (the bytes would not convert back to the same characters).
std::optional<std::string> BytesOf(std::wstring_view wide, unsigned code_page);

// The UTF-16 form of a text, each part converted on its own: Russian parts
// from code page 1251, names from `names_code_page`, the installer's own path
// from UTF-8 (as Win32FileSystem carries it).
std::wstring WideTextOf(const Text& text, unsigned names_code_page);

}  // namespace ztrx::win32

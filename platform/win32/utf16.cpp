/*
 * Converts between UTF-16 and code-page bytes with the system's WideCharToMultiByte and
 * MultiByteToWideChar, each called twice: once to size the result and once to fill it. BytesOf
 * checks a narrowing by widening it back, and WideTextOf picks each Text part's code page by its
 * TextCode.
 */
#include "platform/win32/utf16.h"

#include <windows.h>

namespace ztrx::win32 {
namespace {

std::string Narrow(std::wstring_view wide, unsigned code_page) {
  if (wide.empty()) return {};
  int length =
      WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  // A failed conversion gives an empty string, the same as empty input.
  if (length <= 0) return {};
  std::string bytes(static_cast<std::size_t>(length), '\0');
  // The input size is passed explicitly, so `length` counts no terminating zero and the string
  // holds exactly the converted bytes.
  WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), length, nullptr, nullptr);
  return bytes;
}

}  // namespace

std::string Utf16ToUtf8(std::wstring_view utf16) { return Narrow(utf16, CP_UTF8); }

void AppendWide(std::wstring& wide, std::string_view bytes, unsigned code_page) {
  if (bytes.empty()) return;
  int length = MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  // On failure nothing is appended and `wide` keeps its old contents.
  if (length <= 0) return;
  std::size_t at = wide.size();
  wide.resize(at + static_cast<std::size_t>(length));
  MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data() + at, length);
}

std::wstring WideOf(std::string_view bytes, unsigned code_page) {
  std::wstring wide;
  AppendWide(wide, bytes, code_page);
  return wide;
}

std::optional<std::string> BytesOf(std::wstring_view wide, unsigned code_page) {
  std::string bytes = Narrow(wide, code_page);
  // Best-fit and default characters do not convert back; neither does a failed conversion.
  if (WideOf(bytes, code_page) != wide) return std::nullopt;
  return bytes;
}

std::wstring WideTextOf(const Text& text, unsigned names_code_page) {
  std::wstring wide;
  for (int i = 0; i < text.part_count(); ++i) {
    unsigned code_page = text.code(i) == TextCode::Russian ? kCodePage1251
                         : text.code(i) == TextCode::Name  ? names_code_page
                                                           : CP_UTF8;
    AppendWide(wide, text.part(i), code_page);
  }
  return wide;
}

}  // namespace ztrx::win32

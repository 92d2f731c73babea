#include "platform/win32/utf16.h"

#include <windows.h>

namespace ztrx::win32 {
namespace {

std::optional<std::wstring> Widen(std::string_view bytes, unsigned code_page, DWORD flags) {
  if (bytes.empty()) return std::wstring();
  int length = MultiByteToWideChar(code_page, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(code_page, flags, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
  return wide;
}

std::string Narrow(std::wstring_view wide, unsigned code_page) {
  if (wide.empty()) return {};
  int length =
      WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), length, nullptr, nullptr);
  return bytes;
}

}  // namespace

std::optional<std::wstring> Utf8ToUtf16(std::string_view utf8) { return Widen(utf8, CP_UTF8, MB_ERR_INVALID_CHARS); }

std::string Utf16ToUtf8(std::wstring_view utf16) { return Narrow(utf16, CP_UTF8); }

std::wstring WideOf(std::string_view bytes, unsigned code_page) {
  return Widen(bytes, code_page, 0).value_or(std::wstring());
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
    wide += WideOf(text.part(i), code_page);
  }
  return wide;
}

}  // namespace ztrx::win32

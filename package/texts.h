#pragma once
// Every user-visible text of the installer, byte for byte in code page 1251,
// in one place. The comment beside each gives the Russian text and a gloss.
// Texts are concatenated with values exactly as the spec shows, nothing added.

#include <string_view>

namespace ztrx::texts {

// Part 2.2, ResolvePackageSource.
// "Файл не найден: " (file not found: ) + path
inline constexpr std::string_view kFileNotFound = "\xD4\xE0\xE9\xEB \xED\xE5 \xED\xE0\xE9\xE4\xE5\xED: ";
// "Каталог не найден: " (directory not found: ) + directory
inline constexpr std::string_view kDirectoryNotFound =
    "\xCA\xE0\xF2\xE0\xEB\xEE\xE3 \xED\xE5 \xED\xE0\xE9\xE4\xE5\xED: ";

// Part 2.1, package format.
// "Неизвестный метод сжатия!" (Unknown compression method!)
inline constexpr std::string_view kUnknownMethod =
    "\xCD\xE5\xE8\xE7\xE2\xE5\xF1\xF2\xED\xFB\xE9 \xEC\xE5\xF2\xEE\xE4 \xF1\xE6\xE0\xF2\xE8\xFF!";
// "Неверный файл обновления." (Invalid update file.)
inline constexpr std::string_view kInvalidUpdateFile =
    "\xCD\xE5\xE2\xE5\xF0\xED\xFB\xE9 \xF4\xE0\xE9\xEB \xEE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xFF.";
// "Неверный путь." (Invalid path.)
inline constexpr std::string_view kInvalidPath = "\xCD\xE5\xE2\xE5\xF0\xED\xFB\xE9 \xEF\xF3\xF2\xFC.";

}  // namespace ztrx::texts

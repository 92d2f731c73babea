#pragma once
// The texts of the update package subsystem, byte for byte in
// code page 1251, with the Russian text and a gloss beside each. They are
// concatenated with values as shown, nothing added. The install
// run's own texts (install/messages.h) share the namespace and include this header
// rather than repeating these.

#include <string_view>

namespace ztrx::messages {

// Package source (ResolvePackageSource).
// "Файл не найден: " (file not found: ) + path
inline constexpr std::string_view kMessageFileNotFound = "\xD4\xE0\xE9\xEB \xED\xE5 \xED\xE0\xE9\xE4\xE5\xED: ";
// "Каталог не найден: " (directory not found: ) + directory
inline constexpr std::string_view kMessageDirectoryNotFound =
    "\xCA\xE0\xF2\xE0\xEB\xEE\xE3 \xED\xE5 \xED\xE0\xE9\xE4\xE5\xED: ";

// Package format.
// "Неизвестный метод сжатия!" (Unknown compression method!)
inline constexpr std::string_view kMessageUnknownMethod =
    "\xCD\xE5\xE8\xE7\xE2\xE5\xF1\xF2\xED\xFB\xE9 \xEC\xE5\xF2\xEE\xE4 \xF1\xE6\xE0\xF2\xE8\xFF!";
// "Неверный файл обновления." (Invalid update file.)
inline constexpr std::string_view kMessageInvalidUpdateFile =
    "\xCD\xE5\xE2\xE5\xF0\xED\xFB\xE9 \xF4\xE0\xE9\xEB \xEE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xFF.";
// "Неверный путь." (Invalid path.)
inline constexpr std::string_view kMessageInvalidPath = "\xCD\xE5\xE2\xE5\xF0\xED\xFB\xE9 \xEF\xF3\xF2\xFC.";

// Memory.
// "Недостаточно памяти." (Not enough memory.) A zero byte ends it, so that the
// installer can show it without building a string when memory is gone.
inline constexpr char kMessageOutOfMemoryText[] =
    "\xCD\xE5\xE4\xEE\xF1\xF2\xE0\xF2\xEE\xF7\xED\xEE \xEF\xE0\xEC\xFF\xF2\xE8.";
inline constexpr std::string_view kMessageOutOfMemory = kMessageOutOfMemoryText;

}  // namespace ztrx::messages

#pragma once
// JSON output helpers shared by the ztrx commands.

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/cp1251.h"

namespace ztrx::cli {

// `utf8` as a JSON string literal, quotes included: quote, backslash and
// control characters escaped, everything else as it is.
inline std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// A code page 1251 name or text as a JSON string literal in UTF-8.
inline std::string JsonStringFromCp1251(std::string_view cp1251) { return JsonString(Cp1251ToUtf8(cp1251)); }

}  // namespace ztrx::cli

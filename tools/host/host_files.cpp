/*
 * Converts between UTF-8 strings and std::filesystem::path by way of std::u8string, so the path
 * class itself does any re-encoding to the system's form.
 */
#include "tools/host/host_files.h"

namespace ztrx::host {

std::filesystem::path PathOf(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& path) {
  std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace ztrx::host

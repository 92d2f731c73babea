/*
 * Checks path components against Windows naming rules, working on code page 1251 bytes.
 * TrimmedWindowsName drops what Windows drops. IsCreatableWindowsName rejects forbidden characters
 * in the trimmed form and then asks IsReservedDeviceName. SplitWindowsPath gathers the components
 * that ForEachWindowsPathComponent yields.
 */
#include "platform/windows_names.h"

#include "platform/cp1251.h"

namespace ztrx {
namespace {

bool IsDeviceDigit(char c) {
  // '1'..'9' and the code page 1251 superscripts one, two and three.
  return (c >= '1' && c <= '9') || c == '\xB9' || c == '\xB2' || c == '\xB3';
}

bool IsForbiddenCharacter(char c) {
  // Every control character below 0x20 is refused.
  if (static_cast<unsigned char>(c) < 0x20) return true;
  switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsReservedDeviceName(std::string_view component) {
  // Only the part before the first dot counts, with trailing spaces removed: "Com1 .txt" becomes
  // "Com1", which is lowered to "com1" and found to be a device.
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string lowered = LowerCp1251(stem);
  if (lowered == "con" || lowered == "prn" || lowered == "aux" || lowered == "nul") return true;
  // Any other device name must be exactly three letters plus one device digit, so "com10" and
  // "com0" are not devices.
  if (lowered.size() != 4 || !IsDeviceDigit(lowered[3])) return false;
  std::string_view prefix = std::string_view(lowered).substr(0, 3);
  return prefix == "com" || prefix == "lpt";
}

std::string_view TrimmedWindowsName(std::string_view component) {
  while (!component.empty() && (component.back() == '.' || component.back() == ' ')) component.remove_suffix(1);
  return component;
}

bool IsCreatableWindowsName(std::string_view component) {
  std::string_view trimmed = TrimmedWindowsName(component);
  if (trimmed.empty()) return false;
  for (char c : trimmed) {
    if (IsForbiddenCharacter(c)) return false;
  }
  // The test runs on the trimmed name, so "nul." is refused just like "nul".
  return !IsReservedDeviceName(trimmed);
}

std::vector<std::string_view> SplitWindowsPath(std::string_view path) {
  std::vector<std::string_view> components;
  ForEachWindowsPathComponent(path, [&](std::string_view component) { components.push_back(component); });
  return components;
}

}  // namespace ztrx

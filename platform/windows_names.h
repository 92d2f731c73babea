#pragma once
// The rules Windows applies to the components of a path, shared by the file
// systems that stand in for Windows (POSIX directories, in-memory trees), so
// that a run on them predicts a run on Windows.

#include <cstddef>
#include <string_view>
#include <vector>

namespace ztrx {

// The longest full path the Windows ANSI file calls accept: MAX_PATH less the
// terminating zero.
inline constexpr std::size_t kMaxWindowsPathLength = 259;

// True when `component` is a name Windows maps to a device: CON, PRN, AUX,
// NUL, COM1-COM9, LPT1-LPT9 (also with the superscript digits ¹²³), in any
// letter case, also followed by an extension (nul.txt) or spaces (nul .txt).
bool IsReservedDeviceName(std::string_view component);

// The name Windows stores for `component`: trailing dots and spaces dropped.
std::string_view TrimmedWindowsName(std::string_view component);

// True when Windows can create a file or folder of this bare name (code page
// 1251): after trimming it is not empty, holds no control character and none
// of < > : " / \ | ? *, and is not a device name.
bool IsCreatableWindowsName(std::string_view component);

// The components of a Windows path: '\' and '/' both separate, empty
// components (doubled or leading separators) and "." are dropped.
std::vector<std::string_view> SplitWindowsPath(std::string_view path);

// Calls `visit(component)` for each component SplitWindowsPath gives, in order,
// without building a vector.
template <typename Visit>
void ForEachWindowsPathComponent(std::string_view path, Visit&& visit) {
  std::size_t from = 0;
  while (from <= path.size()) {
    std::size_t separator = path.find_first_of("\\/", from);
    if (separator == std::string_view::npos) separator = path.size();
    std::string_view component = path.substr(from, separator - from);
    if (!component.empty() && component != ".") visit(component);
    from = separator + 1;
  }
}

}  // namespace ztrx

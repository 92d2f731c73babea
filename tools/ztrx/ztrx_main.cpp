#include <iostream>

#include "tools/ztrx/command.h"

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/win32/dll_search.h"
#include "platform/win32/utf16.h"

// The arguments as UTF-8 from the UTF-16 command line, whatever the ANSI code page.
ztrx::cli::Arguments Utf8Arguments() {
  ztrx::cli::Arguments args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(ztrx::win32::Utf16ToUtf8(wide[i]));
  LocalFree(wide);
  return args;
}

int main() {
  // Before anything loads a DLL: the tool is often run from a download folder.
  ztrx::win32::RestrictDllSearchToSystemFolder();
  // Output is UTF-8 with LF line ends, byte for byte as on Linux.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  ztrx::cli::Arguments args = Utf8Arguments();
  return ztrx::cli::Run(args, std::cout, std::cerr);
}
#else
int main(int argc, char** argv) {
  ztrx::cli::Arguments args(argv + 1, argv + argc);
  return ztrx::cli::Run(args, std::cout, std::cerr);
}
#endif

// A DLL planted beside the installer under the name of a system DLL: when any
// program loads it, it appends a line to NAME.loaded beside itself: the full
// path of that program, then "static" when the loader pulled it in while
// starting the process (an import of the program or of a DLL it imports) or
// "dynamic" when it was loaded later (LoadLibrary, a delay-load). It exports
// nothing and does nothing else.

#include <windows.h>

#include "platform/win32/handle.h"

namespace {

void RecordLoadingProgram(HMODULE self, bool loaded_at_process_start) {
  char marker[MAX_PATH + 16];
  DWORD length = GetModuleFileNameA(self, marker, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  lstrcpyA(marker + length, ".loaded");
  char line[MAX_PATH + 16];
  DWORD line_length = GetModuleFileNameA(nullptr, line, MAX_PATH);
  if (line_length >= MAX_PATH) line_length = 0;
  lstrcpyA(line + line_length, loaded_at_process_start ? " static\r\n" : " dynamic\r\n");
  ztrx::win32::FileHandle file(CreateFileA(marker, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (file.valid()) WriteFile(file.get(), line, lstrlenA(line), &written, nullptr);
}

}  // namespace

// The loader passes a non-null `reserved` on process attach for loads made
// while the process starts, null for later loads.
extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) RecordLoadingProgram(self, reserved != nullptr);
  return TRUE;
}

#include "platform/win32/dll_search.h"

#include <windows.h>

namespace ztrx::win32 {
namespace {

// System DLLs outside the KnownDLLs list that user32, visual styles, the
// common controls, text output or crypto load by bare name after start-up;
// one string of names, each ended by a zero, without ".dll" (LoadLibrary adds it).
constexpr wchar_t kLateSystemDlls[] =
    L"uxtheme\0dwmapi\0version\0cryptbase\0msimg32\0usp10\0winmm\0propsys\0ntmarta\0sspicli\0";

}  // namespace

// The modules stay loaded for the life of the process on purpose: a later load
// by bare name must find them.
void PreloadSystemDllsFromSystemFolder() {
  // The wide calls: the system folder's path may hold characters the ANSI code page lacks.
  wchar_t path[MAX_PATH];
  UINT length = GetSystemDirectoryW(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH - 16) return;
  path[length++] = L'\\';
  for (const wchar_t* name = kLateSystemDlls; *name != L'\0'; ++name) {
    wchar_t* end = path + length;
    while ((*end++ = *name) != L'\0') ++name;
    // Altered search path: the DLL's own imports come from the system folder too.
    LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
}

void RestrictDllSearchToSystemFolder() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  auto set_default_dll_directories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
  if (set_default_dll_directories != nullptr) set_default_dll_directories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  PreloadSystemDllsFromSystemFolder();
}

}  // namespace ztrx::win32

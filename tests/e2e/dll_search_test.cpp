// The DLL search hardening on a real (Wine) loader. Run from a folder that
// also holds planted DLLs (tests/e2e/planted_dll.cpp) under the names given on
// the command line, with Wine told to prefer native DLLs for those names:
//
//   dll_search_test.exe MODE NAME.dll...
//
// MODE "unprotected" loads each name by bare name and expects the planted copy
// beside the program: it proves that the set-up plants for real. "restricted"
// first calls RestrictDllSearchToSystemFolder, "preloaded" only its fallback
// PreloadSystemDllsFromSystemFolder (as on Windows without
// SetDefaultDllDirectories); both then expect every name that loads to come
// from the system folder; a name already loaded when main starts is only noted.
// Prints "ok: ..." / "FAIL: ..."; exit status 1 on a failure.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/dll_search.h"

namespace {

int failures = 0;

void Check(bool passed, const std::string& what) {
  std::printf("%s: %s\n", passed ? "ok" : "FAIL", what.c_str());
  if (!passed) ++failures;
}

// The folder part of a module's path, with its trailing backslash, in lower case.
std::string FolderOf(HMODULE module) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  std::string folder(path, length < MAX_PATH ? length : 0);
  folder.erase(folder.find_last_of('\\') + 1);
  CharLowerBuffA(folder.data(), static_cast<DWORD>(folder.size()));
  return folder;
}

std::string SystemFolder() {
  char path[MAX_PATH];
  UINT length = GetSystemDirectoryA(path, MAX_PATH);
  std::string folder = std::string(path, length < MAX_PATH ? length : 0) + "\\";
  CharLowerBuffA(folder.data(), static_cast<DWORD>(folder.size()));
  return folder;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: dll_search_test.exe unprotected|restricted|preloaded NAME.dll...\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::string own_folder = FolderOf(nullptr);
  const std::string system_folder = SystemFolder();
  // A DLL loaded before main is a static import of a system DLL (Wine's user32
  // imports version.dll, Windows' does not): no code of ours could have run
  // before it. run.sh judges those loads from the planted DLL's own record.
  std::vector<bool> loaded_at_start;
  for (int i = 2; i < argc; ++i) loaded_at_start.push_back(GetModuleHandleA(argv[i]) != nullptr);
  if (mode == "restricted") {
    ztrx::win32::RestrictDllSearchToSystemFolder();
  } else if (mode == "preloaded") {
    ztrx::win32::PreloadSystemDllsFromSystemFolder();
  } else if (mode != "unprotected") {
    std::printf("unknown mode %s\n", mode.c_str());
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string name = argv[i];
    if (mode != "unprotected" && loaded_at_start[i - 2]) {
      std::printf("note: %s was loaded before main, from %s\n", name.c_str(),
                  FolderOf(GetModuleHandleA(name.c_str())).c_str());
      continue;
    }
    if (mode == "preloaded" && GetFileAttributesA((system_folder + name).c_str()) == INVALID_FILE_ATTRIBUTES) {
      // Only a DLL the system has can be pinned; a system without it never asks for it.
      std::printf("note: %s is not in the system folder: the fallback cannot cover it\n", name.c_str());
      continue;
    }
    HMODULE module = LoadLibraryA(name.c_str());
    if (mode == "unprotected") {
      Check(module != nullptr && FolderOf(module) == own_folder, name + " by bare name comes from the program's folder");
      continue;
    }
    // Some names do not exist on every system; what matters is where a load goes.
    if (module == nullptr) {
      Check(true, name + " is not loaded at all");
    } else {
      Check(FolderOf(module) == system_folder, name + " comes from the system folder, not " + FolderOf(module));
    }
  }
  return failures == 0 ? 0 : 1;
}

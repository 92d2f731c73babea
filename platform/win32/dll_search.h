#pragma once
// Start-up hardening against DLL planting: an installer is run from a
// download folder, where anyone may have left a DLL named like a system one.

namespace ztrx::win32 {

// Makes every later load of a DLL by bare name come from the system folder,
// never from the program's own folder or the current folder. Call it first
// thing in the program, before any window, common control or visual style
// exists. Sets SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) where
// Windows has it (looked up, so the program still starts on Windows XP), then
// PreloadSystemDllsFromSystemFolder: on Windows without that call it is the
// whole protection, elsewhere it covers loads that bypass the default
// directories (delay-loads inside system DLLs on some loaders). Nothing is
// shown and nothing stops the program.
void RestrictDllSearchToSystemFolder();

// Loads the system DLLs that windows, visual styles, the common controls and
// text output pull in later (uxtheme, dwmapi, version, ...) by their full path
// in the system folder, their own imports from there too, and keeps them
// loaded, so that a later load by bare name finds them already there. Skips any
// that this Windows lacks.
void PreloadSystemDllsFromSystemFolder();

}  // namespace ztrx::win32

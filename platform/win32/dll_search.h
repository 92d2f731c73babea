#pragma once
// Start-up hardening against DLL planting: an installer is run from a
// download folder, where anyone may have left a DLL named like a system one.

namespace ztrx::win32 {

// Makes every later load of a DLL by bare name come from the system folder,
// never from the program's own folder or the current folder. Call it first
// thing in the program, before any window, common control or visual style
// exists. Uses SetDefaultDllDirectories where Windows has it (looked up, so the
// program still starts on Windows XP); elsewhere, or when that call fails, loads
// the system DLLs that windows, visual styles and text output pull in later by
// their full path in the system folder and keeps them loaded, so that later
// loads by bare name find them already there. A DLL this Windows lacks is
// skipped; nothing is shown and nothing stops the program.
void RestrictDllSearchToSystemFolder();

// The fallback of RestrictDllSearchToSystemFolder on its own (for Windows
// without SetDefaultDllDirectories, and for tests): loads those system DLLs by
// full path from the system folder and keeps them loaded. Skips any that this
// Windows lacks.
void PreloadSystemDllsFromSystemFolder();

}  // namespace ztrx::win32

// The installer's entry and exit: process-wide initialisation, the single-
// instance guard, the main window, the message loop, and finalisation.
// Every way out ends with exit code 0. The DLL search is restricted to the
// system folder before anything else happens.

#include <windows.h>

#include "app/application.h"
#include "app/main_window.h"
#include "coord/coordination.h"
#include "platform/win32/dll_search.h"
#include "platform/win32/handle.h"
#include "platform/win32/message_pump.h"

namespace ztrx::app {
namespace {

// Process-wide: stays open for the life of the process so the mutex exists while we run.
win32::KernelHandle instance_mutex;

// Creates or opens the named mutex (never owned); true only when this process created it.
bool IsFirstInstance(const char* name) {
  instance_mutex.Reset(CreateMutexA(nullptr, FALSE, name));
  DWORD error = GetLastError();
  return instance_mutex.valid() && error != ERROR_ALREADY_EXISTS;
}

void RunInstaller(HINSTANCE instance) {
  Application application;
  application.Create(instance);
  if (!IsFirstInstance("ZTRXUpdaterMutex")) return;
  MainWindow main_window;
  application.CloseWith(&main_window);
  if (!main_window.Create(instance, application.window())) return;
  // The message loop shows the windows first: the application's taskbar entry, then the main window.
  ShowWindow(application.window(), SW_SHOWNOACTIVATE);
  if (main_window.window() != nullptr) {
    ShowWindow(main_window.window(), SW_SHOWNORMAL);
    UpdateWindow(main_window.window());
  }
  win32::RunMessageLoop();
}

}  // namespace
}  // namespace ztrx::app

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // Before any window exists: user32, visual styles and text output load DLLs
  // by bare name, and the installer's own folder is a download folder.
  ztrx::win32::RestrictDllSearchToSystemFolder();
  ztrx::coord::RegisterCoordinationMessages();
  ztrx::app::instance_mutex.Reset();
  ztrx::app::RunInstaller(instance);
  ztrx::app::instance_mutex.Reset();
  ExitProcess(0);
}

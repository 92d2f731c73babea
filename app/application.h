#pragma once
// The application object: a hidden top-level window with the caption "SFX",
// owner of the main window, the program's taskbar entry and the title of every
// message box.

#include <windows.h>

#include "platform/win32/handle.h"

namespace ztrx::app {

inline constexpr wchar_t kApplicationCaption[] = L"SFX";

class MainWindow;

class Application {
 public:
  Application() = default;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Creates the window (not shown); false when the system refuses it.
  bool Create(HINSTANCE instance);
  // From now on, closing the application window (WM_CLOSE, or SC_CLOSE from its
  // taskbar entry) closes `main_window` as its close button does, in every
  // state; the application window itself stays until the program ends.
  void CloseWith(MainWindow* main_window) { main_window_ = main_window; }
  HWND window() const { return window_.get(); }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  win32::WindowHandle window_;
  MainWindow* main_window_ = nullptr;
};

}  // namespace ztrx::app

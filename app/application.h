#pragma once
// The application object: a hidden top-level window with the caption "SFX",
// owner of the main window and the title of every message box.

#include <windows.h>

#include "platform/win32/handle.h"

namespace ztrx::app {

inline constexpr char kApplicationCaption[] = "SFX";

class Application {
 public:
  // Creates the window (not shown); false when the system refuses it.
  bool Create(HINSTANCE instance);
  HWND window() const { return window_.get(); }

 private:
  win32::WindowHandle window_;
};

}  // namespace ztrx::app

#pragma once
// Our gradient controls as child windows: panel, button and progress bar.
// They paint through app/gradient_paint.h, take the font their parent sets
// (WM_SETFONT), and answer WM_PRINTCLIENT as well as WM_PAINT.

#include <windows.h>

#include "app/gradient_paint.h"

namespace ztrx::app {

using ControlHandler = void (*)(void* context);

// The standard progress messages the gradient progress bar understands.
inline constexpr UINT kSetProgressPosition = WM_USER + 2;  // PBM_SETPOS: wParam = 0..100, returns the old one
inline constexpr UINT kGetProgressPosition = WM_USER + 8;  // PBM_GETPOS

// Registers the three window classes; false when the system refuses one.
bool RegisterGradientControlClasses(HINSTANCE instance);

struct PanelSettings {
  GradientImage image;
  RECT text_margins{};                         // shrinks the client area to the text area
  ControlHandler on_mouse_down = nullptr;      // any mouse button pressed on the panel itself
  void* context = nullptr;
  COLORREF child_background = 0xFFFFFF;        // background of read-only edit children
};

// A panel with `text` at the top left of its text area. nullptr when it cannot be created.
HWND CreateGradientPanel(HWND parent, int id, const RECT& placement, const wchar_t* text,
                         const PanelSettings& settings);
// Sets the background colour the panel gives its edit children.
void SetPanelChildBackground(HWND panel, COLORREF color);

// A button with four state images that cross-fades on every change of state and
// calls `on_click` when the left button is released over it. It never takes the
// keyboard focus and draws no focus rectangle.
HWND CreateGradientButton(HWND parent, int id, const RECT& placement, const wchar_t* text,
                          const GradientImage (&images)[kButtonStateCount], ControlHandler on_click, void* context);

// A horizontal progress bar from 0 to 100, starting at 0, without a caption.
HWND CreateGradientProgressBar(HWND parent, int id, const RECT& placement);

}  // namespace ztrx::app

/*
 * Registers three child window classes (a gradient panel, a button and a progress bar) and creates
 * controls of them, each with a heap-allocated state struct stored in GWLP_USERDATA from just
 * after creation until WM_NCDESTROY. Every procedure reads that state on each message; messages
 * that arrive while CreateWindowExW is still running find none and go to the defaults. WM_PAINT
 * goes through an off-screen buffer and WM_PRINTCLIENT draws straight into the caller's DC, both
 * through one paint function per class built on gradient_paint. A button reduces its mouse and
 * enabled state to a ButtonState and cross-fades to each new state on a timer.
 */
#include "app/gradient_controls.h"

#include <memory>

#include "platform/win32/handle.h"

namespace ztrx::app {
namespace {

using win32::BitmapHandle;
using win32::BrushHandle;
using win32::MemoryDc;
using win32::PaintGuard;
using win32::SelectGuard;

constexpr wchar_t kPanelClass[] = L"ZtrxGradientPanel";
constexpr wchar_t kButtonClass[] = L"ZtrxGradientButton";
constexpr wchar_t kProgressClass[] = L"ZtrxGradientProgress";
// Timer identifier used only by buttons; SetTimer and KillTimer must agree on it.
constexpr UINT_PTR kFadeTimer = 1;
constexpr UINT kPanelTextFormat = DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX;

// Settings are copied at creation; `font` comes from WM_SETFONT and is not deleted here, while
// `child_brush` is rebuilt by SetPanelChildBackground.
struct PanelData {
  PanelSettings settings;
  HFONT font = nullptr;
  BrushHandle child_brush;
};

// `hover` and `pressed` are the raw mouse state; `visual` is what is painted, and only
// UpdateButtonState changes it.
struct ButtonData {
  GradientImage images[kButtonStateCount];
  ControlHandler on_click = nullptr;
  void* context = nullptr;
  HFONT font = nullptr;
  ButtonVisual visual;
  bool hover = false;
  bool pressed = false;
};

struct ProgressData {
  int position = 0;
};

template <class Data>
Data* DataOf(HWND window) {
  // Null before Attach runs and after Detach, so every caller checks the result.
  return reinterpret_cast<Data*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

// Takes ownership of the data created for a window that is being created.
template <class Data>
void Attach(HWND window, std::unique_ptr<Data> data) {
  // From here the window owns the data; Detach is its only release.
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data.release()));
}

template <class Data>
void Detach(HWND window) {
  // Putting the pointer back into a unique_ptr frees it when the function returns; the zeroed slot
  // makes any later message see null.
  std::unique_ptr<Data> owned(DataOf<Data>(window));
  SetWindowLongPtrA(window, GWLP_USERDATA, 0);
}

struct WindowText {
  wchar_t text[128];
  int length;
  // Captions longer than 127 characters are cut; an empty or unreadable caption gives length 0 and
  // an empty view.
  explicit WindowText(HWND window) { length = GetWindowTextW(window, text, 128); }
  std::wstring_view view() const { return {text, static_cast<std::size_t>(length)}; }
};

// How a control paints itself into a DC over its client rectangle.
using PaintFunction = void (*)(HWND window, HDC dc, const RECT& client);

// WM_PAINT: paints into an off-screen bitmap first, so that a frame never
// flickers; paints straight to the window when memory is short.
void PaintBuffered(HWND window, PaintFunction paint) {
  PaintGuard guard(window);
  RECT client;
  GetClientRect(window, &client);
  MemoryDc memory(CreateCompatibleDC(guard.dc()));
  // GetClientRect always gives left and top 0, so right and bottom are the width and height.
  BitmapHandle bitmap(CreateCompatibleBitmap(guard.dc(), client.right, client.bottom));
  if (!memory || !bitmap) {
    paint(window, guard.dc(), client);
    return;
  }
  // Declared after `memory` and `bitmap`, so it is destroyed first and deselects the bitmap before
  // either is deleted.
  SelectGuard select(memory.get(), bitmap.get());
  paint(window, memory.get(), client);
  // The finished frame reaches the screen in one copy.
  BitBlt(guard.dc(), 0, 0, client.right, client.bottom, memory.get(), 0, 0, SRCCOPY);
}

// WM_PRINTCLIENT: paints into the caller's DC.
void PaintInto(HWND window, WPARAM dc, PaintFunction paint) {
  RECT client;
  GetClientRect(window, &client);
  // WM_PRINTCLIENT passes the target HDC in wparam.
  paint(window, reinterpret_cast<HDC>(dc), client);
}

// What the parent shows under `window`, painted into `dc` at the window's client origin.
void PaintParentBackground(HWND window, HDC dc) {
  HWND parent = GetParent(window);
  if (parent == nullptr) return;
  POINT origin{0, 0};
  // Moves the control's client origin into the parent's client coordinates.
  MapWindowPoints(window, parent, &origin, 1);
  POINT previous;
  // With the origin shifted by the negative offset, the parent's pixel at that offset lands at
  // (0,0) here: for a button at (20,30), parent point (20,30) paints to (0,0). The parent must
  // answer WM_PRINTCLIENT for anything to appear.
  OffsetViewportOrgEx(dc, -origin.x, -origin.y, &previous);
  SendMessageA(parent, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  SetViewportOrgEx(dc, previous.x, previous.y, nullptr);
}

// Keeps the font handle without owning it; LOWORD(lparam) of WM_SETFONT is the redraw request.
// Returns true when the message was handled and `result` is set.
bool HandleFontMessage(UINT message, WPARAM wparam, LPARAM lparam, HWND window, HFONT& font, LRESULT& result) {
  if (message == WM_SETFONT) {
    font = reinterpret_cast<HFONT>(wparam);
    if (LOWORD(lparam)) InvalidateRect(window, nullptr, FALSE);
    result = 0;
    return true;
  }
  if (message == WM_GETFONT) {
    result = reinterpret_cast<LRESULT>(font);
    return true;
  }
  return false;
}

// ---- panel

void PaintPanel(HWND window, HDC dc, const RECT& client) {
  PanelData* data = DataOf<PanelData>(window);
  if (data == nullptr) return;
  PaintGradientImage(dc, client, data->settings.image);
  const RECT& margins = data->settings.text_margins;
  // The text area is the client rectangle shrunk by each margin.
  RECT area{client.left + margins.left, client.top + margins.top, client.right - margins.right,
            client.bottom - margins.bottom};
  PaintImageText(dc, area, data->settings.image, WindowText(window).view(), data->font, kPanelTextFormat);
}

LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  PanelData* data = DataOf<PanelData>(window);
  LRESULT result = 0;
  if (data != nullptr && HandleFontMessage(message, wparam, lparam, window, data->font, result)) return result;
  switch (message) {
    case WM_PAINT:
      PaintBuffered(window, PaintPanel);
      return 0;
    case WM_PRINTCLIENT:
      PaintInto(window, wparam, PaintPanel);
      return 0;
    // Each paint covers the whole client area, so skipping the erase avoids a flash of background.
    case WM_ERASEBKGND:
      return 1;
    // Only presses on the panel itself arrive here; presses on its child controls go to those
    // children.
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      if (data != nullptr && data->settings.on_mouse_down != nullptr) {
        data->settings.on_mouse_down(data->settings.context);
      }
      return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
      // Read-only edit children ask through WM_CTLCOLORSTATIC. The returned brush stays owned by
      // the panel, and SetBkColor makes the text cells match it; without a brush the default
      // colours apply.
      if (data != nullptr && data->child_brush) {
        SetBkColor(reinterpret_cast<HDC>(wparam), data->settings.child_background);
        return reinterpret_cast<LRESULT>(data->child_brush.get());
      }
      break;
    case WM_NCDESTROY:
      Detach<PanelData>(window);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// ---- button

ButtonState CurrentState(HWND window, const ButtonData& data) {
  if (!IsWindowEnabled(window)) return ButtonState::Disabled;
  // A press counts as Pressed only while the pointer is over the button; pressed and dragged
  // outside shows Hover instead.
  if (data.pressed && data.hover) return ButtonState::Pressed;
  if (data.hover || data.pressed) return ButtonState::Hover;
  return ButtonState::Normal;
}

// Starts a cross-fade when the state differs from the image shown (or faded to).
void UpdateButtonState(HWND window, ButtonData& data) {
  ButtonState state = CurrentState(window, data);
  // Compared with the target, not the frame on screen, so repeated moves within one state do not
  // restart a fade. A change mid-fade starts a new fade from the old target at step 0.
  if (state == data.visual.to) return;
  data.visual.from = data.visual.to;
  data.visual.to = state;
  if (!IsWindowVisible(window)) {
    data.visual.fade_step = kFadeSteps;  // nobody sees a fade before the window is shown
  } else {
    data.visual.fade_step = 0;
    // SetTimer with an existing identifier restarts that timer rather than adding a second one.
    SetTimer(window, kFadeTimer, kFadeTickMs, nullptr);
  }
  InvalidateRect(window, nullptr, FALSE);
}

void AdvanceFade(HWND window, ButtonData& data) {
  // With steps of 22 toward 64: 0, 22, 44, then 66 clamped to 64, so a fade ends after three
  // ticks, about 120 ms.
  data.visual.fade_step += kFadeStepPerTick;
  if (data.visual.fade_step >= kFadeSteps) {
    data.visual.fade_step = kFadeSteps;
    KillTimer(window, kFadeTimer);
  }
  InvalidateRect(window, nullptr, FALSE);
}

void PaintButtonFrame(HWND window, HDC dc, const RECT& client) {
  ButtonData* data = DataOf<ButtonData>(window);
  if (data != nullptr) PaintButton(dc, client, data->images, data->visual, WindowText(window).view(), data->font);
}

bool PointInClient(HWND window, LPARAM lparam) {
  RECT client;
  GetClientRect(window, &client);
  // The casts to short keep coordinates left of or above the window negative while the mouse is
  // captured.
  POINT point{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
  return PtInRect(&client, point) != 0;
}

LRESULT CALLBACK ButtonProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  ButtonData* data = DataOf<ButtonData>(window);
  LRESULT result = 0;
  if (data == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  if (HandleFontMessage(message, wparam, lparam, window, data->font, result)) return result;
  switch (message) {
    case WM_PAINT:
      // A lambda without captures converts to the PaintFunction pointer. The parent is painted
      // first so that corners cut by the rounding show it, and PaintButton blends from those
      // pixels.
      PaintBuffered(window, [](HWND self, HDC dc, const RECT& client) {
        PaintParentBackground(self, dc);
        PaintButtonFrame(self, dc, client);
      });
      return 0;
    case WM_PRINTCLIENT:
      PaintInto(window, wparam, PaintButtonFrame);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_TIMER:
      if (wparam == kFadeTimer) AdvanceFade(window, *data);
      return 0;
    case WM_MOUSEMOVE: {
      bool inside = PointInClient(window, lparam);
      // TME_LEAVE fires once per request, so it is asked for again on each entry. During a press
      // the capture already delivers moves from outside.
      if (inside && !data->hover && !data->pressed) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
        TrackMouseEvent(&track);
      }
      data->hover = inside;
      UpdateButtonState(window, *data);
      return 0;
    }
    case WM_MOUSELEAVE:
      data->hover = false;
      UpdateButtonState(window, *data);
      return 0;
    case WM_LBUTTONDOWN:
      data->pressed = true;
      data->hover = true;
      // With the capture, the release reaches this button even when it happens outside it.
      SetCapture(window);
      UpdateButtonState(window, *data);
      return 0;
    case WM_LBUTTONUP: {
      // A release without a press that started here is ignored.
      if (!data->pressed) return 0;
      bool inside = PointInClient(window, lparam);
      // Cleared before ReleaseCapture, so the WM_CAPTURECHANGED that follows finds no press to
      // cancel.
      data->pressed = false;
      data->hover = inside;
      ReleaseCapture();
      UpdateButtonState(window, *data);
      // Last: the handler may run a whole install, during which this window can be destroyed.
      if (inside && IsWindowEnabled(window) && data->on_click != nullptr) data->on_click(data->context);
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Capture taken away during a press cancels it with no click.
      if (data->pressed) {
        data->pressed = false;
        UpdateButtonState(window, *data);
      }
      return 0;
    case WM_ENABLE:
      UpdateButtonState(window, *data);
      return 0;
    case WM_NCDESTROY:
      // The timer goes before the data it would read.
      KillTimer(window, kFadeTimer);
      Detach<ButtonData>(window);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// ---- progress bar

void PaintProgressFrame(HWND window, HDC dc, const RECT& client) {
  if (ProgressData* data = DataOf<ProgressData>(window)) PaintProgressBar(dc, client, data->position);
}

LRESULT CALLBACK ProgressProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  ProgressData* data = DataOf<ProgressData>(window);
  if (data == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case kSetProgressPosition: {
      int previous = data->position;
      int position = static_cast<int>(wparam);
      // Clamped into 0..100: 150 stores 100 and a negative value stores 0; the reply is the value
      // held before.
      data->position = position < 0 ? 0 : position > 100 ? 100 : position;
      // Repaints only when the stored value changed.
      if (data->position != previous) InvalidateRect(window, nullptr, FALSE);
      return previous;
    }
    case kGetProgressPosition:
      return data->position;
    case WM_PAINT:
      PaintBuffered(window, PaintProgressFrame);
      return 0;
    case WM_PRINTCLIENT:
      PaintInto(window, wparam, PaintProgressFrame);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_NCDESTROY:
      Detach<ProgressData>(window);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Arrow cursor and no background brush, since every class paints its whole client area.
// Registering a class name a second time for the same instance fails and returns false.
bool RegisterControlClass(HINSTANCE instance, const wchar_t* name, WNDPROC procedure) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.lpszClassName = name;
  return RegisterClassW(&window_class) != 0;
}

// Attaches the data only after CreateWindowExW returns; if creation fails, `data` is freed on
// return. The identifier travels in the HMENU slot as child windows require.
template <class Data>
HWND CreateControl(const wchar_t* window_class, HWND parent, int id, const RECT& placement, const wchar_t* text,
                   std::unique_ptr<Data> data) {
  HWND window = CreateWindowExW(0, window_class, text, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                                placement.left, placement.top, placement.right - placement.left,
                                placement.bottom - placement.top, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  if (window == nullptr) return nullptr;
  Attach(window, std::move(data));
  // Takes the parent's current font without redrawing; the InvalidateRect that follows paints once
  // with font and data in place.
  SendMessageA(window, WM_SETFONT, SendMessageA(parent, WM_GETFONT, 0, 0), FALSE);
  InvalidateRect(window, nullptr, FALSE);
  return window;
}

}  // namespace

// Stops at the first class that fails, leaving the ones before it registered.
bool RegisterGradientControlClasses(HINSTANCE instance) {
  return RegisterControlClass(instance, kPanelClass, PanelProc) &&
         RegisterControlClass(instance, kButtonClass, ButtonProc) &&
         RegisterControlClass(instance, kProgressClass, ProgressProc);
}

HWND CreateGradientPanel(HWND parent, int id, const RECT& placement, const wchar_t* text,
                         const PanelSettings& settings) {
  auto data = std::make_unique<PanelData>();
  data->settings = settings;
  HWND panel = CreateControl(kPanelClass, parent, id, placement, text, std::move(data));
  // The child brush is created only in SetPanelChildBackground, so a new panel calls it too.
  if (panel != nullptr) SetPanelChildBackground(panel, settings.child_background);
  return panel;
}

void SetPanelChildBackground(HWND panel, COLORREF color) {
  PanelData* data = DataOf<PanelData>(panel);
  if (data == nullptr) return;
  data->settings.child_background = color;
  // If CreateSolidBrush fails the handle is empty and child controls keep the default colours.
  data->child_brush.Reset(CreateSolidBrush(color));
  InvalidateRect(panel, nullptr, FALSE);
}

HWND CreateGradientButton(HWND parent, int id, const RECT& placement, const wchar_t* text,
                          const GradientImage (&images)[kButtonStateCount], ControlHandler on_click, void* context) {
  auto data = std::make_unique<ButtonData>();
  // The images are copied; the caller's array need not outlive the button.
  for (int i = 0; i < kButtonStateCount; ++i) data->images[i] = images[i];
  data->on_click = on_click;
  data->context = context;
  return CreateControl(kButtonClass, parent, id, placement, text, std::move(data));
}

HWND CreateGradientProgressBar(HWND parent, int id, const RECT& placement) {
  return CreateControl(kProgressClass, parent, id, placement, L"", std::make_unique<ProgressData>());
}

}  // namespace ztrx::app

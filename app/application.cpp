#include "app/application.h"

#include "app/main_window.h"

namespace ztrx::app {

bool Application::Create(HINSTANCE instance) {
  constexpr wchar_t kClass[] = L"ZtrxApplication";
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.lpszClassName = kClass;
  RegisterClassW(&window_class);
  window_.Reset(CreateWindowExW(0, kClass, kApplicationCaption, WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 0, 0,
                                nullptr, nullptr, instance, nullptr));
  SetWindowLongPtrA(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return window_.valid();
}

LRESULT CALLBACK Application::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The default would destroy this window, and the main window it owns, without
  // ending the message loop: the process would go on unseen, holding the mutex.
  if (message == WM_CLOSE || (message == WM_SYSCOMMAND && (wparam & 0xFFF0) == SC_CLOSE)) {
    auto* self = reinterpret_cast<Application*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self != nullptr && self->main_window_ != nullptr) self->main_window_->Close();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace ztrx::app

#include "app/application.h"

namespace ztrx::app {

bool Application::Create(HINSTANCE instance) {
  constexpr char kClass[] = "ZtrxApplication";
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = DefWindowProcA;
  window_class.hInstance = instance;
  window_class.lpszClassName = kClass;
  RegisterClassA(&window_class);
  window_.Reset(CreateWindowExA(0, kClass, kApplicationCaption, WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 0, 0,
                                nullptr, nullptr, instance, nullptr));
  return window_.valid();
}

}  // namespace ztrx::app

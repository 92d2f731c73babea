#include "app/main_window.h"

#include "app/application.h"
#include "app/control_ids.h"
#include "app/gradient_controls.h"
#include "app/installer_user_interface.h"
#include "coord/coordination.h"
#include "install/install_run.h"
#include "package/package_source.h"
#include "platform/win32/message_pump.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_file_system.h"

namespace ztrx::app {
namespace {

constexpr wchar_t kMainWindowClass[] = L"ZtrxMainForm";
constexpr wchar_t kMainWindowText[] = L"MainForm";
constexpr int kClientWidth = 315;
constexpr int kClientHeight = 231;
constexpr int kPanelGap = 2;            // the gap a panel keeps around the controls aligned inside it
constexpr int kTitleBarHeight = 17;
constexpr int kCloseButtonWidth = 64;   // the gradient button's default width
constexpr WPARAM kMoveByCaption = 0xF012;  // SC_MOVE | HTCAPTION

// "Установщик обновлений" (Update installer)
constexpr char kTitleText[] = "\xD3\xF1\xF2\xE0\xED\xEE\xE2\xF9\xE8\xEA \xEE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xE9";
// "Выполнить обновление" (Perform update)
constexpr char kUpdateText[] = "\xC2\xFB\xEF\xEE\xEB\xED\xE8\xF2\xFC \xEE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xE5";
// "Отмена" (Cancel)
constexpr char kCancelText[] = "\xCE\xF2\xEC\xE5\xED\xE0";
// "Файл обновлений повреждён или не найден!" (The update file is damaged or not found!)
constexpr char kPackageMissingText[] =
    "\xD4\xE0\xE9\xEB \xEE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xE9 \xEF\xEE\xE2\xF0\xE5\xE6\xE4\xB8\xED \xE8\xEB\xE8 "
    "\xED\xE5 \xED\xE0\xE9\xE4\xE5\xED!";
// "Всё готово для установки обновлений." (Everything is ready to install the updates.)
constexpr char kReadyText[] =
    "\xC2\xF1\xB8 \xE3\xEE\xF2\xEE\xE2\xEE \xE4\xEB\xFF \xF3\xF1\xF2\xE0\xED\xEE\xE2\xEA\xE8 "
    "\xEE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xE9.";

using GS = GradientStyle;

// {start, end, style, corner w, corner h, border width, border colour, text, shadow, shadow offset}
constexpr GradientImage kBackgroundImage{0xFFFFFF, 0xD1BEAF, GS::Vertical, 0, 0, 1, 0xA4A0A0, 0, 0, 0};
constexpr GradientImage kTitleBarImage{0xFFFFFF, 0xD1BEAF, GS::VerticalMirrored, 0, 0, 1, 0xA4A0A0,
                                       0x000000, 0xFFFFFF, 1};

constexpr GradientImage kCommandButtonImages[kButtonStateCount] = {
    {0xFFFFFF, 0xE9B9B4, GS::VerticalMirrored, 0, 0, 1, 0xA4A0A0, 0x000000, 0xFFFFFF, 1},  // normal
    {0xFEFDFC, 0xD69A9A, GS::VerticalMirrored, 0, 0, 1, 0xA4A0A0, 0x000000, 0xFFFFFF, 1},  // hover
    {0xFFFFFF, 0xD6C7C7, GS::VerticalMirrored, 0, 0, 1, 0x808080, 0x000000, 0xFFFFFF, 1},  // pressed
    {0xFFFFFF, 0xBEC7CB, GS::VerticalMirrored, 1, 1, 1, 0x808080, 0x000000, 0x808080, 0},  // disabled
};

// The close button is never disabled; its disabled image repeats the normal one.
constexpr GradientImage kCloseButtonImages[kButtonStateCount] = {
    {0xFFFFFF, 0x897EED, GS::VerticalMirrored, 0, 0, 1, 0xA4A0A0, 0, 0, 0},  // normal
    {0xFFFFFF, 0x0606FF, GS::VerticalMirrored, 1, 1, 1, 0xA4A0A0, 0, 0, 0},  // hover
    {0xF0FBFF, 0x030091, GS::VerticalMirrored, 1, 1, 1, 0x808080, 0, 0, 0},  // pressed
    {0xFFFFFF, 0x897EED, GS::VerticalMirrored, 0, 0, 1, 0xA4A0A0, 0, 0, 0},  // disabled
};

RECT Placement(int left, int top, int width, int height) { return RECT{left, top, left + width, top + height}; }

MainWindow& Of(void* context) { return *static_cast<MainWindow*>(context); }

// The installer's own path in UTF-8, from what Windows gives in UTF-16: any folder works.
std::string OwnProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) return win32::Utf16ToUtf8(std::wstring_view(path).substr(0, length));
    if (path.size() >= 0x8000) return {};  // longer than any Windows path: no usable path
    path.resize(path.size() * 2);  // truncated: ask again with room for it
  }
}

// The installer's files: names in the ANSI code page, as Windows' ANSI functions take them.
win32::Win32FileSystem OwnFileSystem(std::string own_path) { return win32::Win32FileSystem(CP_ACP, std::move(own_path)); }

std::wstring Russian(const char* cp1251) { return win32::WideOf(cp1251, win32::kCodePage1251); }

}  // namespace

PackageLocation RunningImagePackageLocation(std::uint64_t file_size) {
  const auto* base = reinterpret_cast<const std::uint8_t*>(GetModuleHandleA(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const ByteSpan headers(base, nt->OptionalHeader.SizeOfHeaders);
#if defined(_WIN64)
  // The 64-bit test build only: a PE32+ optional header is larger, so walk the real section table.
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  std::uint32_t largest = 0;
  for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    std::uint32_t end = section->PointerToRawData + section->SizeOfRawData;
    if (end > largest) largest = end;
  }
  return {largest, PackageEnd(headers, largest, file_size)};
#else
  return LocatePackage(headers, file_size).value_or(PackageLocation{0, file_size});
#endif
}

MainWindow::~MainWindow() {
  if (window_ != nullptr) DestroyWindow(window_);
}

bool MainWindow::Create(HINSTANCE instance, HWND application_window) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.lpszClassName = kMainWindowClass;
  if (RegisterClassW(&window_class) == 0 || !RegisterGradientControlClasses(instance)) return false;
  application_window_ = application_window;

  // A client area of 315 x 231 is the whole window: no caption, border or edge.
  HWND window = CreateWindowExW(0, kMainWindowClass, kMainWindowText, WS_POPUP | WS_CLIPCHILDREN, 0, 0,
                                kClientWidth, kClientHeight, application_window, nullptr, instance, this);
  if (window == nullptr) return false;
  font_.Reset(CreateFontA(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, RUSSIAN_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "MS Sans Serif"));
  SendMessageA(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
  hook_installed_ = true;
  CreateControls();
  SetPanelChildBackground(background_panel_, GetSysColor(COLOR_WINDOW));
  int left = (GetSystemMetrics(SM_CXSCREEN) - kClientWidth) / 2;
  int top = (GetSystemMetrics(SM_CYSCREEN) - kClientHeight) / 2;
  SetWindowPos(window_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  OnWindowCreated();
  return true;
}

void MainWindow::CreateControls() {
  PanelSettings background{kBackgroundImage};
  background_panel_ = CreateGradientPanel(window_, kBackgroundPanelId, Placement(0, 0, kClientWidth, kClientHeight),
                                          L"", background);

  PanelSettings title{kTitleBarImage};
  title.text_margins = RECT{4, 0, 4, 4};
  title.on_mouse_down = [](void* context) { Of(context).StartMoving(); };
  title.context = this;
  int title_width = kClientWidth - 2 * kPanelGap;
  title_bar_ = CreateGradientPanel(background_panel_, kTitleBarId,
                                   Placement(kPanelGap, kPanelGap, title_width, kTitleBarHeight),
                                   Russian(kTitleText).c_str(), title);

  auto close = [](void* context) { Of(context).Close(); };
  close_button_ = CreateGradientButton(
      title_bar_, kCloseButtonId,
      Placement(title_width - kPanelGap - kCloseButtonWidth, kPanelGap, kCloseButtonWidth,
                kTitleBarHeight - 2 * kPanelGap),
      L"", kCloseButtonImages, close, this);
  cancel_button_ = CreateGradientButton(background_panel_, kCancelButtonId, Placement(208, 197, 97, 25),
                                        Russian(kCancelText).c_str(), kCommandButtonImages, close, this);
  update_button_ = CreateGradientButton(background_panel_, kUpdateButtonId, Placement(8, 197, 193, 25),
                                        Russian(kUpdateText).c_str(), kCommandButtonImages,
                                        [](void* context) { Of(context).StartUpdate(); }, this);
  status_box_ = CreateWindowExW(
      WS_EX_CLIENTEDGE, L"EDIT", L"",
      WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 8, 24, 297, 137,
      background_panel_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStatusBoxId)), nullptr, nullptr);
  SendMessageA(status_box_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
  progress_bar_ = CreateGradientProgressBar(background_panel_, kProgressBarId, Placement(8, 167, 297, 25));
}

void MainWindow::OnWindowCreated() {
  const std::string path = OwnProgramPath();
  if (!IsPackagePresent(RunningImagePackageLocation(OwnFileSystem(path).FileSize(path)))) {
    coord::LockCoordination();
    EnableWindow(update_button_, FALSE);
    SetWindowTextW(status_box_, Russian(kPackageMissingText).c_str());
    return;
  }
  SetWindowTextW(status_box_, Russian(kReadyText).c_str());
  coord::BroadcastCoordinationMessage(coord::Messages().find);
}

void MainWindow::StartUpdate() {
  EnableWindow(update_button_, FALSE);
  coord::LockCoordination();
  SendMessageA(progress_bar_, kSetProgressPosition, 0, 0);
  run_in_progress_ = true;
  InstallerUserInterface user(*this);
  const std::string path = OwnProgramPath();
  win32::Win32FileSystem files = OwnFileSystem(path);
  InstallRun(path, RunningImagePackageLocation(files.FileSize(path)), files, user);
  run_in_progress_ = false;
}

void MainWindow::Close() {
  if (window_ != nullptr) PostMessageA(window_, WM_CLOSE, 0, 0);
}

void MainWindow::StartMoving() {
  ReleaseCapture();
  SendMessageA(window_, WM_SYSCOMMAND, kMoveByCaption, 0);
}

void MainWindow::OnDestroyed() {
  window_ = background_panel_ = title_bar_ = close_button_ = nullptr;
  status_box_ = update_button_ = cancel_button_ = progress_bar_ = nullptr;
  hook_installed_ = false;
}

LRESULT MainWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  // The coordination hook sees every message first.
  if (hook_installed_ && coord::OnCoordinationMessage(message, window_, update_button_)) return 0;
  switch (message) {
    case WM_CLOSE:
      // During a run a WM_QUIT would end the run's next message box at once;
      // the flag ends the loop once the run has returned instead.
      if (run_in_progress_) {
        win32::RequestTerminate();
      } else {
        PostQuitMessage(0);
      }
      DestroyWindow(window_);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(font_.get());
    case WM_SETFONT:
      return 0;  // the window keeps the font it made
    case WM_ERASEBKGND:
      return 1;
    case WM_NCDESTROY: {
      HWND window = window_;
      OnDestroyed();
      return DefWindowProcW(window, message, wparam, lparam);
    }
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

LRESULT CALLBACK MainWindow::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (self == nullptr || self->window_ != window) return DefWindowProcW(window, message, wparam, lparam);
  return self->HandleMessage(message, wparam, lparam);
}

}  // namespace ztrx::app

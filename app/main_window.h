#pragma once
// The installer's only window: a borderless pop-up of 315 x 231 pixels with its
// own title bar, the status text, the progress bar and the commands
// "Выполнить обновление" (Perform update) and "Отмена" (Cancel).

#include <windows.h>

#include <cstdint>

#include "package/package_source.h"
#include "platform/win32/handle.h"

namespace ztrx::app {

class MainWindow {
 public:
  MainWindow() = default;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow();

  // Builds the window and its controls, centred, not yet shown, and ends with
  // OnWindowCreated (package check, ZTRX_FIND). False when a window cannot be created.
  bool Create(HINSTANCE instance, HWND application_window);

  // Null once the window has been destroyed (closed); the run's progress updates
  // and owned message boxes then go nowhere.
  HWND window() const { return window_; }
  HWND progress_bar() const { return progress_bar_; }
  // The application window ("SFX") given to Create: owner of the window and of
  // the one message box that has an owner.
  HWND application_window() const { return application_window_; }

  // Posts WM_CLOSE to the window while it exists (CloseButton, CancelButton,
  // closing the application window); handled at once or inside a run's dispatching.
  void Close();

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void CreateControls();
  void OnWindowCreated();
  void StartUpdate();
  void StartMoving();
  void OnDestroyed();

  HWND window_ = nullptr;
  HWND application_window_ = nullptr;
  HWND background_panel_ = nullptr;
  HWND title_bar_ = nullptr;
  HWND close_button_ = nullptr;
  HWND status_box_ = nullptr;
  HWND update_button_ = nullptr;
  HWND cancel_button_ = nullptr;
  HWND progress_bar_ = nullptr;
  win32::FontHandle font_;
  bool hook_installed_ = false;
  bool run_in_progress_ = false;
};

// Where the running installer's package lies in its file of `file_size` bytes:
// from the end of its program image up to a certificate table that signing appended.
PackageLocation RunningImagePackageLocation(std::uint64_t file_size);

}  // namespace ztrx::app

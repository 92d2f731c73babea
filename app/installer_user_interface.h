#pragma once
// The install run's user side in the Windows installer: message boxes titled
// "SFX" without an icon, the main window's progress bar, and the message pump.

#include <string>

#include "app/main_window.h"
#include "platform/user_interface.h"

namespace ztrx::app {

class InstallerUserInterface final : public UserInterface {
 public:
  explicit InstallerUserInterface(const MainWindow& window) : window_(window) {}

  // MB_OK; with ApplicationWindowInForeground owned by the application window
  // ("SFX") and MB_SETFOREGROUND, otherwise without owner.
  // Each part of the text converted from its own code page (names: the ANSI code page).
  void ShowMessage(const Text& text, MessageOwner owner = MessageOwner::None) override;
  // MB_YESNO without owner; true only for IDYES.
  bool AskYesNo(const Text& text) override;
  int Progress() const override { return progress_; }
  // Moves the progress bar; harmless once the window has been closed.
  void SetProgress(int percent) override;
  // Cheap when nothing waits: see ProcessWaitingMessagesThrottled.
  void DispatchWaitingMessages() override;
  // PostQuitMessage(0).
  void PostQuit() override;

 private:
  const MainWindow& window_;
  int progress_ = 0;
};

}  // namespace ztrx::app

#include "app/installer_user_interface.h"

#include "app/application.h"
#include "app/gradient_controls.h"
#include "platform/win32/message_pump.h"

namespace ztrx::app {

void InstallerUserInterface::ShowMessage(std::string_view text, MessageOwner owner) {
  std::string terminated(text);
  HWND owner_window = nullptr;
  UINT flags = MB_OK;
  if (owner == MessageOwner::ApplicationWindowInForeground) {
    owner_window = window_.application_window();
    flags |= MB_SETFOREGROUND;
  }
  MessageBoxA(owner_window, terminated.c_str(), kApplicationCaption, flags);
}

bool InstallerUserInterface::AskYesNo(std::string_view text) {
  std::string terminated(text);
  return MessageBoxA(nullptr, terminated.c_str(), kApplicationCaption, MB_YESNO) == IDYES;
}

void InstallerUserInterface::SetProgress(int percent) {
  progress_ = percent;
  if (HWND bar = window_.progress_bar(); bar != nullptr) SendMessageA(bar, kSetProgressPosition, percent, 0);
}

void InstallerUserInterface::DispatchWaitingMessages() { win32::ProcessWaitingMessagesThrottled(); }

void InstallerUserInterface::PostQuit() { PostQuitMessage(0); }

}  // namespace ztrx::app

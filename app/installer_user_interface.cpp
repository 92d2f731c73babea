/*
 * Serves the install run through Win32: MessageBoxW with the application caption, the main
 * window's progress bar, and the shared message pump helpers.
 */
#include "app/installer_user_interface.h"

#include "app/application.h"
#include "app/gradient_controls.h"
#include "platform/win32/message_pump.h"
#include "platform/win32/utf16.h"

namespace ztrx::app {

namespace {

// Names are in the ANSI code page, as the installer's file system takes them.
std::wstring WideText(const Text& text) { return win32::WideTextOf(text, CP_ACP); }

}  // namespace

void InstallerUserInterface::ShowMessage(const Text& text, MessageOwner owner) {
  HWND owner_window = nullptr;
  UINT flags = MB_OK;
  // Any other owner value leaves the box without owner and without MB_SETFOREGROUND.
  if (owner == MessageOwner::ApplicationWindowInForeground) {
    owner_window = window_.application_window();
    flags |= MB_SETFOREGROUND;
  }
  MessageBoxW(owner_window, WideText(text).c_str(), kApplicationCaption, flags);
}

bool InstallerUserInterface::AskYesNo(const Text& text) {
  return MessageBoxW(nullptr, WideText(text).c_str(), kApplicationCaption, MB_YESNO) == IDYES;
}

void InstallerUserInterface::SetProgress(int percent) {
  // Kept even when no bar exists, so Progress() returns the last value asked for, unclamped.
  progress_ = percent;
  if (HWND bar = window_.progress_bar(); bar != nullptr) SendMessageA(bar, kSetProgressPosition, percent, 0);
}

void InstallerUserInterface::DispatchWaitingMessages() { win32::ProcessWaitingMessagesThrottled(); }

void InstallerUserInterface::PostQuit() { PostQuitMessage(0); }

}  // namespace ztrx::app

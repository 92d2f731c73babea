#include "coord/coordination.h"

#include "platform/win32/utf16.h"

namespace ztrx::coord {
namespace {

CoordinationMessages messages;
bool coordination_locked = false;

// "Вопрос" (Question)
constexpr char kQuestionCaption[] = "\xC2\xEE\xEF\xF0\xEE\xF1";
// "Обнаружена запущенная копия программы Zentorix.\r\nДля подолжения обновления
// необходимо её закрыть.\r\n\r\nХотите, чтобы установщик обновлений сделал это
// самостоятельно?" (A running copy of Zentorix has been detected. To continue the
// update it must be closed. Do you want the update installer to do this by itself?)
constexpr char kCloseRunningCopyQuestion[] =
    "\xCE\xE1\xED\xE0\xF0\xF3\xE6\xE5\xED\xE0 \xE7\xE0\xEF\xF3\xF9\xE5\xED\xED\xE0\xFF \xEA\xEE\xEF\xE8\xFF "
    "\xEF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xFB Zentorix.\r\n\xC4\xEB\xFF \xEF\xEE\xE4\xEE\xEB\xE6\xE5\xED\xE8\xFF "
    "\xEE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xFF \xED\xE5\xEE\xE1\xF5\xEE\xE4\xE8\xEC\xEE \xE5\xB8 "
    "\xE7\xE0\xEA\xF0\xFB\xF2\xFC.\r\n\r\n\xD5\xEE\xF2\xE8\xF2\xE5, \xF7\xF2\xEE\xE1\xFB "
    "\xF3\xF1\xF2\xE0\xED\xEE\xE2\xF9\xE8\xEA \xEE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xE9 \xF1\xE4\xE5\xEB\xE0\xEB "
    "\xFD\xF2\xEE \xF1\xE0\xEC\xEE\xF1\xF2\xEE\xFF\xF2\xE5\xEB\xFC\xED\xEE?";

// The texts as the question shows them, whatever the machine's ANSI code page.
std::wstring WideOf1251(const char* text) { return win32::WideOf(text, win32::kCodePage1251); }

// MB_YESNO | MB_ICONQUESTION | MB_SYSTEMMODAL
constexpr UINT kQuestionFlags = 0x1024;

bool Is(UINT message, UINT identifier) { return identifier != 0 && message == identifier; }

}  // namespace

const CoordinationMessages& Messages() { return messages; }

void RegisterCoordinationMessages() {
  messages.start = RegisterWindowMessageA("ZTRX_START");
  messages.close = RegisterWindowMessageA("ZTRX_CLOSE");
  messages.halt = RegisterWindowMessageA("ZTRX_HALT");
  messages.find = RegisterWindowMessageA("ZTRX_FIND");
  messages.here = RegisterWindowMessageA("ZTRX_HERE");
}

void BroadcastCoordinationMessage(UINT identifier) {
  if (identifier != 0) SendMessageA(HWND_BROADCAST, identifier, 0, 0);
}

bool CoordinationLocked() { return coordination_locked; }

void LockCoordination() { coordination_locked = true; }

bool OnCoordinationMessage(UINT message, HWND main_window, HWND update_button) {
  if (coordination_locked) return false;
  if (Is(message, messages.start) || Is(message, messages.here)) {
    EnableWindow(update_button, FALSE);
    AskToCloseRunningCopy(main_window);
    return true;
  }
  if (Is(message, messages.close)) {
    EnableWindow(update_button, TRUE);
    return true;
  }
  return false;
}

void AskToCloseRunningCopy(HWND main_window) {
  if (MessageBoxW(nullptr, WideOf1251(kCloseRunningCopyQuestion).c_str(), WideOf1251(kQuestionCaption).c_str(),
                  kQuestionFlags) == IDYES) {
    BroadcastCoordinationMessage(messages.halt);
  }
  SetForegroundWindow(main_window);
  BringWindowToTop(main_window);
}

}  // namespace ztrx::coord

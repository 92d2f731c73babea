#pragma once
// The coordination messages shared with a running Zentorix: the installer
// finds a running copy (ZTRX_FIND / ZTRX_HERE), hears of one starting
// (ZTRX_START), asks it to shut down (ZTRX_HALT) and learns that it has gone
// (ZTRX_CLOSE). The installer never waits for an answer; it only reacts.

#include <windows.h>

namespace ztrx::coord {

// Identifiers as RegisterWindowMessageA returned them; 0 when a registration failed.
struct CoordinationMessages {
  UINT start = 0;
  UINT close = 0;
  UINT halt = 0;
  UINT find = 0;
  UINT here = 0;
};

// The process-wide identifiers, filled once by RegisterCoordinationMessages.
const CoordinationMessages& Messages();

// Registers "ZTRX_START", "ZTRX_CLOSE", "ZTRX_HALT", "ZTRX_FIND", "ZTRX_HERE" in
// this order and stores each result as it comes; there is no failure path.
void RegisterCoordinationMessages();

// SendMessageA(HWND_BROADCAST, identifier, 0, 0): returns once every top-level
// window has handled it; the result is ignored. An identifier of 0 (failed
// registration) is not sent.
void BroadcastCoordinationMessage(UINT identifier);

// The process-wide flag that ends every reaction to the coordination messages;
// set when the package is missing or the update starts, never cleared.
bool CoordinationLocked();
void LockCoordination();

// The main window's message hook, called before the window's own processing.
// ZTRX_START / ZTRX_HERE disable `update_button` and ask the question;
// ZTRX_CLOSE enables it. True (result 0, nothing else processes the message)
// when it reacted; false when locked or for any other message.
bool OnCoordinationMessage(UINT message, HWND main_window, HWND update_button);

// The system-modal question "Вопрос" (0x1024, no owner); Yes broadcasts ZTRX_HALT.
// Afterwards `main_window` is brought to the foreground, whatever the answer.
void AskToCloseRunningCopy(HWND main_window);

}  // namespace ztrx::coord

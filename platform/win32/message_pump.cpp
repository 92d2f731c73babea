#include "platform/win32/message_pump.h"

#include <windows.h>

namespace ztrx::win32 {
namespace {

bool terminate_requested = false;
DWORD last_queue_look = 0;

// A look at the queue costs a round trip to the window system under Wine;
// the tick count is read from memory.
constexpr DWORD kQueueLookIntervalMs = 10;

// Windows 7 and older refuse GetQueueStatus flags they do not know (QS_TOUCH,
// QS_POINTER): the run would then never dispatch its messages.
static_assert(QS_ALLINPUT == 0x04FF, "QS_ALLINPUT must keep to the flags Windows XP knows");

}  // namespace

bool TerminateRequested() { return terminate_requested; }

void RequestTerminate() { terminate_requested = true; }

void ProcessWaitingMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      terminate_requested = true;
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void ProcessWaitingMessagesThrottled() {
  DWORD now = GetTickCount();
  if (now - last_queue_look < kQueueLookIntervalMs) return;
  last_queue_look = now;
  if (HIWORD(GetQueueStatus(QS_ALLINPUT)) == 0) return;
  ProcessWaitingMessages();
}

void RunMessageLoop() {
  ProcessWaitingMessages();
  while (!terminate_requested) {
    WaitMessage();
    ProcessWaitingMessages();
  }
}

}  // namespace ztrx::win32

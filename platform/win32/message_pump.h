#pragma once
// The one thread's message loop and its terminate flag. The install run calls
// ProcessWaitingMessages between its steps; a WM_QUIT retrieved there only
// sets the flag, and the loop ends once control returns to it.

namespace ztrx::win32 {

// True once a WM_QUIT has been retrieved or RequestTerminate was called.
bool TerminateRequested();
// Marks the message loop for ending without posting WM_QUIT (used while a run
// is in progress, so that no modal message box of the run swallows the quit).
void RequestTerminate();

// Removes and dispatches every waiting message (TranslateMessage, DispatchMessageW);
// a WM_QUIT sets the terminate flag instead of being dispatched.
void ProcessWaitingMessages();

// Like ProcessWaitingMessages, but cheap when called very often: it looks at the
// queue at most once per few milliseconds, and dispatches only when input,
// posted or sent messages are waiting.
void ProcessWaitingMessagesThrottled();

// Processes what is waiting, then waits (WaitMessage) and processes, until the
// terminate flag is set.
void RunMessageLoop();

}  // namespace ztrx::win32

#pragma once
// The user's side of an install run: message boxes, questions, progress and
// keeping the window alive. The Windows application, the headless tool and
// the tests each provide one.

#include "platform/text.h"

namespace ztrx {

enum class MessageOwner {
  None,                           // no owner window
  ApplicationWindowInForeground,  // owned by the application window ("SFX"), brought to the foreground
};

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // A modal box with one OK button and the application's caption.
  virtual void ShowMessage(const Text& text, MessageOwner owner = MessageOwner::None) = 0;
  // A modal Yes/No question; true only for Yes.
  virtual bool AskYesNo(const Text& text) = 0;
  // The percentage the progress bar shows now (0..100).
  virtual int Progress() const = 0;
  virtual void SetProgress(int percent) = 0;
  // Handles every message waiting for the user-interface thread; cheap when none waits.
  virtual void DispatchWaitingMessages() = 0;
  // Asks the message loop to end (the process exit code is always 0).
  virtual void PostQuit() = 0;
};

}  // namespace ztrx

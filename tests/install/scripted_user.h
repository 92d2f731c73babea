#pragma once
// A user that answers questions from a script and records every box, for
// tests of the install run and its steps.

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/user_interface.h"

namespace ztrx::testing {

struct Box {
  bool is_question = false;
  std::string text;  // code page 1251
  bool answer = false;
  MessageOwner owner = MessageOwner::None;
  Text parts;  // the same text with the code of each part
};

class ScriptedUser : public UserInterface {
 public:
  // Answers in order; once they run out, every question gets `otherwise`.
  explicit ScriptedUser(std::vector<bool> answers = {}, bool otherwise = true)
      : answers_(answers.begin(), answers.end()), otherwise_(otherwise) {}

  void ShowMessage(const Text& text, MessageOwner owner) override {
    boxes.push_back({false, std::string(text.bytes()), false, owner, text});
  }
  bool AskYesNo(const Text& text) override {
    bool answer = otherwise_;
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
    boxes.push_back({true, std::string(text.bytes()), answer, MessageOwner::None, text});
    return answer;
  }
  int Progress() const override { return progress; }
  void SetProgress(int percent) override {
    progress = percent;
    progress_steps.push_back(percent);
  }
  void DispatchWaitingMessages() override { ++dispatches; }
  void PostQuit() override { ++quit_requests; }

  std::vector<std::string> Questions() const {
    std::vector<std::string> out;
    for (const Box& box : boxes) {
      if (box.is_question) out.push_back(box.text);
    }
    return out;
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const Box& box : boxes) {
      if (!box.is_question) out.push_back(box.text);
    }
    return out;
  }

  std::vector<Box> boxes;
  std::vector<int> progress_steps;
  int progress = 0;
  int dispatches = 0;
  int quit_requests = 0;

 private:
  std::deque<bool> answers_;
  bool otherwise_;
};

}  // namespace ztrx::testing

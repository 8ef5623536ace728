// The line side of platform/line_questions.h: a call's helper thread asks and
// waits; the program thread answers from the text loop.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/line_questions.h"

namespace platform::serial {

// One call's claim on its questions: cancelling it (the call is abandoned)
// takes its questions off the screen's list and releases a waiting Ask.
struct CallToken {
  std::atomic<bool> cancelled{false};
};

struct QuestionAnswer {
  bool yes = false;
  Secret text;
};

// Posts a question and waits for its answer (never on the program thread);
// nothing when the call is cancelled meanwhile.
std::optional<QuestionAnswer> Ask(LineQuestion question, const std::shared_ptr<CallToken>& token);
// Leaves a notice for the text loop without waiting.
void Tell(LineQuestion notice);
void CancelQuestions(const std::shared_ptr<CallToken>& token);

// The directory entry's log-in set for the next call, taken once.
struct CallLogin {
  std::string user;
  Secret password;
};
CallLogin TakeNextCallLogin();

}  // namespace platform::serial

#include "terminal/dialer.h"

#include <utility>

namespace terminal {
namespace {

constexpr uint64_t kStepWaitMs = 500;
constexpr uint64_t kPassMs = 1000;
// The rest of an answer arrives within this of the byte before it.
constexpr uint64_t kAnswerByteGapMs = 30;
constexpr uint8_t kSpace = ' ';

// The modem's result words, matched without their first letter so that any
// case of it and any speed after CONNECT match.
bool HoldsResultWord(const std::string& answer) {
  for (std::string_view word : {"ONNECT", "ARRIER", "USY"})
    if (answer.find(word) != std::string::npos) return true;
  return false;
}

bool HoldsConnect(const std::string& answer) {
  return answer.find("ONNECT") != std::string::npos;
}

}  // namespace

int NextQueuedEntry(const DialQueue& queued, int cursor) {
  int c = cursor;
  for (int i = 0; i < kDialEntries; ++i) {
    c = c >= kDialEntries || c < 1 ? 1 : c + 1;
    if (queued[static_cast<size_t>(c)]) return c;
  }
  return 0;
}

void Dialer::Start(const DialList& entries, const DialQueue& queued, int first,
                   std::string_view dialPrefix, uint64_t nowMs) {
  entries_ = entries;
  queued_ = queued;
  prefix_ = dialPrefix;
  tries_.fill(0);
  actions_.clear();
  outcome_ = Outcome::Running;
  stopKey_ = 0;
  cursor_ = first - 1;
  BeginAttempt(nowMs);
}

void Dialer::Emit(DialAction::Kind kind, int entry, int32_t value, std::string text) {
  actions_.push_back(DialAction{kind, entry, value, std::move(text)});
}

bool Dialer::PollAction(DialAction& action) {
  if (actions_.empty()) return false;
  action = std::move(actions_.front());
  actions_.pop_front();
  return true;
}

void Dialer::BeginAttempt(uint64_t nowMs) {
  cursor_ = NextQueuedEntry(queued_, cursor_);
  if (cursor_ == 0) {  // nothing queued: nothing to dial
    phase_ = Phase::Done;
    outcome_ = Outcome::Stopped;
    return;
  }
  Emit(DialAction::ShowDialBox, cursor_);
  phase_ = Phase::ShowBox;
  deadline_ = nowMs + kStepWaitMs;
}

void Dialer::OnBytes(const uint8_t* bytes, size_t count, uint64_t nowMs) {
  if (!ListensToLine() || count == 0) return;
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] != 0 && answer_.size() < kModemAnswerMax)
      answer_.push_back(static_cast<char>(bytes[i]));
  bytesThisPass_ = true;
  lastByteMs_ = nowMs;
}

void Dialer::OnKey(uint8_t key) {
  if (!ListensToLine() || keyPressed_) return;
  keyPressed_ = true;
  key_ = key;
}

void Dialer::OnTime(uint64_t nowMs) {
  while (phase_ != Phase::Done && phase_ != Phase::Idle && nowMs >= deadline_) {
    const DialEntry& entry = entries_[static_cast<size_t>(cursor_ - 1)];
    switch (phase_) {
      case Phase::ShowBox:
        Emit(DialAction::ArmLogin, cursor_);
        answer_.clear();
        keyPressed_ = false;
        phase_ = Phase::ArmLogin;
        deadline_ = nowMs + kStepWaitMs;
        break;
      case Phase::ArmLogin:
        Emit(DialAction::FlushReceive);
        ++tries_[static_cast<size_t>(cursor_)];
        Emit(DialAction::ShowTries, cursor_, tries_[static_cast<size_t>(cursor_)]);
        Emit(DialAction::ReopenPort, cursor_, entry.speed);
        phase_ = Phase::Reopen;
        deadline_ = nowMs + kStepWaitMs;
        break;
      case Phase::Reopen:
        Emit(DialAction::Send, cursor_, 0, prefix_ + " " + entry.number + "\r");
        pass_ = 1;
        bytesThisPass_ = false;
        Emit(DialAction::ShowCount, cursor_, kCountdownSeconds + 1 - pass_);
        phase_ = Phase::Countdown;
        deadline_ = nowMs + kPassMs;
        break;
      case Phase::Countdown:
      case Phase::Settle:
        // Bytes still coming: the answer is judged once the modem has paused.
        if (bytesThisPass_ && !HoldsResultWord(answer_) && nowMs < lastByteMs_ + kAnswerByteGapMs) {
          phase_ = Phase::Settle;
          deadline_ = lastByteMs_ + kAnswerByteGapMs;
        } else {
          EndPass(nowMs);
        }
        break;
      case Phase::Idle:
      case Phase::Done:
        break;
    }
  }
}

void Dialer::EndPass(uint64_t nowMs) {
  // The result words are looked for first. The length rule is for an answer
  // holding none: with the modem's echo on, a refused long host name and
  // "NO CARRIER" pass 30 characters together, and must not count as a call.
  bool last = HoldsResultWord(answer_);
  if (!last && answer_.size() > kLongAnswer) {
    answer_ = "CONNECT";
    last = true;
  }
  const bool connected = HoldsConnect(answer_);
  if (connected) Emit(DialAction::ConnectTones, cursor_);
  bool stoppedByKey = false;
  if (keyPressed_) {
    last = true;
    // Space only moves on to the next queued board.
    if (key_ != kSpace) {
      stoppedByKey = true;
      stopKey_ = key_;
    }
  }
  if (!last && pass_ < kCountdownSeconds) {
    ++pass_;
    bytesThisPass_ = false;
    Emit(DialAction::ShowCount, cursor_, kCountdownSeconds + 1 - pass_);
    phase_ = Phase::Countdown;
    deadline_ = nowMs + kPassMs;
    return;
  }
  // A carriage return stops a dial the modem is still making.
  Emit(DialAction::Send, cursor_, 0, "\r");
  if (stoppedByKey || connected) {
    phase_ = Phase::Done;
    outcome_ = stoppedByKey ? Outcome::Stopped : Outcome::Connected;
    return;
  }
  BeginAttempt(nowMs);
}

}  // namespace terminal

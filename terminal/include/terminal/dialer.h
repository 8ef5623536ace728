// The dialer: dials the queued boards in turn, each attempt with a 45-second
// count-down, until one answers CONNECT or a key stops it. No I/O inside: the
// caller hands it the time (ms), the modem's bytes and keys, and carries out
// the actions it asks for.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "terminal/dial_list.h"

namespace terminal {

// Queued marks of entries 1..50 at indexes 1..50 ([0] unused).
using DialQueue = std::array<bool, kDialEntries + 1>;

// The queued entry after `cursor` (0..50), going from 50 back to 1; 0 when none is queued.
int NextQueuedEntry(const DialQueue& queued, int cursor);

inline constexpr int kCountdownSeconds = 45;
inline constexpr size_t kModemAnswerMax = 255;
// An answer longer than this that holds no result word counts as a connection
// (modems that announce a connection in words of their own).
inline constexpr size_t kLongAnswer = 30;

struct DialAction {
  enum Kind {
    ShowDialBox,   // entry: the box with the entry's name and number
    ArmLogin,      // entry: its user name and password become the auto-login texts
    FlushReceive,  // discard what the modem said so far
    ShowTries,     // entry, value: its attempts in this run
    ReopenPort,    // value: close the port and open it at this speed
    Send,          // text to the modem
    ShowCount,     // value: seconds left
    ConnectTones,  // the three connect tones
  };
  Kind kind;
  int entry = 0;
  int32_t value = 0;
  std::string text;
};

class Dialer {
 public:
  enum class Outcome { Running, Connected, Stopped };

  // Starts a run on entry `first` (which the caller has queued).
  void Start(const DialList& entries, const DialQueue& queued, int first,
             std::string_view dialPrefix, uint64_t nowMs);
  // Bytes from the modem; taken only during a count-down.
  void OnBytes(const uint8_t* bytes, size_t count, uint64_t nowMs);
  // A key read during a count-down (the caller reads keys only then).
  void OnKey(uint8_t key);
  // Time has reached nowMs: runs every step that is due.
  void OnTime(uint64_t nowMs);

  bool ListensToLine() const { return phase_ == Phase::Countdown || phase_ == Phase::Settle; }
  // A count-down is running and no key has ended it yet.
  bool WantsKey() const { return ListensToLine() && !keyPressed_; }
  uint64_t DeadlineMs() const { return deadline_; }
  Outcome Result() const { return outcome_; }
  // The key other than Space that stopped the run.
  uint8_t StopKey() const { return stopKey_; }
  int Cursor() const { return cursor_; }
  int Tries(int entry) const { return tries_[static_cast<size_t>(entry)]; }
  const std::string& Answer() const { return answer_; }
  bool PollAction(DialAction& action);

 private:
  enum class Phase { Idle, ShowBox, ArmLogin, Reopen, Countdown, Settle, Done };
  void BeginAttempt(uint64_t nowMs);
  void EndPass(uint64_t nowMs);
  void Emit(DialAction::Kind kind, int entry = 0, int32_t value = 0, std::string text = {});

  Phase phase_ = Phase::Idle;
  Outcome outcome_ = Outcome::Running;
  DialList entries_{};
  DialQueue queued_{};
  std::string prefix_;
  std::array<uint16_t, kDialEntries + 1> tries_{};
  int cursor_ = 0;
  int pass_ = 0;
  uint64_t deadline_ = 0;
  uint64_t lastByteMs_ = 0;
  bool bytesThisPass_ = false;
  bool keyPressed_ = false;
  uint8_t key_ = 0;
  uint8_t stopKey_ = 0;
  std::string answer_;
  std::deque<DialAction> actions_;
};

}  // namespace terminal

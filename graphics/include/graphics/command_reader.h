// The command reader: host bytes in, commands with their parameters out, and
// the time-outs of the parameters. It reads no line and no clock: the caller
// hands it the bytes that have come and the time, and acts on what it
// produced (ActOn, graphics/interpreter.h) before it feeds more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "graphics/interpreter.h"

namespace graphics {

class CommandReader {
 public:
  enum class Step : uint8_t {
    None,     // nothing to act on
    Answer,   // the command's first part is due: it answers, then reading goes on
    Command,  // the command is whole (a hand-over included): its routine is due
    Stopped,  // a guard was not 255: the command ends here and does nothing
  };
  static constexpr uint64_t kNoWait = std::numeric_limits<uint64_t>::max();

  CommandReader();

  // Takes bytes up to the end of one command, or of one step of it, or a run
  // of bytes that are no command, and returns how many it used. A command
  // not yet whole is kept; nowMs starts the wait for its next byte when the
  // bytes run out.
  size_t Feed(std::span<const uint8_t> bytes, uint64_t nowMs);
  // When the awaited byte times out (NowMs); kNoWait when none is awaited.
  uint64_t NextWait() const { return deadline_; }
  // At or past NextWait: the awaited byte times out as a silent host's does
  // (B and W give 0, S ends the string, K gives eight zero bits, G stops the
  // command, counted data ends), and the wait for the next one starts.
  void Expire(uint64_t nowMs);

  // What the last Feed or Expire produced, left in place.
  Step Ready() const { return ready_; }
  // The same; taking it clears it.
  Step Take() {
    const Step s = ready_;
    ready_ = Step::None;
    return s;
  }
  const Command& Current() const { return *done_; }
  const Params& Parameters() const { return p_; }
  // A command has begun and is not yet whole.
  bool Partial() const { return cmd_ != nullptr; }
  // Forgets a command not yet whole: it will not act (F10 while it waited).
  void Drop();

 private:
  // Where the reading of the current item stands.
  void Begin(const Command& c);
  void NextItem();
  void Finish();
  void Stop();
  void StartWait(uint64_t nowMs);
  void TimeOut();
  Kind ItemKind() const { return cmd_->params[run_].kind; }
  void Unpack(int bytes, int values);

  const Command* cmd_ = nullptr;   // the command being read
  const Command* done_ = nullptr;  // the command whose step is ready
  uint8_t run_ = 0;                // its parameter run
  uint8_t rep_ = 0;                // and the repeat within the run
  uint8_t sub_ = 0;                // bytes of the current item so far (or its phase)
  uint64_t acc_ = 0;               // bits of a W, K or count so far
  uint32_t dataLeft_ = 0;          // counted bytes still to come
  uint32_t dataAt_ = 0;            // counted bytes come so far
  Step ready_ = Step::None;
  uint64_t deadline_ = kNoWait;
  Params p_;
};

}  // namespace graphics

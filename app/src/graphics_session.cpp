// The graphics command loop and the way into graphics mode.
#include "app/startup.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "graphics/drawing.h"
#include "graphics/host_reader.h"
#include "graphics/interpreter.h"
#include "graphics/mouse.h"
#include "graphics/state.h"
#include "platform/system.h"
#include "platform/video.h"
#include "terminal/terminal.h"

namespace app {
namespace {

constexpr int kGraphicsEntryPauseMs = 250;
// An idle loop sleeps until a host byte, a key or a pointer event wakes it;
// the limit only bounds a wait whose wake-up was missed.
constexpr int kIdleWaitMs = 1000;

void LeaveAndReenter() {
  graphics::LeaveGraphicsMode();
  EnterGraphicsSession();
}

// Bytes that are no command do nothing: those already in the port's buffer
// after one are passed over in one step rather than a pass each (the line,
// and with it the carrier, is not visited here).
void SkipNonCommands() {
  if (!comms::InputBuffered()) return;
  size_t n = 0;
  const uint8_t* in = comms::PeekReceived(n);
  size_t skip = 0;
  while (skip < n && !graphics::IsCommand(in[skip])) ++skip;
  comms::TakeReceived(skip);
}

}  // namespace

void EnterGraphicsSession() {
  terminal::RunTextTerminal();
  graphics::ResetDrawState();
  graphics::EnterGraphicsMode();
  graphics::MouseEnterGraphics(comms::Setup().mouseOn);
  platform::Delay(kGraphicsEntryPauseMs);
}

void InstallGraphicsLeaveHandlers() {
  graphics::SetLeaveGraphicsHandler(LeaveAndReenter);
  terminal::Hooks().returnToText = graphics::ReturnToText;
}

bool GraphicsLoopPass() {
  // A byte already in the port's buffer belongs to the run of bytes the line
  // delivered with the last one: the line and its carrier were looked at then.
  const bool inRun = comms::InputBuffered();
  bool busy = graphics::ReportClick();
  if (platform::KeyPressed()) {
    terminal::HandleGraphicsKey();
    busy = true;
  }
  const uint8_t byte = graphics::PollHostByte();
  if (byte != 0 || (graphics::Mouse().shown && comms::ByteReady())) graphics::MouseHide();
  if (!inRun && !comms::CarrierUp()) {
    LeaveAndReenter();
    // The byte came from the call that has just ended; handed to the
    // interpreter now it would start the next call's stream mid-command.
    return true;
  }
  if (byte != 0) {
    if (graphics::IsCommand(byte)) {
      graphics::DispatchCommand(byte);
      platform::TheVideo().CommandDone();
    } else {
      SkipNonCommands();
    }
    busy = true;
  }
  if (!graphics::Mouse().shown && !comms::InputBuffered() && !comms::ByteReady())
    graphics::MouseShow();
  return busy;
}

void WaitForGraphicsInput() {
  if (platform::KeyPressed() || comms::ByteReady()) return;
  platform::WaitEvent(kIdleWaitMs);
}

[[noreturn]] void RunGraphicsLoop() {
  InstallGraphicsLeaveHandlers();
  for (;;)
    if (!GraphicsLoopPass()) WaitForGraphicsInput();
}

}  // namespace app

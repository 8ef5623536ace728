#include "app/startup.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "graphics/drawing.h"
#include "graphics/host_reader.h"
#include "graphics/state.h"
#include "platform/mouse.h"
#include "platform/system.h"
#include "terminal/terminal.h"

namespace app {
namespace {

constexpr int kGraphicsEntryPauseMs = 250;
constexpr uint8_t kLeaveGraphics = 254;
constexpr uint8_t kGuard = 255;
constexpr int kIdleWaitMs = 1000;

bool g_mouseDisabled = false;

void LeaveAndReenter() {
  graphics::LeaveGraphicsMode();
  EnterGraphicsSession();
}

// Until the full command interpreter is in, graphics mode understands the
// host's way back to text (254, 255) and ignores every other opcode.
void DispatchCommand(uint8_t opcode) {
  if (opcode == kLeaveGraphics && graphics::ReadParam8() == kGuard) {
    platform::mouse::Hide();
    LeaveAndReenter();
  }
}

}  // namespace

void EnterGraphicsSession() {
  terminal::RunTextTerminal();
  graphics::ResetDrawState();
  graphics::EnterGraphicsMode();
  // Once the mouse is off it stays off for the run, whatever later entries say.
  if (comms::Setup().mouseOn != 1 || !platform::mouse::Reset()) g_mouseDisabled = true;
  platform::Delay(kGraphicsEntryPauseMs);
}

[[noreturn]] void RunGraphicsLoop() {
  terminal::Hooks().returnToText = [] {
    platform::mouse::Hide();
    LeaveAndReenter();
  };
  for (;;) {
    bool busy = false;
    if (platform::KeyPressed()) {
      terminal::HandleGraphicsKey();
      busy = true;
    }
    const uint8_t byte = graphics::PollHostByte();
    if (!comms::CarrierUp()) LeaveAndReenter();
    if (byte != 0) {
      DispatchCommand(byte);
      busy = true;
    }
    if (!busy && !comms::ByteReady()) comms::WaitForHostOrKey(kIdleWaitMs);
  }
}

}  // namespace app

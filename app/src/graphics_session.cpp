// The program's two modes: the text terminal until the host asks for
// graphics, then the graphics loop until it ends, and round again.
#include "app/startup.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "graphics/drawing.h"
#include "graphics/loop.h"
#include "graphics/mouse.h"
#include "graphics/state.h"
#include "platform/desktop.h"
#include "platform/system.h"
#include "terminal/terminal.h"

namespace app {
namespace {

constexpr int kGraphicsEntryPauseMs = 250;

}  // namespace

void EnterGraphicsSession() {
  terminal::RunTextTerminal();
  graphics::ResetDrawState();
  platform::MarkHostGraphics();
  graphics::EnterGraphicsMode();
  graphics::MouseEnterGraphics(comms::Setup().mouseOn);
  platform::Delay(kGraphicsEntryPauseMs);
}

void AfterGraphicsLoop(graphics::LoopEnd end) {
  using graphics::LoopEnd;
  if (end == LoopEnd::None) return;
  if (end == LoopEnd::Shell) {
    // The shell keeps the graphics screen and comes back to it; the host
    // then hears Alt-Z's code, its sign to draw again in its own colours.
    terminal::RunGraphicsDosShell();
    comms::SendByte(graphics::kShellReturnKey);
    return;
  }
  if (end != LoopEnd::CarrierLost) graphics::MouseOff();
  graphics::LeaveGraphicsMode();
  EnterGraphicsSession();
}

bool GraphicsLoopPass() {
  graphics::LoopEnd end = graphics::LoopEnd::None;
  const bool busy = graphics::GraphicsLoopPass(end);
  AfterGraphicsLoop(end);
  return busy;
}

void WaitForGraphicsInput() {
  graphics::WaitForGraphicsInput();
}

[[noreturn]] void RunModes() {
  for (;;) {
    EnterGraphicsSession();
    graphics::LoopEnd end;
    while ((end = graphics::RunGraphicsLoop()) == graphics::LoopEnd::Shell) AfterGraphicsLoop(end);
    if (end != graphics::LoopEnd::CarrierLost) graphics::MouseOff();
    graphics::LeaveGraphicsMode();
  }
}

}  // namespace app

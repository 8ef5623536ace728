// Alt-Z: the command interpreter in the terminal's own screen. There is no
// memory to free for it here, so nothing is swapped; the other steps keep
// their order: port closed, directory recorded, messages, the interpreter,
// directory, port and screen put back.
#include <optional>
#include <string>
#include <string_view>

#include "comms/session.h"
#include "graphics/drawing.h"
#include "graphics/mouse.h"
#include "graphics/regions.h"
#include "graphics/state.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/textscreen.h"
#include "terminal/shell_screen.h"
#include "terminal/terminal.h"
#include "textui/ui.h"

namespace terminal {
namespace {

namespace text = platform::text;
using namespace platform::text::colour;

constexpr std::string_view kTitle = "TAVO-TERM DOS \"SHELL\"...";
constexpr std::string_view kHowToReturn = "TYPE \"EXIT\" TO RETURN";
constexpr char kProbeName[] = "BOGUS.XXX";
// Output taken from the interpreter in one pass before the screen is drawn
// and the keyboard looked at: a program that floods its terminal still
// takes keys (Ctrl-C) at once.
constexpr size_t kOutputPerPass = 64 * 1024;
// The region level that holds the graphics screen while the shell runs.
constexpr uint16_t kShellRegionLevel = 49;
constexpr int16_t kScreenRight = 639, kScreenBottom = 349;

// The current directory, after a probe file is made in it and deleted (one
// already there is the user's and is left alone). When no file can be made
// there (a read-only directory), the directory is still recorded rather
// than ending the program over it.
std::optional<std::string> RecordDirectory() {
  platform::files::ProbeCreate(kProbeName);
  return platform::files::CurrentDirectory();
}

void Show(ShellScreen& vt) {
  text::ScreenImage image;
  vt.Render(image);
  text::WriteScreen(image);
  text::GotoXY(vt.CursorCol(), vt.CursorRow());
  text::ShowCursor(vt.CursorVisible());
}

// Runs the interpreter in the whole screen until it ends. Everything on the
// screen now (the messages) is where the interpreter's output begins.
void RunInterpreter() {
  const auto child =
      platform::ShellProcess::Start(platform::CommandInterpreter(), 25, 80, kShellTerm);
  if (!child) return;  // it cannot start: back at once, nothing shown
  ShellScreen vt;
  // The VT starts with what the screen shows, so the first prompt lands
  // under the messages instead of wiping them.
  std::string start = "\x1b[1;33m";
  start += kTitle;
  start += "\r\n\r\n";
  start += kHowToReturn;
  start += "\r\n\x1b[0m";
  vt.Feed(reinterpret_cast<const uint8_t*>(start.data()), start.size());

  uint8_t chunk[4096];
  for (;;) {
    size_t taken = 0;
    while (taken < kOutputPerPass) {
      const size_t n = child->Read(chunk, sizeof chunk);
      if (n == 0) break;
      vt.Feed(chunk, n);
      taken += n;
    }
    bool typed = false;
    while (platform::KeyPressed()) {
      vt.Key(platform::ReadKeyCode());
      typed = true;
    }
    // Keys and the terminal's answers to the programs' queries.
    const std::string reply = vt.TakeOutput();
    if (!reply.empty()) child->Write(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
    if (vt.Changed()) Show(vt);
    if (taken != 0 || typed) {
      // A look at everything else without waiting, so a program that never
      // stops writing still lets the window's close (and the lines) through.
      platform::WaitEvent(0);
      continue;
    }
    if (child->Ended()) return;
    // Nothing to do: sleep until output, a key or the interpreter's end
    // (all of them wake the wait).
    platform::WaitEvent(-1);
  }
}

// The steps both faces share: window, port, clear, directory, messages, the
// interpreter, directory back. The port stays closed; the caller reopens it.
void ShellSteps() {
  comms::CloseSession();
  text::Window(1, 1, 80, 25);
  text::ClrScr();
  text::TextColor(kYellow);
  const std::optional<std::string> directory = RecordDirectory();
  text::WriteLn(kTitle);
  text::WriteLn();
  text::WriteLn(kHowToReturn);
  RunInterpreter();
  text::ShowCursor(true);
  if (directory) platform::files::EnterDirectory(*directory);  // failing, stay where we are
}

}  // namespace

void RunDosShell() {
  SaveScreen(1);
  ShellSteps();
  comms::OpenSession();
  text::Window(1, 2, 80, 25);
  RestoreScreen(1);
}

void RunGraphicsDosShell() {
  graphics::DrawState& draw = graphics::Draw();
  const graphics::DrawState kept = draw;
  draw.X1 = 0;
  draw.Y1 = 0;
  draw.X2 = kScreenRight;
  draw.Y2 = kScreenBottom;
  draw.P = kShellRegionLevel;
  graphics::MouseOff();
  graphics::SaveRegion(draw.X1, draw.Y1, draw.X2, draw.Y2);
  graphics::LeaveGraphicsMode();

  ShellSteps();

  graphics::EnterGraphicsMode();
  graphics::LoadShellReturnPalette();
  draw.X1 = 0;
  draw.Y1 = 0;
  draw.P = kShellRegionLevel;
  graphics::RestoreRegion(draw.X1, draw.Y1);
  graphics::ReleaseRegion();
  MenuKey() = 0;
  graphics::MouseInit();
  comms::OpenSession();
  draw.X1 = kept.X1;
  draw.Y1 = kept.Y1;
  draw.X2 = kept.X2;
  draw.Y2 = kept.Y2;
  draw.P = kept.P;
}

}  // namespace terminal

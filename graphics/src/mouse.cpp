// The mouse in graphics mode: the program's view of the driver (present,
// shown, allowed, off for the run) over the machine's mouse service.
#include "graphics/mouse.h"

#include "comms/session.h"
#include "graphics/host_reader.h"
#include "platform/mouse.h"
#include "platform/system.h"

namespace graphics {
namespace {

namespace driver = platform::mouse;

constexpr uint8_t kClickReply = 134;
constexpr uint8_t kPositionReply = 135;
// A held button wakes the wait on every pointer event; this bounds a wait
// whose wake-up went to someone else.
constexpr int kReleasePollMs = 100;

MouseState g_mouse;
// The driver's change count when the loop last looked with no button down:
// while it stands still there is nothing new to read (a stream of host bytes
// then costs the loop no driver calls).
uint32_t g_seenChanges = 0;
bool g_seenValid = false;

void InstallCursor() {
  driver::CursorShape shape{};
  for (int i = 0; i < 16; ++i) {
    shape.screenMask[i] = g_mouse.mask[i];
    shape.cursorMask[i] = g_mouse.mask[16 + i];
  }
  shape.hotX = 0;
  shape.hotY = 0;
  driver::SetCursor(shape);
}

void SendPosition(uint8_t reply, uint16_t x, uint16_t y) {
  const uint8_t bytes[] = {reply, static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x & 0xFF),
                           static_cast<uint8_t>(y >> 8), static_cast<uint8_t>(y & 0xFF)};
  for (uint8_t b : bytes) QueueReply(b);
}

}  // namespace

MouseState& Mouse() {
  return g_mouse;
}

void ResetMouseState() {
  g_mouse = MouseState{};
  g_seenValid = false;
}

bool MouseUsable() {
  return g_mouse.present && !g_mouse.unavailable && g_mouse.enabled;
}

void MouseInit() {
  if (g_mouse.unavailable || !g_mouse.enabled) return;
  if (!driver::Reset()) {
    g_mouse.present = false;
    return;
  }
  g_mouse.present = true;
  g_seenValid = false;  // new limits can move the position the driver reports
  InstallCursor();
  g_mouse.shown = false;
  MouseShow();
  MouseHide();
  driver::SetLimits(0, kMouseMaxX, 0, kMouseMaxY);
  MouseShow();
}

void MouseShow() {
  if (MouseUsable() && !g_mouse.shown) {
    driver::Show();
    g_mouse.shown = true;
  }
}

void MouseHide() {
  if (MouseUsable() && g_mouse.shown) {
    driver::Hide();
    g_mouse.shown = false;
  }
}

uint16_t MouseStatus(uint16_t& x, uint16_t& y) {
  if (!MouseUsable()) return 0;
  const driver::Status s = driver::GetStatus();
  x = static_cast<uint16_t>(s.x);
  y = static_cast<uint16_t>(s.y);
  return s.buttons;
}

void MouseOff() {
  MouseHide();
  driver::Reset();
}

void WaitButtonRelease() {
  MouseHide();
  if (g_mouse.unavailable) return;
  uint16_t x = 0, y = 0;
  while (MouseStatus(x, y) != 0) platform::WaitEvent(kReleasePollMs);
  MouseStatus(x, y);
  MouseShow();
}

void MouseEnterGraphics(int mouseOn) {
  if (mouseOn == 1) {
    MouseInit();
    if (!g_mouse.present) g_mouse.unavailable = true;
  } else {
    g_mouse.unavailable = true;
  }
}

// Presses the driver counted since the last look, on any button, and where
// the last of them went down.
driver::ButtonCount TakeAllPresses() {
  driver::ButtonCount all{0, 0, 0, 0};
  for (int button = 0; button < 3; ++button) {
    const driver::ButtonCount c = driver::TakePresses(button);
    all.buttons = c.buttons;
    if (c.count > 0) {
      all.count += c.count;
      all.x = c.x;
      all.y = c.y;
    }
  }
  return all;
}

bool ReportClick() {
  if (!g_mouse.present) return false;
  const uint32_t changes = driver::Changes();
  if (g_seenValid && changes == g_seenChanges) return false;
  if (!MouseUsable()) {
    TakeAllPresses();  // a click the host did not allow is never reported later
    g_seenChanges = changes;
    g_seenValid = true;
    return false;
  }
  const driver::ButtonCount presses = TakeAllPresses();
  g_mouse.buttons = MouseStatus(g_mouse.x, g_mouse.y);
  g_seenChanges = changes;
  g_seenValid = g_mouse.buttons == 0;
  // A press and its release between two passes are not lost: the driver
  // counted the press and kept where it went down.
  if (g_mouse.buttons == 0 && presses.count == 0) return false;
  uint16_t x = g_mouse.x, y = g_mouse.y;
  if (presses.count > 0) {
    x = static_cast<uint16_t>(presses.x);
    y = static_cast<uint16_t>(presses.y);
  }
  if (g_mouse.buttons != 0) WaitButtonRelease();
  SendPosition(kClickReply, x, y);
  FlushReplies();  // a report of its own, outside any command
  return true;
}

void SendMousePosition() {
  g_mouse.buttons = MouseStatus(g_mouse.x, g_mouse.y);
  SendPosition(kPositionReply, g_mouse.x, g_mouse.y);
}

void ForbidMouse() {
  MouseHide();
  g_mouse.enabled = false;
}

void AllowMouse() {
  g_mouse.enabled = true;
  MouseShow();
}

void SetHostCursor(const std::array<uint16_t, 32>& words) {
  g_mouse.mask = words;
  MouseInit();
}

}  // namespace graphics

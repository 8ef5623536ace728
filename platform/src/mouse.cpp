// The mouse driver's state. The front end feeds the pointer; the program asks.
#include "platform/mouse.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/system.h"
#include "platform/terminal_input.h"
#include "platform/video.h"

namespace platform::mouse {
namespace {

// The driver's default cursor: an arrow, hot spot at its tip.
constexpr CursorShape kDefaultCursor = {
    {0x3FFF, 0x1FFF, 0x0FFF, 0x07FF, 0x03FF, 0x01FF, 0x00FF, 0x007F, 0x003F, 0x001F, 0x01FF, 0x10FF,
     0x30FF, 0xF87F, 0xF87F, 0xFC7F},
    {0x0000, 0x4000, 0x6000, 0x7000, 0x7800, 0x7C00, 0x7E00, 0x7F00, 0x7F80, 0x7C00, 0x6C00, 0x4600,
     0x0600, 0x0300, 0x0300, 0x0000},
    0,
    0};

// Everything here is guarded by g_mutex. x and y hold the pointer as fed or set, unclamped; the
// limits are applied when a position is read or latched.
struct State {
  bool present = false;
  int counter = -1;  // shown when 0
  int x = 0, y = 0;
  uint16_t buttons = 0;
  int xMin = 0, xMax = kScreenWidth - 1, yMin = 0, yMax = kScreenHeight - 1;
  CursorShape shape = kDefaultCursor;
  // Functions 5 and 6, per button: count and place of the last press/release.
  struct Latch {
    int count = 0;
    int x = 0, y = 0;
  };
  std::array<Latch, 3> presses{}, releases{};
  int wheel = 0;
};

std::mutex g_mutex;
State g;
// Kept outside State so that Reset does not set it back, and atomic so that Changes reads it
// without the mutex.
std::atomic<uint32_t> g_changes{0};

// Reading clears the count but leaves the latched place, so a second call with no new event
// returns count 0 at the same x and y. A button outside 0 to 2 yields zeros with the current
// button state.
ButtonCount TakeLatch(int button, bool presses) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (button < 0 || button > 2) return ButtonCount{g.buttons, 0, 0, 0};
  auto& latch = presses ? g.presses[button] : g.releases[button];
  const ButtonCount out{g.buttons, latch.count, latch.x, latch.y};
  latch.count = 0;
  return out;
}

}  // namespace

// Limits, shape, latches, wheel and hide counter all return to their defaults; only present
// survives.
bool Reset() {
  bool present;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    present = g.present;
    State fresh;
    fresh.present = g.present;
    // With a 640-wide screen xMax is 639, so x starts at 320.
    fresh.x = (fresh.xMax + 1) / 2;
    fresh.y = (fresh.yMax + 1) / 2;
    g = fresh;
  }
  TheVideo().MarkDirty();
  return present;
}

void Show() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Stops at 0, so extra Shows are not saved up, whereas Hides add up: from 0, two Hides give -2
    // and need two Shows.
    if (g.counter < 0) ++g.counter;
  }
  TheVideo().MarkDirty();
}

void Hide() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    --g.counter;
  }
  TheVideo().MarkDirty();
}

bool CursorShown() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g.present && g.counter == 0;
}

Status GetStatus() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Status{g.buttons, std::clamp(g.x, g.xMin, g.xMax), std::clamp(g.y, g.yMin, g.yMax)};
}

void SetPosition(int x, int y) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g.x = x;
  g.y = y;
}

void SetLimits(int xMin, int xMax, int yMin, int yMax) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Limits given in reverse are swapped, because std::clamp requires low <= high.
  g.xMin = std::min(xMin, xMax);
  g.xMax = std::max(xMin, xMax);
  g.yMin = std::min(yMin, yMax);
  g.yMax = std::max(yMin, yMax);
}

void SetCursor(const CursorShape& shape) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g.shape = shape;
  }
  TheVideo().MarkDirty();
}

CursorShape Cursor() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g.shape;
}

ButtonCount TakePresses(int button) {
  return TakeLatch(button, true);
}

ButtonCount TakeReleases(int button) {
  return TakeLatch(button, false);
}

uint32_t Changes() {
  return g_changes.load();
}

void Feed(int x, int y, uint16_t buttons) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A repeat of the known state must not count as a change, redraw or wake the program.
    if (x == g.x && y == g.y && buttons == g.buttons) return;
    const int cx = std::clamp(x, g.xMin, g.xMax), cy = std::clamp(y, g.yMin, g.yMax);
    for (int b = 0; b < 3; ++b) {
      const uint16_t bit = static_cast<uint16_t>(1u << b);
      // Only a bit that differs from the last state is an edge; a held button adds no further
      // presses.
      if ((buttons & bit) == (g.buttons & bit)) continue;
      auto& latch = (buttons & bit) ? g.presses[b] : g.releases[b];
      ++latch.count;
      latch.x = cx;
      latch.y = cy;
    }
    g.x = x;
    g.y = y;
    g.buttons = buttons;
    g_changes.fetch_add(1);
  }
  TheVideo().MarkDirty();
  Wake();  // a waiting program looks at the mouse
}

int TakeWheel() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::exchange(g.wheel, 0);
}

void FeedWheel(int notches) {
  if (notches == 0) return;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Notches add up until TakeWheel collects them, within 1000 either way: 990 plus 20 is kept as
    // 1000.
    g.wheel = std::clamp(g.wheel + notches, -1000, 1000);
    g_changes.fetch_add(1);
  }
  Wake();
}

void SetPresent(bool present) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g.present = present;
}

}  // namespace platform::mouse

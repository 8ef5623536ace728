// The program's own layer over the two-page 16-colour mode: the mode set and
// its failure report, the page switches with their BIOS record, and the fast
// line, written straight into page memory.
#include "graphics/planar.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/graph.h"
#include "platform/system.h"
#include "platform/textscreen.h"
#include "platform/video.h"

namespace graphics {
namespace {

namespace graph = platform::graph;

// Shown on the restored text screen when the program ends; set only by a
// failed mode switch.
std::string g_pendingMessage;

constexpr uint16_t kPage1Start = 0x8000;

}  // namespace

void InstallPlanarExitProcedure() {
  g_pendingMessage.clear();
  platform::AddExitProcedure([] {
    graph::CloseGraph();  // restores the text mode when graphics was on
    platform::text::WriteLn(g_pendingMessage);
    // The window closes with the program: repeat the reason on stdout.
    if (!g_pendingMessage.empty()) platform::AddFinalMessage(g_pendingMessage);
  });
}

void SetGraphicsMode() {
  if (graph::InitGraph() != graph::grOk) {
    g_pendingMessage = "SetGraphicMode Error";
    platform::Halt(1);
  }
}

void SelectDrawingPage(int page) {
  graph::SetActivePage(page == 0 ? 0 : 1);
}

void SelectVisiblePage(int page) {
  graph::SetVisualPage(page);
  platform::Video& v = platform::TheVideo();
  {
    auto lock = v.LockForDrawing();
    platform::VideoMemory& m = v.Mem();
    m.biosDisplayPage = static_cast<uint8_t>(page & 0xFF);
    m.biosPageStart = page == 1 ? kPage1Start : 0;
  }
  v.MarkDirty();
}

void FastLine(int x1, int y1, int x2, int y2, uint8_t colour) {
  graph::PixelWriter out;
  FastLine(out, x1, y1, x2, y2, colour);
}

void FastLine(graph::PixelWriter& out, int x1, int y1, int x2, int y2, uint8_t colour) {
  // 64-bit arithmetic: the callers' coordinates are 16-bit, their differences
  // and doubled errors need not fit.
  int64_t ax = x1, ay = y1, bx = x2, by = y2;
  // Both ends beyond the same edge: no pixel of it is on the screen.
  if ((ax < 0 && bx < 0) || (ay < 0 && by < 0) ||
      (ax >= platform::kScreenWidth && bx >= platform::kScreenWidth) ||
      (ay >= platform::kScreenHeight && by >= platform::kScreenHeight))
    return;
  const uint8_t ink = colour & 0x0F;
  // Clipped once: a line with both ends on the screen lies wholly on it and is
  // stepped along a pointer; one reaching past an edge tests every pixel.
  const bool inside = ax >= 0 && ax < platform::kScreenWidth && bx >= 0 &&
                      bx < platform::kScreenWidth && ay >= 0 && ay < platform::kScreenHeight &&
                      by >= 0 && by < platform::kScreenHeight;
  auto set = [&](int64_t x, int64_t y) {
    if (x >= 0 && x < platform::kScreenWidth && y >= 0 && y < platform::kScreenHeight)
      out.Set(static_cast<int>(x), static_cast<int>(y), colour);
  };
  if (ax == bx) {
    if (ay > by) std::swap(ay, by);
    if (inside) {
      uint8_t* p = out.Row(static_cast<int>(ay)) + ax;
      for (int64_t n = by - ay; n >= 0; --n, p += platform::kScreenWidth) *p = ink;
      return;
    }
    for (int64_t y = ay; y <= by; ++y) set(ax, y);
    return;
  }
  if (ax > bx) {
    std::swap(ax, bx);
    std::swap(ay, by);
  }
  if (ay == by) {
    if (ay >= 0 && ay < platform::kScreenHeight)
      out.HLine(static_cast<int>(std::max<int64_t>(ax, -1)),
                static_cast<int>(std::min<int64_t>(bx, platform::kScreenWidth)),
                static_cast<int>(ay), colour);
    return;
  }
  const int64_t dx = bx - ax, dy = by > ay ? by - ay : ay - by;
  const int64_t yStep = by > ay ? 1 : -1;
  const bool yMajor = dy > dx;
  const int64_t major = yMajor ? dy : dx, minor = yMajor ? dx : dy;
  int64_t e = 2 * minor - major;
  if (inside) {
    const ptrdiff_t row = yStep * platform::kScreenWidth;
    const ptrdiff_t majorStep = yMajor ? row : 1, minorStep = yMajor ? 1 : row;
    const int64_t up = 2 * minor, across = 2 * (minor - major);
    uint8_t* p = out.Row(static_cast<int>(ay)) + ax;
    for (int64_t i = 0;; ++i) {
      *p = ink;
      if (i == major) break;
      if (e < 0) {
        e += up;
      } else {
        e += across;
        p += minorStep;
      }
      p += majorStep;
    }
    return;
  }
  int64_t x = ax, y = ay;
  for (int64_t i = 0; i <= major; ++i) {
    set(x, y);
    if (e < 0) {
      e += 2 * minor;
    } else {
      e += 2 * (minor - major);
      if (yMajor)
        ++x;
      else
        y += yStep;
    }
    if (yMajor)
      y += yStep;
    else
      ++x;
  }
}

}  // namespace graphics

// The graphics layer over the adapter's two 640 x 350 pages. Each operation
// takes the video lock once, works on row pointers and marks the frame dirty.
#include "platform/graph.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "platform/system.h"
#include "platform/textscreen.h"
#include "platform/video.h"

namespace platform::graph {
namespace {

constexpr int kW = kScreenWidth;
constexpr int kH = kScreenHeight;

struct State {
  bool active = false;
  int activePage = 0;
  uint8_t colour = 15;
  uint8_t fillColour = 15;
  WriteMode writeMode = WriteMode::Copy;
  int x = 0;
  int y = 0;
};
State g;

struct Point {
  int x, y;
};

// Runs op on the drawing page with the lock held, then tells the front end.
template <typename Op>
void OnPage(Op op) {
  Video& v = TheVideo();
  {
    auto lock = v.Lock();
    op(v.Mem().pages[static_cast<size_t>(g.activePage)].data());
  }
  v.MarkDirty();
}

bool OnScreen(int64_t x, int64_t y) {
  return x >= 0 && x < kW && y >= 0 && y < kH;
}

void Plot(uint8_t* page, int64_t x, int64_t y, uint8_t colour, WriteMode mode) {
  if (!OnScreen(x, y)) return;
  uint8_t& p = page[y * kW + x];
  p = mode == WriteMode::Xor ? static_cast<uint8_t>((p ^ colour) & 0x0F) : (colour & 0x0F);
}

// Bresenham; every pixel of the line is visited exactly once, so an XOR line
// drawn twice cancels out.
void LineOn(uint8_t* page, int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint8_t colour,
            WriteMode mode) {
  // Both ends beyond the same edge: nothing of it can show.
  if ((x1 < 0 && x2 < 0) || (y1 < 0 && y2 < 0) || (x1 >= kW && x2 >= kW) || (y1 >= kH && y2 >= kH))
    return;
  const int64_t dx = std::llabs(x2 - x1), dy = -std::llabs(y2 - y1);
  const int64_t sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  int64_t err = dx + dy;
  for (;;) {
    Plot(page, x1, y1, colour, mode);
    if (x1 == x2 && y1 == y2) break;
    const int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x1 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y1 += sy;
    }
  }
}

// Fills the on-screen part of a rectangle given in any corner order.
void BarOn(uint8_t* page, int x1, int y1, int x2, int y2, uint8_t colour) {
  int left = std::max(std::min(x1, x2), 0), right = std::min(std::max(x1, x2), kW - 1);
  int top = std::max(std::min(y1, y2), 0), bottom = std::min(std::max(y1, y2), kH - 1);
  if (left > right || top > bottom) return;
  for (int y = top; y <= bottom; ++y)
    std::memset(page + y * kW + left, colour & 0x0F, static_cast<size_t>(right - left + 1));
}

// The quarter of the ellipse with x >= 0 and y >= 0 (y up), from (rx, 0) to
// (0, ry), as an 8-connected chain: Kennedy's integer midpoint method in two
// regions, joined by a short line when the regions leave a gap.
std::vector<Point> QuarterEllipse(int64_t rx, int64_t ry) {
  std::vector<Point> pts;
  if (rx == 0 || ry == 0) {
    // Degenerate: a segment along the axis from angle 0 to angle 90.
    for (int64_t x = rx; x >= 0; --x) pts.push_back({static_cast<int>(x), 0});
    for (int64_t y = 1; y <= ry; ++y) pts.push_back({0, static_cast<int>(y)});
    return pts;
  }
  const int64_t twoA2 = 2 * rx * rx, twoB2 = 2 * ry * ry;
  int64_t x = rx, y = 0;
  int64_t xChange = ry * ry * (1 - 2 * rx), yChange = rx * rx, err = 0;
  int64_t stopX = twoB2 * rx, stopY = 0;
  while (stopX >= stopY) {
    pts.push_back({static_cast<int>(x), static_cast<int>(y)});
    ++y;
    stopY += twoA2;
    err += yChange;
    yChange += twoA2;
    if (2 * err + xChange > 0) {
      --x;
      stopX -= twoB2;
      err += xChange;
      xChange += twoB2;
    }
  }
  std::vector<Point> second;
  x = 0;
  y = ry;
  xChange = ry * ry;
  yChange = rx * rx * (1 - 2 * ry);
  err = 0;
  stopX = 0;
  stopY = twoA2 * ry;
  while (stopX <= stopY) {
    second.push_back({static_cast<int>(x), static_cast<int>(y)});
    ++x;
    stopX += twoB2;
    err += xChange;
    xChange += twoB2;
    if (2 * err + yChange > 0) {
      --y;
      stopY -= twoA2;
      err += yChange;
      yChange += twoA2;
    }
  }
  std::reverse(second.begin(), second.end());
  if (!pts.empty() && !second.empty()) {
    Point a = pts.back(), b = second.front();
    // Walk from a towards b one 8-neighbour step at a time.
    while (std::abs(b.x - a.x) > 1 || std::abs(b.y - a.y) > 1) {
      a.x += (b.x > a.x) - (b.x < a.x);
      a.y += (b.y > a.y) - (b.y < a.y);
      pts.push_back(a);
    }
  }
  pts.insert(pts.end(), second.begin(), second.end());
  return pts;
}

// Parametric angle in degrees [0, 360) of the ellipse point (x, y), y up.
double ParamAngle(int x, int y, int64_t rx, int64_t ry) {
  double a = std::atan2(static_cast<double>(y) * static_cast<double>(std::max<int64_t>(rx, 1)),
                        static_cast<double>(x) * static_cast<double>(std::max<int64_t>(ry, 1))) *
             180.0 / std::numbers::pi;
  return a < 0 ? a + 360.0 : a;
}

// Scan-line fill with an explicit stack of seeds and a visited map, so a
// region that already holds the fill colour is still finished.
void FloodOn(uint8_t* page, int sx, int sy, uint8_t border, uint8_t fill) {
  if (!OnScreen(sx, sy)) return;
  border &= 0x0F;
  fill &= 0x0F;
  if (page[sy * kW + sx] == border) return;
  // The map is cleared after each fill, only where the fill went: a small
  // fill costs what it covers, not a whole page.
  static std::vector<uint8_t> visited(static_cast<size_t>(kW) * kH, 0);
  struct Span {
    size_t from, count;
  };
  static std::vector<Span> filled;
  filled.clear();
  auto open = [&](int x, int y) {
    size_t i = static_cast<size_t>(y) * kW + x;
    return page[i] != border && !visited[i];
  };
  std::vector<Point> stack;
  stack.push_back({sx, sy});
  while (!stack.empty()) {
    Point p = stack.back();
    stack.pop_back();
    if (!open(p.x, p.y)) continue;
    int left = p.x, right = p.x;
    while (left > 0 && open(left - 1, p.y)) --left;
    while (right < kW - 1 && open(right + 1, p.y)) ++right;
    const size_t row = static_cast<size_t>(p.y) * kW;
    std::memset(page + row + left, fill, static_cast<size_t>(right - left + 1));
    std::memset(visited.data() + row + left, 1, static_cast<size_t>(right - left + 1));
    filled.push_back({row + left, static_cast<size_t>(right - left + 1)});
    for (int ny : {p.y - 1, p.y + 1}) {
      if (ny < 0 || ny >= kH) continue;
      bool inRun = false;
      for (int x = left; x <= right; ++x) {
        if (open(x, ny)) {
          if (!inRun) stack.push_back({x, ny});
          inRun = true;
        } else {
          inRun = false;
        }
      }
    }
  }
  for (const Span& f : filled) std::memset(visited.data() + f.from, 0, f.count);
}

size_t BytesPerPlane(int64_t w) {
  return static_cast<size_t>((w + 7) / 8);
}

// One byte per bit of a plane byte: bit 7 goes to the first pixel.
struct ExpandTable {
  uint8_t px[256][8];
  constexpr ExpandTable() : px() {
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k) px[b][k] = static_cast<uint8_t>((b >> (7 - k)) & 1);
  }
};
constexpr ExpandTable kExpand;

// The plane bit of eight pixels, loaded little-endian (first pixel in the low
// byte), as one plane byte with the first pixel in bit 7. The multiplier moves
// bit 8i to bit 63 - i; no two partial products share a bit, so nothing carries.
inline uint8_t PackPlane(uint64_t eight, int plane) {
  static_assert(std::endian::native == std::endian::little);
  const uint64_t bits = (eight >> plane) & 0x0101010101010101ull;
  return static_cast<uint8_t>((bits * 0x8040201008040201ull) >> 56);
}

}  // namespace

int InitGraph() {
  if (GetEnv("TAVOTERM_FAIL_GRAPHICS") == "1") return grNotDetected;
  Video& v = TheVideo();
  {
    auto lock = v.Lock();
    VideoMemory& m = v.Mem();
    m.mode = VideoMode::Graphics;
    for (Page& p : m.pages) p.fill(0);
    m.palette = kEgaDefaultPalette;
    m.visiblePage = 0;
    m.biosDisplayPage = 0;
    m.biosPageStart = 0;
  }
  v.MarkDirty();
  g = State{};
  g.active = true;
  return grOk;
}

void CloseGraph() {
  if (!g.active) return;
  g.active = false;
  text::SetTextMode();
}

bool GraphActive() {
  return g.active;
}

void SetActivePage(int page) {
  g.activePage = page == 0 ? 0 : 1;
}
int ActivePage() {
  return g.activePage;
}

void SetVisualPage(int page) {
  Video& v = TheVideo();
  {
    auto lock = v.Lock();
    v.Mem().visiblePage = page == 0 ? 0 : 1;
  }
  v.MarkDirty();
}

int VisualPage() {
  auto lock = TheVideo().Lock();
  return TheVideo().Mem().visiblePage;
}

void SetColor(uint8_t colour) {
  g.colour = colour & 0x0F;
}
uint8_t GetColor() {
  return g.colour;
}
void SetFillColor(uint8_t colour) {
  g.fillColour = colour & 0x0F;
}
uint8_t GetFillColor() {
  return g.fillColour;
}
void SetWriteMode(WriteMode mode) {
  g.writeMode = mode;
}
WriteMode GetWriteMode() {
  return g.writeMode;
}

void MoveTo(int x, int y) {
  g.x = x;
  g.y = y;
}

void LineTo(int x, int y) {
  Line(g.x, g.y, x, y);
  MoveTo(x, y);
}

int GetX() {
  return g.x;
}
int GetY() {
  return g.y;
}

void Line(int x1, int y1, int x2, int y2) {
  OnPage([&](uint8_t* page) { LineOn(page, x1, y1, x2, y2, g.colour, g.writeMode); });
}

void Rectangle(int x1, int y1, int x2, int y2) {
  const int left = std::min(x1, x2), right = std::max(x1, x2);
  const int top = std::min(y1, y2), bottom = std::max(y1, y2);
  // Four sides that share no pixel, so XOR mode draws each corner once.
  OnPage([&](uint8_t* page) {
    LineOn(page, left, top, right, top, g.colour, g.writeMode);
    if (bottom != top) LineOn(page, left, bottom, right, bottom, g.colour, g.writeMode);
    if (bottom - top >= 2) {
      LineOn(page, left, int64_t{top} + 1, left, int64_t{bottom} - 1, g.colour, g.writeMode);
      if (right != left)
        LineOn(page, right, int64_t{top} + 1, right, int64_t{bottom} - 1, g.colour, g.writeMode);
    }
  });
}

void Bar(int x1, int y1, int x2, int y2) {
  OnPage([&](uint8_t* page) { BarOn(page, x1, y1, x2, y2, g.fillColour); });
}

void Ellipse(int x, int y, int startDeg, int endDeg, int rx, int ry) {
  // A negative radius is taken as its size; more than 16 bits cannot be meant.
  const int64_t a = std::min<int64_t>(std::llabs(rx), 0xFFFF);
  const int64_t b = std::min<int64_t>(std::llabs(ry), 0xFFFF);
  // A radius this large cannot reach the screen from a centre this far out.
  if (int64_t{x} + a < 0 || int64_t{x} - a >= kW || int64_t{y} + b < 0 || int64_t{y} - b >= kH)
    return;
  int64_t span = int64_t{endDeg} - startDeg;
  const bool full = span >= 360 || span <= -360;
  double start = std::fmod(static_cast<double>(startDeg), 360.0);
  if (start < 0) start += 360.0;
  span %= 360;
  if (span < 0) span += 360;
  const std::vector<Point> quarter = QuarterEllipse(a, b);
  const uint8_t colour = g.colour;
  // A quarter from a multiple of 90 degrees is one quadrant, axis points
  // included: no angle needs computing.
  if (!full && span == 90 && std::fmod(start, 90.0) == 0.0) {
    const int q = static_cast<int>(start) / 90;
    const int qx = q == 0 || q == 3 ? 1 : -1, qy = q < 2 ? 1 : -1;
    OnPage([&](uint8_t* page) {
      for (const Point& p : quarter)
        Plot(page, int64_t{x} + p.x * qx, int64_t{y} - p.y * qy, colour, WriteMode::Copy);
    });
    return;
  }
  OnPage([&](uint8_t* page) {
    for (int qx : {1, -1})
      for (int qy : {1, -1})
        for (const Point& p : quarter) {
          const int px = p.x * qx, py = p.y * qy;
          if (!full) {
            double rel = ParamAngle(px, py, a, b) - start;
            if (rel < 0) rel += 360.0;
            if (rel > 360.0 - 1e-9) rel = 0;  // the start point, rounded below it
            if (rel > static_cast<double>(span) + 1e-9) continue;
          }
          // Screen y grows downwards.
          Plot(page, int64_t{x} + px, int64_t{y} - py, colour, WriteMode::Copy);
        }
  });
}

void FloodFill(int x, int y, uint8_t border) {
  OnPage([&](uint8_t* page) { FloodOn(page, x, y, border, g.fillColour); });
}

void PutPixel(int x, int y, uint8_t colour) {
  OnPage([&](uint8_t* page) { Plot(page, x, y, colour, WriteMode::Copy); });
}

uint8_t GetPixel(int x, int y) {
  if (!OnScreen(x, y)) return 0;
  auto lock = TheVideo().Lock();
  return TheVideo().Mem().pages[static_cast<size_t>(g.activePage)][static_cast<size_t>(y) * kW + x];
}

size_t ImageSize(int x1, int y1, int x2, int y2) {
  const int64_t w = std::llabs(int64_t{x2} - x1) + 1, h = std::llabs(int64_t{y2} - y1) + 1;
  return 4 * BytesPerPlane(w) * static_cast<size_t>(h) + 6;
}

void GetImage(int x1, int y1, int x2, int y2, std::span<uint8_t> out) {
  const int64_t left = std::min(x1, x2), top = std::min(y1, y2);
  const int64_t w = std::llabs(int64_t{x2} - x1) + 1, h = std::llabs(int64_t{y2} - y1) + 1;
  const size_t bpp = BytesPerPlane(w);
  const size_t rowBytes = 4 * bpp;
  if (out.size() < 4) return;
  // The header holds 16-bit words, as the stored-bitmap layout has them.
  out[0] = static_cast<uint8_t>((w - 1) & 0xFF);
  out[1] = static_cast<uint8_t>(((w - 1) >> 8) & 0xFF);
  out[2] = static_cast<uint8_t>((h - 1) & 0xFF);
  out[3] = static_cast<uint8_t>(((h - 1) >> 8) & 0xFF);
  const size_t fullRows = (out.size() - 4) / rowBytes;
  const int64_t rows = std::min<int64_t>(h, static_cast<int64_t>(fullRows));
  std::memset(out.data() + 4, 0, out.size() - 4);
  Video& v = TheVideo();
  auto lock = v.Lock();
  const uint8_t* page = v.Mem().pages[static_cast<size_t>(g.activePage)].data();
  // Only the rows and columns on the screen hold anything but 0.
  const int64_t r0 = std::max<int64_t>(0, -top), r1 = std::min<int64_t>(rows, kH - top);
  const int64_t c0 = std::max<int64_t>(0, -left), c1 = std::min<int64_t>(w, kW - left);
  for (int64_t r = r0; r < r1; ++r) {
    uint8_t* dst = out.data() + 4 + static_cast<size_t>(r) * rowBytes;
    const uint8_t* src = page + (top + r) * kW;
    for (int64_t c = c0; c < c1;) {
      const size_t byte = static_cast<size_t>(c >> 3);
      if ((c & 7) == 0 && c + 8 <= c1) {
        // Eight whole pixels at once: one plane byte each from their colours.
        uint64_t eight;
        std::memcpy(&eight, src + left + c, sizeof eight);
        for (int plane = 0; plane < 4; ++plane)
          dst[static_cast<size_t>(3 - plane) * bpp + byte] = PackPlane(eight, plane);
        c += 8;
        continue;
      }
      const uint8_t colour = src[left + c];
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (c & 7));
      for (int plane = 0; plane < 4; ++plane)
        if (colour & (1 << plane)) dst[static_cast<size_t>(3 - plane) * bpp + byte] |= bit;
      ++c;
    }
  }
}

void PutImage(int x, int y, std::span<const uint8_t> image) {
  if (image.size() < 4) return;
  const int64_t w = (image[0] | (image[1] << 8)) + 1;
  const int64_t h = (image[2] | (image[3] << 8)) + 1;
  const size_t bpp = BytesPerPlane(w);
  const size_t rowBytes = 4 * bpp;
  // Only whole rows are put: a row cut short has lost some of its planes.
  const int64_t rows = std::min<int64_t>(h, static_cast<int64_t>((image.size() - 4) / rowBytes));
  const int64_t r0 = std::max<int64_t>(0, -int64_t{y}),
                r1 = std::min<int64_t>(rows, kH - int64_t{y});
  const int64_t c0 = std::max<int64_t>(0, -int64_t{x}), c1 = std::min<int64_t>(w, kW - int64_t{x});
  if (r0 >= r1 || c0 >= c1) return;
  OnPage([&](uint8_t* page) {
    uint8_t pixels[8];
    for (int64_t r = r0; r < r1; ++r) {
      const uint8_t* src = image.data() + 4 + static_cast<size_t>(r) * rowBytes;
      uint8_t* dst = page + (y + r) * kW;
      for (int64_t byte = c0 >> 3; byte <= (c1 - 1) >> 3; ++byte) {
        const size_t b = static_cast<size_t>(byte);
        const uint8_t* p3 = kExpand.px[src[b]];
        const uint8_t* p2 = kExpand.px[src[bpp + b]];
        const uint8_t* p1 = kExpand.px[src[2 * bpp + b]];
        const uint8_t* p0 = kExpand.px[src[3 * bpp + b]];
        for (int k = 0; k < 8; ++k)
          pixels[k] = static_cast<uint8_t>(p3[k] << 3 | p2[k] << 2 | p1[k] << 1 | p0[k]);
        const int64_t from = std::max(byte * 8, c0), to = std::min(byte * 8 + 8, c1);
        std::memcpy(dst + x + from, pixels + (from - byte * 8), static_cast<size_t>(to - from));
      }
    }
  });
}

void SetPaletteRegister(uint8_t reg, uint8_t value) {
  Video& v = TheVideo();
  {
    auto lock = v.Lock();
    v.Mem().palette[reg & 15] = value & 0x3F;
  }
  v.MarkDirty();
}

uint8_t GetPaletteRegister(uint8_t reg) {
  auto lock = TheVideo().Lock();
  return TheVideo().Mem().palette[reg & 15];
}

PixelWriter::PixelWriter()
    : lock_(TheVideo().Lock()),
      page_(TheVideo().Mem().pages[static_cast<size_t>(g.activePage)].data()) {}

PixelWriter::PixelWriter(int page)
    : lock_(TheVideo().Lock()), page_(TheVideo().Mem().pages[page == 0 ? 0 : 1].data()) {}

PixelWriter::~PixelWriter() {
  TheVideo().MarkDirty();
}

void PixelWriter::HLine(int x1, int x2, int y, uint8_t colour) {
  if (y < 0 || y >= kH) return;
  x1 = std::max(x1, 0);
  x2 = std::min(x2, kW - 1);
  if (x1 > x2) return;
  std::memset(page_ + y * kW + x1, colour & 0x0F, static_cast<size_t>(x2 - x1 + 1));
}

}  // namespace platform::graph

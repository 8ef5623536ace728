// The graphics layer over the adapter's two 640 x 350 pages. Each operation
// takes the video lock once, works on row pointers and marks the frame dirty.
#include "platform/graph.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    auto lock = v.LockForDrawing();
    op(v.Mem().pages[static_cast<size_t>(g.activePage)].data());
  }
  v.MarkDirty();
}

// A run of n pixels of one colour. Many runs the drawing makes are short,
// where a call to memset costs more than the stores: those are written inline
// as two overlapping words.
inline void FillRun(uint8_t* p, size_t n, uint8_t colour) {
  if (n >= 32) {
    std::memset(p, colour, n);
    return;
  }
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i v = _mm_set1_epi8(static_cast<char>(colour));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - 16), v);
    return;
  }
#else
  if (n >= 16) {
    std::memset(p, colour, n);
    return;
  }
#endif
  if (n >= 8) {
    const uint64_t v = 0x0101010101010101ull * colour;
    std::memcpy(p, &v, 8);
    std::memcpy(p + n - 8, &v, 8);
    return;
  }
  if (n >= 4) {
    const uint32_t v = 0x01010101u * colour;
    std::memcpy(p, &v, 4);
    std::memcpy(p + n - 4, &v, 4);
    return;
  }
  for (; n > 0; --n) *p++ = colour;
}

// A copy of n bytes, short ones inline as two overlapping words, as FillRun.
inline void CopyRun(uint8_t* to, const uint8_t* from, size_t n) {
  if (n >= 32) {
    std::memcpy(to, from, n);
    return;
  }
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), head);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), tail);
    return;
  }
#else
  if (n >= 16) {
    std::memcpy(to, from, n);
    return;
  }
#endif
  if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
    return;
  }
  for (; n > 0; --n) *to++ = *from++;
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
  if (OnScreen(x1, y1) && OnScreen(x2, y2)) {
    // Clipped once: both ends on the screen, so is every pixel between them.
    const uint8_t ink = colour & 0x0F;
    const ptrdiff_t rowStep = sy * kW;
    uint8_t* p = page + y1 * kW + x1;
    uint8_t* const last = page + y2 * kW + x2;
    for (;;) {
      *p = mode == WriteMode::Xor ? static_cast<uint8_t>((*p ^ ink) & 0x0F) : ink;
      if (p == last) break;
      const int64_t e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        p += sx;
      }
      if (e2 <= dx) {
        err += dx;
        p += rowStep;
      }
    }
    return;
  }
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
// regions, joined by a short line when the regions leave a gap. Each point is
// handed to plot as the walk finds it (in no particular order; an axis point
// may come twice).
template <typename Plot>
void WalkQuarterEllipse(int64_t rx, int64_t ry, Plot&& plot) {
  if (rx == 0 || ry == 0) {
    // Degenerate: a segment along the axis from angle 0 to angle 90.
    for (int64_t x = rx; x >= 0; --x) plot(static_cast<int>(x), 0);
    for (int64_t y = 1; y <= ry; ++y) plot(0, static_cast<int>(y));
    return;
  }
  const int64_t twoA2 = 2 * rx * rx, twoB2 = 2 * ry * ry;
  int64_t x = rx, y = 0;
  int64_t xChange = ry * ry * (1 - 2 * rx), yChange = rx * rx, err = 0;
  int64_t stopX = twoB2 * rx, stopY = 0;
  Point a{};
  while (stopX >= stopY) {
    a = {static_cast<int>(x), static_cast<int>(y)};
    plot(a.x, a.y);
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
  x = 0;
  y = ry;
  xChange = ry * ry;
  yChange = rx * rx * (1 - 2 * ry);
  err = 0;
  stopX = 0;
  stopY = twoA2 * ry;
  Point b{};
  while (stopX <= stopY) {
    b = {static_cast<int>(x), static_cast<int>(y)};
    plot(b.x, b.y);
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
  // Both loops run at least once. Walk from the end of the first region
  // towards the end of the second one 8-neighbour step at a time.
  while (std::abs(b.x - a.x) > 1 || std::abs(b.y - a.y) > 1) {
    a.x += (b.x > a.x) - (b.x < a.x);
    a.y += (b.y > a.y) - (b.y < a.y);
    plot(a.x, a.y);
  }
}

// Parametric angle in degrees [0, 360) of the ellipse point (x, y), y up.
double ParamAngle(int x, int y, int64_t rx, int64_t ry) {
  double a = std::atan2(static_cast<double>(y) * static_cast<double>(std::max<int64_t>(rx, 1)),
                        static_cast<double>(x) * static_cast<double>(std::max<int64_t>(ry, 1))) *
             180.0 / std::numbers::pi;
  return a < 0 ? a + 360.0 : a;
}

// Span fill over the 4-connected region of pixels that are not the border
// colour. A bitmap of the pixels filled so far (one bit a pixel, ten 64-bit
// words a row) stops the fill where the region already holds the fill colour.
// Pixels are tested 64 at a time: one word of "not the border colour" bits
// from the page (16 compares at once where the processor has them) less the
// word of the map. Each span scans the row it continues into and, back
// towards its parent, only the parts that reach past the parent's ends, so no
// row is walked twice.
class SpanFill {
 public:
  static constexpr int kWords = kW / 64;
  static_assert(kW % 64 == 0);

  SpanFill(uint8_t* page, uint8_t border, uint8_t fill)
      : page_(page),
#if defined(__SSE2__)
        border_(_mm_set1_epi8(static_cast<char>(border))),
#else
        border_(0x0101010101010101ull * border),
#endif
        fill_(fill) {
  }

  void Run(int sx, int sy) {
    // The box the fill reached, in rows and map words; kept in locals so the
    // inner loop holds them in registers.
    Box box{kH, -1, kWords, -1};
    const int l = Left(sy, sx), r = Right(sy, sx) - 1;
    Fill(box, sy, l, r);
    Seg* stack = stack_.data();
    size_t depth = 0, room = stack_.size();
    auto push = [&](const Seg& s) {
      if (depth == room) {
        stack_.resize(2 * room + 64);
        stack = stack_.data();
        room = stack_.size();
      }
      stack[depth++] = s;
    };
    push({sy, l, r, 1});
    push({sy, l, r, -1});
    while (depth > 0) {
      const Seg s = stack[--depth];
      const int y = s.y + s.dir;
      if (y < 0 || y >= kH) continue;
      // The word of open bits in hand, and the bits of it not yet looked at.
      int w = s.l >> 6;
      uint64_t open = Open(y, w);
      uint64_t ahead = open & (~uint64_t{0} << (s.l & 63));
      const int lastWord = s.r >> 6;
      for (;;) {
        while (ahead == 0) {
          if (++w > lastWord) break;
          ahead = open = Open(y, w);
        }
        if (ahead == 0) break;
        const int x = w * 64 + std::countr_zero(ahead);
        if (x > s.r) break;
        // A run that starts inside the parent's span has a closed pixel on its
        // left there; only one at the parent's left end may reach further, and
        // then only when the pixel before it is open.
        int a = x;
        if (x == s.l && x > 0 && ((x & 63) == 0 || (open >> ((x - 1) & 63) & 1)))
          a = Left(y, x - 1);
        // The run's end: the first closed pixel at or after x.
        uint64_t closed = ~open & (~uint64_t{0} << (x & 63));
        while (closed == 0) {
          if (++w == kWords) break;
          open = Open(y, w);
          closed = ~open;
        }
        const int b = closed == 0 ? kW - 1 : w * 64 + std::countr_zero(closed) - 1;
        Fill(box, y, a, b);
        push({y, a, b, s.dir});
        if (a < s.l - 1) push({y, a, s.l - 2, -s.dir});
        if (b > s.r + 1) push({y, s.r + 2, b, -s.dir});
        const int next = b + 2;
        if (next > s.r) break;
        // The fill set map bits up to b only, so the word in hand still holds
        // for what lies past b + 1.
        if (next >> 6 != w) {
          w = next >> 6;
          open = Open(y, w);
        }
        ahead = open & (~uint64_t{0} << (next & 63));
      }
    }
    // Only the words of the map within the box the fill reached are cleared:
    // a small fill costs what it covers.
    const auto words = static_cast<size_t>(box.wordTo - box.wordFrom + 1);
    uint64_t* row = visited_.data() + box.top * kWords + box.wordFrom;
    for (int y = box.top; y <= box.bottom; ++y, row += kWords) {
      row[0] = 0;  // most fills lie within one or two words
      if (words == 2) row[1] = 0;
      if (words > 2) std::memset(row, 0, words * sizeof *row);
    }
  }

 private:
  struct Seg {
    int y, l, r, dir;  // row y is filled over l..r; scan row y + dir
  };
  struct Box {
    int top, bottom, wordFrom, wordTo;
  };

  // Bit i: pixel 64w + i of row y is neither the border colour nor filled yet.
  [[gnu::always_inline]] uint64_t Open(int y, int w) const {
    const uint8_t* p = page_ + y * kW + w * 64;
    uint64_t border = 0;
#if defined(__SSE2__)
    auto eq16 = [&](int k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, border_)))};
    };
    border = eq16(0) | eq16(1) << 16 | eq16(2) << 32 | eq16(3) << 48;
#else
    for (int k = 0; k < 8; ++k) {
      uint64_t v;
      std::memcpy(&v, p + 8 * k, sizeof v);
      v ^= border_;  // a zero byte is a border pixel
      constexpr uint64_t k7F = 0x7F7F7F7F7F7F7F7Full, k80 = 0x8080808080808080ull;
      const uint64_t nonZero = (((v & k7F) + k7F) | v) & k80;
      // Gathers bit 7 of each byte into one byte, byte i to bit i; the
      // partial products land on distinct bits, so nothing carries.
      border |= uint64_t{static_cast<uint8_t>(~((nonZero * 0x0002040810204081ull) >> 56))}
                << (8 * k);
    }
#endif
    return ~(border | visited_[static_cast<size_t>(y * kWords + w)]);
  }

  // The first pixel at or right of x that is closed, or kW.
  int Right(int y, int x) const {
    int w = x >> 6;
    uint64_t m = ~Open(y, w) & (~uint64_t{0} << (x & 63));
    while (m == 0) {
      if (++w == kWords) return kW;
      m = ~Open(y, w);
    }
    return w * 64 + std::countr_zero(m);
  }

  // The leftmost pixel of the open run that ends at x.
  int Left(int y, int x) const {
    int w = x >> 6;
    uint64_t m = ~Open(y, w) & (~uint64_t{0} >> (63 - (x & 63)));
    while (m == 0) {
      if (w-- == 0) return 0;
      m = ~Open(y, w);
    }
    return w * 64 + (std::bit_width(m) - 1) + 1;
  }

  [[gnu::always_inline]] void Fill(Box& box, int y, int a, int b) {
    FillRun(page_ + y * kW + a, static_cast<size_t>(b - a + 1), fill_);
    uint64_t* row = visited_.data() + y * kWords;
    const int wa = a >> 6, wb = b >> 6;
    box.top = std::min(box.top, y);
    box.bottom = std::max(box.bottom, y);
    box.wordFrom = std::min(box.wordFrom, wa);
    box.wordTo = std::max(box.wordTo, wb);
    const uint64_t head = ~uint64_t{0} << (a & 63), tail = ~uint64_t{0} >> (63 - (b & 63));
    if (wa == wb) {
      row[wa] |= head & tail;
      return;
    }
    row[wa] |= head;
    for (int w = wa + 1; w < wb; ++w) row[w] = ~uint64_t{0};
    row[wb] |= tail;
  }

  uint8_t* page_;
#if defined(__SSE2__)
  __m128i border_;
#else
  uint64_t border_;
#endif
  uint8_t fill_;
  static inline std::array<uint64_t, static_cast<size_t>(kWords) * kH> visited_{};
  static inline std::vector<Seg> stack_;
};

void FloodOn(uint8_t* page, int sx, int sy, uint8_t border, uint8_t fill) {
  if (!OnScreen(sx, sy)) return;
  border &= 0x0F;
  fill &= 0x0F;
  if (page[sy * kW + sx] == border) return;
  SpanFill(page, border, fill).Run(sx, sy);
}

size_t BytesPerPlane(int64_t w) {
  return static_cast<size_t>((w + 7) / 8);
}

// A plane byte as eight pixel bytes of 0 or 1 in one little-endian word:
// bit 7 (the first pixel) goes to the lowest byte.
struct ExpandTable {
  uint64_t px[256];
  constexpr ExpandTable() : px() {
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k) px[b] |= static_cast<uint64_t>((b >> (7 - k)) & 1) << (8 * k);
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
    auto lock = v.LockForDrawing();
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
    auto lock = v.LockForDrawing();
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
    if (g.writeMode == WriteMode::Copy && OnScreen(left, top) && OnScreen(right, bottom)) {
      // Clipped once: rows written whole, columns stepped along a pointer.
      const uint8_t ink = g.colour & 0x0F;
      const auto width = static_cast<size_t>(right - left + 1);
      FillRun(page + top * kW + left, width, ink);
      FillRun(page + bottom * kW + left, width, ink);
      for (uint8_t* p = page + (top + 1) * kW + left; p < page + bottom * kW; p += kW)
        p[0] = p[right - left] = ink;
      return;
    }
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
  // Whole degrees: the start's remainder is exact in integers.
  const int startWhole = (startDeg % 360 + 360) % 360;
  const auto start = static_cast<double>(startWhole);
  span %= 360;
  if (span < 0) span += 360;
  const uint8_t colour = g.colour & 0x0F;
  // Clipped once: an ellipse whose box lies on the screen needs no test a pixel.
  const bool inside = x - a >= 0 && x + a < kW && y - b >= 0 && y + b < kH;
  // A quarter from a multiple of 90 degrees is one quadrant, axis points
  // included: no angle needs computing.
  if (!full && span == 90 && startWhole % 90 == 0) {
    const int q = startWhole / 90;
    const int qx = q == 0 || q == 3 ? 1 : -1, qy = q < 2 ? 1 : -1;
    // Only the quadrant's own box need lie on the screen.
    const int64_t qLeft = qx > 0 ? x : x - a, qRight = qx > 0 ? x + a : x;
    const int64_t qTop = qy > 0 ? y - b : y, qBottom = qy > 0 ? y : y + b;
    const bool quadrantInside = qLeft >= 0 && qRight < kW && qTop >= 0 && qBottom < kH;
    OnPage([&](uint8_t* page) {
      if (quadrantInside) {
        uint8_t* centre = page + y * kW + x;
        const int stepX = qx, stepY = -qy * kW;
        WalkQuarterEllipse(a, b, [&](int px, int py) { centre[px * stepX + py * stepY] = colour; });
        return;
      }
      WalkQuarterEllipse(a, b, [&](int px, int py) {
        Plot(page, int64_t{x} + px * qx, int64_t{y} - py * qy, colour, WriteMode::Copy);
      });
    });
    return;
  }
  if (full) {
    OnPage([&](uint8_t* page) {
      if (inside) {
        uint8_t* centre = page + y * kW + x;
        WalkQuarterEllipse(a, b, [&](int px, int py) {
          uint8_t* upper = centre - py * kW;
          uint8_t* lower = centre + py * kW;
          upper[px] = upper[-px] = lower[px] = lower[-px] = colour;
        });
        return;
      }
      WalkQuarterEllipse(a, b, [&](int px, int py) {
        for (int qx : {1, -1})
          for (int qy : {1, -1})
            Plot(page, int64_t{x} + px * qx, int64_t{y} - py * qy, colour, WriteMode::Copy);
      });
    });
    return;
  }
  OnPage([&](uint8_t* page) {
    WalkQuarterEllipse(a, b, [&](int px0, int py0) {
      for (int qx : {1, -1})
        for (int qy : {1, -1}) {
          const int px = px0 * qx, py = py0 * qy;
          double rel = ParamAngle(px, py, a, b) - start;
          if (rel < 0) rel += 360.0;
          if (rel > 360.0 - 1e-9) rel = 0;  // the start point, rounded below it
          if (rel > static_cast<double>(span) + 1e-9) continue;
          // Screen y grows downwards.
          Plot(page, int64_t{x} + px, int64_t{y} - py, colour, WriteMode::Copy);
        }
    });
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
    for (int64_t r = r0; r < r1; ++r) {
      const uint8_t* src = image.data() + 4 + static_cast<size_t>(r) * rowBytes;
      uint8_t* dst = page + (y + r) * kW + x;
      for (int64_t byte = c0 >> 3; byte <= (c1 - 1) >> 3; ++byte) {
        const size_t b = static_cast<size_t>(byte);
        // Eight pixels from the four plane bytes at once.
        const uint64_t eight = kExpand.px[src[b]] << 3 | kExpand.px[src[bpp + b]] << 2 |
                               kExpand.px[src[2 * bpp + b]] << 1 | kExpand.px[src[3 * bpp + b]];
        const int64_t from = std::max(byte * 8, c0), to = std::min(byte * 8 + 8, c1);
        if (to - from == 8) {
          std::memcpy(dst + from, &eight, sizeof eight);
        } else {
          uint8_t pixels[8];
          std::memcpy(pixels, &eight, sizeof eight);
          std::memcpy(dst + from, pixels + (from - byte * 8), static_cast<size_t>(to - from));
        }
      }
    }
  });
}

void GetPixels(int x, int y, int w, int h, uint8_t* out) {
  if (w <= 0 || h <= 0) return;
  const int64_t c0 = std::clamp<int64_t>(-int64_t{x}, 0, w),
                c1 = std::clamp<int64_t>(kW - int64_t{x}, c0, w);
  const auto width = static_cast<size_t>(w);
  Video& v = TheVideo();
  auto lock = v.Lock();
  const uint8_t* page = v.Mem().pages[static_cast<size_t>(g.activePage)].data();
  for (int64_t r = 0; r < h; ++r) {
    uint8_t* dst = out + r * w;
    const int64_t row = int64_t{y} + r;
    if (row < 0 || row >= kH || c0 == c1) {
      std::memset(dst, 0, width);
      continue;
    }
    // Rows wholly on the screen, as a region always is, need no padding.
    if (c0 > 0) std::memset(dst, 0, static_cast<size_t>(c0));
    CopyRun(dst + c0, page + row * kW + x + c0, static_cast<size_t>(c1 - c0));
    if (c1 < w) std::memset(dst + c1, 0, static_cast<size_t>(w - c1));
  }
}

void PutPixels(int x, int y, int w, int h, const uint8_t* pixels) {
  const int64_t r0 = std::max<int64_t>(0, -int64_t{y}), r1 = std::min<int64_t>(h, kH - int64_t{y});
  const int64_t c0 = std::max<int64_t>(0, -int64_t{x}), c1 = std::min<int64_t>(w, kW - int64_t{x});
  if (r0 >= r1 || c0 >= c1) return;
  OnPage([&](uint8_t* page) {
    for (int64_t r = r0; r < r1; ++r)
      CopyRun(page + (y + r) * kW + x + c0, pixels + r * w + c0, static_cast<size_t>(c1 - c0));
  });
}

void SetPaletteRegister(uint8_t reg, uint8_t value) {
  Video& v = TheVideo();
  {
    auto lock = v.LockForDrawing();
    v.Mem().palette[reg & 15] = value & 0x3F;
  }
  v.MarkDirty();
}

uint8_t GetPaletteRegister(uint8_t reg) {
  auto lock = TheVideo().Lock();
  return TheVideo().Mem().palette[reg & 15];
}

PixelWriter::PixelWriter()
    : video_(TheVideo()),
      lock_(video_.LockForDrawing()),
      page_(video_.Mem().pages[static_cast<size_t>(g.activePage)].data()) {}

PixelWriter::PixelWriter(int page)
    : video_(TheVideo()),
      lock_(video_.LockForDrawing()),
      page_(video_.Mem().pages[page == 0 ? 0 : 1].data()) {}

PixelWriter::~PixelWriter() {
  video_.MarkDirty();
}

void PixelWriter::HLine(int x1, int x2, int y, uint8_t colour) {
  if (y < 0 || y >= kH) return;
  x1 = std::max(x1, 0);
  x2 = std::min(x2, kW - 1);
  if (x1 > x2) return;
  FillRun(page_ + y * kW + x1, static_cast<size_t>(x2 - x1 + 1), colour & 0x0F);
}

}  // namespace platform::graph

// Frame conversion: text cells through the 8 x 14 font, graphics pages through
// the palette registers, and the mouse cursor on top.
#include "faces/render.h"

#include <algorithm>

#include "platform/machine.h"
#include "platform/scrollback.h"

namespace platform::render {
namespace {

// The EGA's underline cursor covers the cell's two bottom scan lines.
constexpr int kCursorFirstRow = 12;
constexpr int kCursorLastRow = 13;
// Counts the mask rows as well as the bits used in each row.
constexpr int kCursorSize = 16;

using ColourTable = std::array<uint32_t, 16>;

// Converts the 16 entries once for each picture, so that a pixel costs only a lookup. The mask
// keeps the six bits of an EGA colour.
ColourTable Colours(const std::array<uint8_t, 16>& palette) {
  ColourTable t{};
  for (int i = 0; i < 16; ++i) t[i] = EgaToArgb(palette[i] & 0x3F);
  return t;
}

// Calls put(x, y, colour) for every on-screen pixel of the cursor with the
// colour number the masks make of the page's colour there.
template <typename Put>
void ForEachCursorPixel(const MouseOverlay& m, const Page& page, Put put) {
  // The hot spot, not the corner, lies on the mouse position. With x 0 and hotX 3 left is -3, and
  // the first three columns are skipped below.
  const int left = m.x - m.shape.hotX;
  const int top = m.y - m.shape.hotY;
  for (int r = 0; r < kCursorSize; ++r) {
    const int y = top + r;
    if (y < 0 || y >= kScreenHeight) continue;
    for (int c = 0; c < kCursorSize; ++c) {
      const int x = left + c;
      if (x < 0 || x >= kScreenWidth) continue;
      const int bit = 15 - c;  // bit 15 is the leftmost pixel
      uint8_t colour = page[static_cast<size_t>(y * kScreenWidth + x)] & 0x0F;
      // The screen mask comes first, then the cursor mask. Bits 0 and 0 give black, 0 and 1 give
      // colour 15, 1 and 0 leave the page's colour, and 1 and 1 invert it, so 3 becomes 12.
      if (!((m.shape.screenMask[r] >> bit) & 1)) colour = 0;
      if ((m.shape.cursorMask[r] >> bit) & 1) colour ^= 0x0F;
      put(x, y, colour);
    }
  }
}

// Returns whether the picture can change with the blink or cursor phase, that is, whether the
// cursor is visible or some cell has the blink bit.
bool RenderText(const FrameInput& in, const FrameOptions& o, Frame& out) {
  const uint8_t* font = o.font ? o.font : machine::kTextFont8x14;
  const ColourTable colours = Colours(kTextPalette);
  bool phaseMatters = in.cursorVisible;
  for (int row = 0; row < kTextRows; ++row) {
    for (int col = 0; col < kTextCols; ++col) {
      const size_t cell = static_cast<size_t>((row * kTextCols + col) * 2);
      const uint8_t ch = in.text[cell];
      const uint8_t attr = in.text[cell + 1];
      // Bit 7 means blinking, which leaves three bits for the background: 0x9E is colour 14 on
      // colour 1, blinking.
      const uint32_t bg = colours[(attr >> 4) & 0x07];
      uint32_t fg = colours[attr & 0x0F];
      // Taken before the blink can replace fg, so the cursor stays visible on a cell whose text is
      // blinked off.
      const uint32_t cursorColour = fg;
      if (attr & 0x80) {
        phaseMatters = true;
        if (!o.blinkOn) fg = bg;
      }
      const bool cursorHere =
          in.cursorVisible && o.cursorOn && row == in.cursorRow && col == in.cursorCol;
      const uint8_t* glyph = font + ch * kGlyphHeight;
      // The cell's top left pixel: row 1, column 2 starts at x 16, y 14. dst then moves down one
      // screen line at a time.
      uint32_t* dst = out.data() + static_cast<size_t>(row * kGlyphHeight * kScreenWidth + col * 8);
      for (int y = 0; y < kGlyphHeight; ++y, dst += kScreenWidth) {
        if (cursorHere && y >= kCursorFirstRow && y <= kCursorLastRow) {
          for (int x = 0; x < 8; ++x) dst[x] = cursorColour;
          continue;
        }
        const uint8_t bits = glyph[y];
        for (int x = 0; x < 8; ++x) dst[x] = (bits & (0x80 >> x)) ? fg : bg;
      }
    }
  }
  return phaseMatters;
}

void RenderGraphics(const FrameInput& in, const FrameOptions& o, Frame& out) {
  const ColourTable colours = Colours(in.palette);
  for (size_t i = 0; i < out.size(); ++i) out[i] = colours[in.page[i] & 0x0F];
  if (o.mouse) {
    // The masks work on colour numbers, so the cursor is computed from the page and not from the
    // ARGB values already in out.
    ForEachCursorPixel(*o.mouse, in.page, [&](int x, int y, uint8_t colour) {
      out[static_cast<size_t>(y * kScreenWidth + x)] = colours[colour];
    });
  }
}

}  // namespace

uint32_t EgaToArgb(uint8_t ega) {
  const Rgb c = EgaToRgb(ega);
  return 0xFF000000u | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
}

namespace {

void CopyFrameInput(const VideoMemory& m, FrameInput& out) {
  out.mode = m.mode;
  out.cursorRow = m.cursorRow;
  out.cursorCol = m.cursorCol;
  // Set before ComposeDisplayLocked, which is given this field; assigning it later would overwrite
  // whatever that call stores there.
  out.cursorVisible = m.cursorVisible;
  // The text screen as shown: looking back and the selection applied.
  text::ComposeDisplayLocked(m, out.text, out.cursorVisible);
  out.palette = m.palette;
  // The text screen needs no page; skipping the copy keeps text frames cheap.
  if (m.mode == VideoMode::Graphics) {
    // A page number outside the valid range falls back to page 0, so the index stays within pages.
    const int page = (m.visiblePage >= 0 && m.visiblePage < kPageCount) ? m.visiblePage : 0;
    out.page = m.pages[static_cast<size_t>(page)];
  }
}

}  // namespace

// Copies what the memory holds at this moment, with the lock held for the copy only.
void Capture(Video& video, FrameInput& out) {
  auto lock = video.Lock();
  CopyFrameInput(video.Mem(), out);
}

// The copy runs as ReadWhole's callback, and its result is passed on unchanged.
bool CaptureWhole(Video& video, FrameInput& out, int maxWaitMs) {
  return video.ReadWhole(maxWaitMs, [&](const VideoMemory& m) { CopyFrameInput(m, out); });
}

std::optional<MouseOverlay> CurrentMouse() {
  if (!mouse::CursorShown()) return std::nullopt;
  const mouse::Status s = mouse::GetStatus();
  return MouseOverlay{mouse::Cursor(), s.x, s.y};
}

// Graphics pictures have no blink phase, hence the false. The mouse overlay in options is used for
// graphics only.
bool Render(const FrameInput& in, const FrameOptions& options, Frame& out) {
  if (in.mode == VideoMode::Text) return RenderText(in, options, out);
  RenderGraphics(in, options, out);
  return false;
}

// Writes colour numbers into the page itself, so the pixels under the cursor are lost and a second
// call would work on the changed ones.
void ApplyMouse(const MouseOverlay& mouse, Page& page) {
  // Each pixel is read once, before it is written: no copy needed.
  ForEachCursorPixel(mouse, page, [&](int x, int y, uint8_t colour) {
    page[static_cast<size_t>(y * kScreenWidth + x)] = colour;
  });
}

// Gives at most one rectangle for each strip of kGlyphHeight lines. It spans from the leftmost to
// the rightmost change, so changes at x 10 and x 30 give one rectangle 21 wide.
std::vector<Rect> ChangedRects(const Frame& before, const Frame& after) {
  std::vector<Rect> rects;
  for (int top = 0; top < kScreenHeight; top += kGlyphHeight) {
    const int bottom = std::min(top + kGlyphHeight, kScreenHeight);
    int left = kScreenWidth, right = -1;
    for (int y = top; y < bottom; ++y) {
      const uint32_t* a = before.data() + y * kScreenWidth;
      const uint32_t* b = after.data() + y * kScreenWidth;
      int x = 0;
      while (x < kScreenWidth && a[x] == b[x]) ++x;
      if (x == kScreenWidth) continue;
      left = std::min(left, x);
      // The search from the right needs no bound, because it stops at x at the latest, where the
      // lines are known to differ.
      int r = kScreenWidth - 1;
      while (a[r] == b[r]) --r;
      right = std::max(right, r);
    }
    if (right >= 0) rects.push_back(Rect{left, top, right - left + 1, bottom - top});
  }
  return rects;
}

// Fills two tables for each axis: from gives the source pixel an area pixel shows, first the area
// pixel where a source pixel begins. Doubling 2 source pixels to 4 gives from 0 0 1 1 and first 0
// 2 4; shrinking 4 to 2 gives from 1 3 and first 0 0 1 1 2.
void Scaler::Resize(int w, int h) {
  auto map = [](int size, int source, std::vector<int>& from, std::vector<int>& first) {
    from.resize(static_cast<size_t>(std::max(size, 0)));
    // The extra last entry keeps the value size, so the end of a part that touches the frame's
    // edge can be looked up like any other.
    first.assign(static_cast<size_t>(source) + 1, size);
    // Runs downwards so that the lowest area pixel is the last one written to first.
    for (int i = size - 1; i >= 0; --i) {
      // The source pixel under the area pixel's centre.
      from[i] = static_cast<int>((2 * static_cast<int64_t>(i) + 1) * source / (2 * size));
      first[from[i]] = i;
    }
    // Source pixels that no area pixel shows (shrinking) start where the next one does.
    for (int s = source - 1; s >= 0; --s) first[s] = std::min(first[s], first[s + 1]);
  };
  map(w, kScreenWidth, fromX_, firstX_);
  map(h, kScreenHeight, fromY_, firstY_);
}

// Needs Resize first and a part within the frame. pitch counts pixels, not bytes. The returned
// rectangle is the area drawn, which can be empty when shrinking.
Rect Scaler::Scale(const Frame& frame, Rect part, uint32_t* out, int pitch,
                   bool swapRedBlue) const {
  // A part ends where its neighbour begins, so adjoining parts leave neither a gap nor an overlap.
  const int x0 = firstX_[part.x], x1 = firstX_[part.x + part.w];
  const int y0 = firstY_[part.y], y1 = firstY_[part.y + part.h];
  for (int y = y0; y < y1; ++y) {
    const uint32_t* src = frame.data() + fromY_[y] * kScreenWidth;
    uint32_t* dst = out + static_cast<ptrdiff_t>(y) * pitch;
    if (swapRedBlue) {
      for (int x = x0; x < x1; ++x) {
        const uint32_t p = src[fromX_[x]];
        // Alpha and green stay while red and blue change places: 0xFF112233 becomes 0xFF332211.
        dst[x] = (p & 0xFF00FF00u) | ((p >> 16) & 0xFF) | ((p & 0xFF) << 16);
      }
    } else {
      for (int x = x0; x < x1; ++x) dst[x] = src[fromX_[x]];
    }
  }
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace platform::render

// Turns the adapter's memory into the picture the monitor shows: 640 x 350
// pixels of 0xAARRGGBB, apart from any window system so that it can be tested
// and measured.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/mouse.h"
#include "platform/video.h"

namespace platform::render {

inline constexpr int kGlyphHeight = 14;
// How long a window or a snapshot waits for the drawing command in flight to
// end before it takes the picture as it stands (a command only takes longer
// when it draws for that long without ever waiting).
inline constexpr int kLongestCommandMs = 50;
using Font8x14 = std::array<uint8_t, 256 * kGlyphHeight>;

// What one frame needs from video memory: copied under the lock, converted
// outside it.
struct FrameInput {
  VideoMode mode = VideoMode::Text;
  std::array<uint8_t, kTextCols * kTextRows * 2> text{};
  int cursorRow = 0, cursorCol = 0;
  bool cursorVisible = false;
  std::array<uint8_t, 16> palette = kEgaDefaultPalette;
  Page page{};  // the visible page (graphics mode only)
};

// The mouse cursor the driver would draw over the graphics picture.
struct MouseOverlay {
  mouse::CursorShape shape;
  int x = 0, y = 0;  // the hot spot's screen position
};

struct FrameOptions {
  bool blinkOn = true;                // blinking characters show their foreground
  bool cursorOn = true;               // the hardware cursor is lit (text mode)
  const uint8_t* font = nullptr;      // 256 glyphs x 14 rows; nullptr: the built-in font
  std::optional<MouseOverlay> mouse;  // graphics mode only
};

using Frame = std::array<uint32_t, kScreenWidth * kScreenHeight>;

// Copies what the frame needs; takes the video lock for the copy only.
void Capture(Video& video, FrameInput& out);
// The same between whole drawing commands (Video::ReadWhole): what a window
// shows and a snapshot saves. Returns whether the copy was whole.
bool CaptureWhole(Video& video, FrameInput& out, int maxWaitMs);
// The current mouse cursor when the driver shows it, else none.
std::optional<MouseOverlay> CurrentMouse();

// Converts; with blinking the answer says whether the frame depends on the
// blink phase (a blinking cell or a visible text cursor), so that a front end
// knows whether it has to redraw when the phase flips.
bool Render(const FrameInput& in, const FrameOptions& options, Frame& out);

// The colour numbers after the mouse cursor's AND and XOR masks are applied to
// the page (what the EGA driver left in memory while the cursor was shown).
void ApplyMouse(const MouseOverlay& mouse, Page& page);

uint32_t EgaToArgb(uint8_t ega);

// ---- Showing frames on a window of any size --------------------------------

struct Rect {
  int x, y, w, h;
};

// The parts of the picture that differ between two frames, one rectangle per
// band of 14 rows (a text row), so that a blinking cursor redraws one cell.
std::vector<Rect> ChangedRects(const Frame& before, const Frame& after);

// Nearest-neighbour scaling of the 640 x 350 picture onto a w x h area.
class Scaler {
 public:
  void Resize(int w, int h);
  int Width() const { return static_cast<int>(fromX_.size()); }
  int Height() const { return static_cast<int>(fromY_.size()); }
  // Writes the scaled pixels that come from the picture's rectangle part into
  // out (the area's top-left pixel; pitch in pixels) and returns the area's
  // rectangle written. swapRedBlue gives 0xAABBGGRR for such displays.
  Rect Scale(const Frame& frame, Rect part, uint32_t* out, int pitch, bool swapRedBlue) const;

 private:
  std::vector<int> fromX_, fromY_;    // source column/row of each area column/row
  std::vector<int> firstX_, firstY_;  // first area column/row of each source column/row, + end
};

}  // namespace platform::render

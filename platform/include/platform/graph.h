// The graphics layer: the 640 x 350 16-colour two-page mode and its drawing
// operations, with the state that persists between calls (drawing colour,
// fill, write mode, current position, active page). Every operation clips to
// the screen; no pixel outside 0..639 x 0..349 is ever written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

namespace platform {
class Video;
}

namespace platform::graph {

enum class WriteMode : uint8_t { Copy, Xor };

enum Result : int { grOk = 0, grNotDetected = -2, grError = -11 };

// Opens the mode: clears both pages, loads the EGA default palette, drawing
// colour 15, solid fill in 15, copy mode, position (0, 0), pages 0.
// Returns grOk or an error code. TAVOTERM_FAIL_GRAPHICS=1 makes it fail, so
// the failure path can be tested.
int InitGraph();
void CloseGraph();  // back to the text mode that was active before
bool GraphActive();

void SetActivePage(int page);  // drawing page, 0 or 1
int ActivePage();
void SetVisualPage(int page);  // displayed page, 0 or 1
int VisualPage();

void SetColor(uint8_t colour);
uint8_t GetColor();
void SetFillColor(uint8_t colour);  // the fill style is always solid
uint8_t GetFillColor();
void SetWriteMode(WriteMode mode);  // applies to Line, LineTo and Rectangle
WriteMode GetWriteMode();

void MoveTo(int x, int y);
void LineTo(int x, int y);
int GetX();
int GetY();
void Line(int x1, int y1, int x2, int y2);
void Rectangle(int x1, int y1, int x2, int y2);
void Bar(int x1, int y1, int x2, int y2);  // filled in the fill colour, no outline
// Elliptical arc centred on (x, y) from start to end degrees (0 right, 90 up,
// counter-clockwise) with radii rx, ry, in the drawing colour.
void Ellipse(int x, int y, int startDeg, int endDeg, int rx, int ry);
// Fills the region around (x, y) bounded by pixels of the border colour (or the
// screen edge) with the fill colour.
void FloodFill(int x, int y, uint8_t border);

void PutPixel(int x, int y, uint8_t colour);  // on the drawing page, clipped
uint8_t GetPixel(int x, int y);               // 0 outside the screen

// Stored bitmaps: two little-endian words (width - 1, height - 1), then per row
// four planes of ceil(w/8) bytes, plane 3 first, bit 7 leftmost, then two spare
// bytes. Size = 4 * ceil(w/8) * h + 6.
size_t ImageSize(int x1, int y1, int x2, int y2);
// Captures the rectangle into out, which should hold ImageSize bytes (never
// written past its end). Pixels of the rectangle that lie off the screen read
// as 0, so the image keeps the rectangle's geometry and puts back in place.
void GetImage(int x1, int y1, int x2, int y2, std::span<uint8_t> out);
// Puts a stored bitmap with its top-left corner at (x, y) in copy mode. A
// buffer shorter than its header says puts the rows it holds; pixels off the
// screen are clipped.
void PutImage(int x, int y, std::span<const uint8_t> image);

// The colours of a w x h rectangle with its top-left corner at (x, y), row by
// row, one byte a pixel (off the screen: 0), and the same put back at (x, y)
// in copy mode, clipped: the program's own quick form of a stored bitmap.
void GetPixels(int x, int y, int w, int h, uint8_t* out);
void PutPixels(int x, int y, int w, int h, const uint8_t* pixels);

// Palette register 0..15 := 6-bit EGA value (the video BIOS call).
void SetPaletteRegister(uint8_t reg, uint8_t value);
uint8_t GetPaletteRegister(uint8_t reg);

// Direct page memory, for the program's own pixel writers (fast line, glyphs,
// icon pictures). Holds the video lock while it lives; each Set is clipped.
class PixelWriter {
 public:
  PixelWriter();                   // writes on the current drawing page
  explicit PixelWriter(int page);  // writes on page 0 or 1, whatever the drawing page
  ~PixelWriter();
  PixelWriter(const PixelWriter&) = delete;
  PixelWriter& operator=(const PixelWriter&) = delete;
  void Set(int x, int y, uint8_t colour) {
    if (static_cast<unsigned>(x) < 640u && static_cast<unsigned>(y) < 350u)
      page_[y * 640 + x] = colour & 0x0F;
  }
  // A horizontal run x1..x2 (x1 <= x2) on row y, clipped.
  void HLine(int x1, int x2, int y, uint8_t colour);
  uint8_t* Row(int y) { return page_ + y * 640; }

 private:
  Video& video_;
  std::unique_lock<std::mutex> lock_;  // taken first: page_ is read under it
  uint8_t* page_;
};

}  // namespace platform::graph

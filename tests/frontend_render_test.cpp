// Frame conversion: text cells, blink and cursor, graphics through the
// palette, and the mouse cursor's masks.
#include <gtest/gtest.h>

#include <memory>

#include "platform/mouse.h"
#include "render.h"

namespace {

using namespace platform;
using render::Frame;
using render::FrameInput;
using render::FrameOptions;

constexpr uint32_t kBlack = 0xFF000000, kBlue = 0xFF0000AA, kYellow = 0xFFFFFF55,
                   kBrown = 0xFFAA5500, kWhite = 0xFFFFFFFF, kLightCyan = 0xFF55FFFF;

uint32_t At(const Frame& f, int x, int y) {
  return f[static_cast<size_t>(y * kScreenWidth + x)];
}

// A font in which only glyph 'A' has pixels: its top row is the left half,
// every other row the single leftmost pixel.
render::Font8x14 FakeFont() {
  render::Font8x14 font{};
  font['A' * 14] = 0xF0;
  for (int y = 1; y < 14; ++y) font['A' * 14 + y] = 0x80;
  return font;
}

void PutText(FrameInput& in, int row, int col, uint8_t ch, uint8_t attr) {
  const size_t at = static_cast<size_t>(((row - 1) * kTextCols + (col - 1)) * 2);
  in.text[at] = ch;
  in.text[at + 1] = attr;
}

TEST(RenderText, DrawsGlyphsInTheirColoursWithBlinkAndCursor) {
  const render::Font8x14 font = FakeFont();
  auto in = std::make_unique<FrameInput>();
  auto out = std::make_unique<Frame>();
  PutText(*in, 2, 3, 'A', 0x1E);  // yellow on blue, at pixels (16, 14)
  PutText(*in, 1, 1, 'A', 0x86);  // blinking brown on black
  in->cursorVisible = true;
  in->cursorRow = 24;  // bottom right cell
  in->cursorCol = 79;
  PutText(*in, 25, 80, ' ', 0x0B);

  FrameOptions shown;
  shown.font = font.data();
  EXPECT_TRUE(render::Render(*in, shown, *out));  // blink and cursor depend on the phase
  EXPECT_EQ(At(*out, 16, 14), kYellow);
  EXPECT_EQ(At(*out, 19, 14), kYellow);
  EXPECT_EQ(At(*out, 20, 14), kBlue);
  EXPECT_EQ(At(*out, 16, 15), kYellow);
  EXPECT_EQ(At(*out, 17, 15), kBlue);
  EXPECT_EQ(At(*out, 16, 27), kYellow);  // the glyph's last row
  EXPECT_EQ(At(*out, 16, 28), kBlack);   // the cell below is blank
  EXPECT_EQ(At(*out, 0, 0), kBrown);
  // Cursor: the bottom cell's two last rows in its foreground, not above them.
  EXPECT_EQ(At(*out, 632, 24 * 14 + 11), kBlack);
  EXPECT_EQ(At(*out, 632, 24 * 14 + 12), kLightCyan);
  EXPECT_EQ(At(*out, 639, 24 * 14 + 13), kLightCyan);

  FrameOptions dark = shown;
  dark.blinkOn = false;
  dark.cursorOn = false;
  render::Render(*in, dark, *out);
  EXPECT_EQ(At(*out, 0, 0), kBlack);     // blinking foreground off
  EXPECT_EQ(At(*out, 16, 14), kYellow);  // steady text unchanged
  EXPECT_EQ(At(*out, 632, 24 * 14 + 12), kBlack);

  in->cursorVisible = false;
  PutText(*in, 1, 1, 'A', 0x06);
  EXPECT_FALSE(render::Render(*in, shown, *out));  // nothing blinks any more
}

TEST(RenderGraphics, ShowsTheVisiblePageThroughThePaletteAndTheMouseMasks) {
  auto in = std::make_unique<FrameInput>();
  auto out = std::make_unique<Frame>();
  in->mode = VideoMode::Graphics;
  in->page.fill(1);
  in->page[50 * kScreenWidth + 100] = 5;
  in->palette[5] = 20;  // brown
  in->palette[1] = 63;  // white
  FrameOptions opts;
  EXPECT_FALSE(render::Render(*in, opts, *out));
  EXPECT_EQ(At(*out, 100, 50), kBrown);
  EXPECT_EQ(At(*out, 0, 0), kWhite);

  // The driver's arrow with its tip at (200, 100): AND then XOR on colour numbers.
  in->palette = kEgaDefaultPalette;
  opts.mouse = render::MouseOverlay{mouse::Cursor(), 200, 100};
  const mouse::CursorShape& shape = opts.mouse->shape;
  ASSERT_EQ(shape.screenMask[1], 0x1FFF);
  ASSERT_EQ(shape.cursorMask[1], 0x4000);
  render::Render(*in, opts, *out);
  EXPECT_EQ(At(*out, 200, 100), kBlack);  // AND 0, XOR 0: colour 0
  EXPECT_EQ(At(*out, 201, 101), kWhite);  // AND 0, XOR 1: colour 15
  EXPECT_EQ(At(*out, 205, 100), kBlue);   // AND 1, XOR 0: colour 1 kept
  EXPECT_EQ(At(*out, 199, 100), kBlue);   // left of the cursor

  // Where the AND mask keeps the pixel and the XOR mask is set, it is inverted.
  mouse::CursorShape invert{};
  invert.screenMask.fill(0xFFFF);
  invert.cursorMask.fill(0x8000);
  invert.hotX = 3;
  invert.hotY = 2;
  render::MouseOverlay m{invert, 103, 52};
  opts.mouse = m;
  render::Render(*in, opts, *out);
  EXPECT_EQ(At(*out, 100, 50), render::EgaToArgb(kEgaDefaultPalette[5 ^ 15]));
  EXPECT_EQ(At(*out, 101, 50), kBlue);
  // A cursor half off the screen is clipped, and the page keeps its colours.
  opts.mouse = render::MouseOverlay{invert, 640, 349};
  render::Render(*in, opts, *out);
  EXPECT_EQ(At(*out, 637, 347), render::EgaToArgb(kEgaDefaultPalette[1 ^ 15]));
  EXPECT_EQ(in->page[347 * kScreenWidth + 637], 1);

  render::ApplyMouse(m, in->page);
  EXPECT_EQ(in->page[50 * kScreenWidth + 100], 5 ^ 15);
  EXPECT_EQ(in->page[50 * kScreenWidth + 101], 1);
}

}  // namespace

// Frame conversion: text cells, blink and cursor, graphics through the
// palette, and the mouse cursor's masks.
#include <gtest/gtest.h>

#include <memory>

#include "faces/render.h"
#include "platform/mouse.h"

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

namespace {

// Redrawing only the changed parts must leave the window exactly as a full
// redraw would, at every window size, growing or shrinking.
TEST(RenderScaling, PartialRedrawEqualsFullRedraw) {
  auto before = std::make_unique<Frame>();
  auto after = std::make_unique<Frame>();
  for (size_t i = 0; i < before->size(); ++i) (*before)[i] = static_cast<uint32_t>(i * 2654435761u);
  *after = *before;
  const int changed[][2] = {{0, 0}, {639, 349}, {320, 13}, {321, 14}, {5, 200}, {600, 200}};
  for (const auto& p : changed) (*after)[static_cast<size_t>(p[1] * kScreenWidth + p[0])] ^= 1;

  const std::vector<render::Rect> parts = render::ChangedRects(*before, *after);
  ASSERT_EQ(parts.size(), 4u);  // bands of rows 0-13, 14-27, 196-209 and 336-349
  EXPECT_EQ(parts[0].x, 0);
  EXPECT_EQ(parts[0].w, 321);
  EXPECT_EQ(parts[0].y, 0);
  EXPECT_EQ(parts[0].h, 14);
  EXPECT_EQ(parts[2].x, 5);
  EXPECT_EQ(parts[2].w, 596);
  EXPECT_TRUE(render::ChangedRects(*after, *after).empty());

  for (const auto& size :
       {std::pair{960, 720}, std::pair{640, 480}, std::pair{401, 301}, std::pair{1921, 1441}}) {
    const auto [w, h] = size;
    render::Scaler scaler;
    scaler.Resize(w, h);
    std::vector<uint32_t> partial(static_cast<size_t>(w * h)), full(partial.size());
    const render::Rect whole{0, 0, kScreenWidth, kScreenHeight};
    const render::Rect all = scaler.Scale(*before, whole, partial.data(), w, false);
    EXPECT_EQ(all.w, w);
    EXPECT_EQ(all.h, h);
    for (const render::Rect& part : parts) scaler.Scale(*after, part, partial.data(), w, false);
    scaler.Scale(*after, whole, full.data(), w, false);
    EXPECT_EQ(partial, full) << w << "x" << h;
    // The corners show the picture's corners.
    EXPECT_EQ(full[0], (*after)[0]);
    EXPECT_EQ(full.back(), after->back());
  }
}

TEST(RenderScaling, SwapsRedAndBlueForBgrDisplays) {
  auto frame = std::make_unique<Frame>();
  frame->fill(0xFF123456);
  render::Scaler scaler;
  scaler.Resize(64, 35);
  std::vector<uint32_t> out(64 * 35);
  scaler.Scale(*frame, render::Rect{0, 0, kScreenWidth, kScreenHeight}, out.data(), 64, true);
  EXPECT_EQ(out[0], 0xFF563412u);
}

}  // namespace

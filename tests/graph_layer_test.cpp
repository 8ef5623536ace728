// The graphics layer: outlines, bars, ellipses, flood fill, stored bitmaps and
// pages, read back from page memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/graph.h"
#include "platform/textscreen.h"
#include "platform/video.h"

namespace {

namespace graph = platform::graph;
using Pixels = std::set<std::pair<int, int>>;

// The lock is held until the byte has been copied out. The index is row by row, 640 bytes a row,
// and nothing checks it, so callers must pass a point on the screen: (639, 349) is 349 * 640 + 639
// = 223999, the last one.
uint8_t At(int page, int x, int y) {
  auto lock = platform::TheVideo().Lock();
  return platform::TheVideo().Mem().pages[page][y * 640 + x];
}

// Returns the page by value, copied under the lock, so a test can keep it and compare it with the
// page after further drawing.
platform::Page Snapshot(int page) {
  auto lock = platform::TheVideo().Lock();
  return platform::TheVideo().Mem().pages[page];
}

// Every pixel of the page that is not 0.
Pixels Lit(int page) {
  Pixels out;
  // One copy for the whole scan: the lock is taken once rather than 224000 times, and the set
  // describes a single moment.
  platform::Page p = Snapshot(page);
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x)
      if (p[y * 640 + x]) out.insert({x, y});
  return out;
}

// Counts on a copy, like Lit, but without building a set, which matters when the whole page is
// filled.
size_t CountLit(int page) {
  const platform::Page p = Snapshot(page);
  return static_cast<size_t>(std::count_if(p.begin(), p.end(), [](uint8_t c) { return c != 0; }));
}

struct Box {
  // The limits start inside out, so the first lit pixel replaces all four. A blank page returns
  // them unchanged, with maxX = -1 below minX = 640.
  int minX = 640, maxX = -1, minY = 350, maxY = -1;
};
// The smallest rectangle holding every pixel that is not 0.
Box Bounds(int page) {
  Box b;
  const platform::Page p = Snapshot(page);
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x)
      if (p[y * 640 + x]) {
        b.minX = std::min(b.minX, x), b.maxX = std::max(b.maxX, x);
        b.minY = std::min(b.minY, y), b.maxY = std::max(b.maxY, y);
      }
  return b;
}

// Puts each test into graphics mode with freshly initialised state and closes it afterwards. Tests
// that need a blank page halfway call InitGraph again, which also resets colours, write mode and
// active page, so they must set what they need anew.
class GraphLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A value left in the environment would make InitGraph fail here, as the failure test below
    // shows.
    unsetenv("TAVOTERM_FAIL_GRAPHICS");
    // A fatal failure in SetUp keeps the test body from running, so no test draws without graphics
    // mode.
    ASSERT_EQ(graph::InitGraph(), graph::grOk);
  }
  void TearDown() override { graph::CloseGraph(); }
};

// Moves the state away from its defaults first; otherwise the checks after the second InitGraph
// would pass even if it reset nothing.
TEST_F(GraphLayer, InitGraphSetsTheDocumentedState) {
  graph::SetColor(3);
  graph::SetFillColor(4);
  graph::SetWriteMode(graph::WriteMode::Xor);
  graph::MoveTo(7, 9);
  graph::SetActivePage(1);
  graph::SetVisualPage(1);
  graph::SetPaletteRegister(2, 0xFF);
  EXPECT_EQ(graph::GetPaletteRegister(2), 0x3F);  // only 6 bits are a colour
  // Page 1 is active here, so this lights a pixel there and gives the later count of page 1
  // something to detect.
  graph::PutPixel(1, 1, 9);

  ASSERT_EQ(graph::InitGraph(), graph::grOk);
  EXPECT_TRUE(graph::GraphActive());
  EXPECT_EQ(graph::GetColor(), 15);
  EXPECT_EQ(graph::GetFillColor(), 15);
  EXPECT_EQ(graph::GetWriteMode(), graph::WriteMode::Copy);
  EXPECT_EQ(graph::GetX(), 0);
  EXPECT_EQ(graph::GetY(), 0);
  EXPECT_EQ(graph::ActivePage(), 0);
  EXPECT_EQ(graph::VisualPage(), 0);
  EXPECT_EQ(CountLit(0), 0u);
  EXPECT_EQ(CountLit(1), 0u);
  for (uint8_t r = 0; r < 16; ++r)
    EXPECT_EQ(graph::GetPaletteRegister(r), platform::kEgaDefaultPalette[r]);
  // Taken only now because CountLit above takes the same lock itself. It is released when the test
  // body ends, before TearDown closes graphics.
  auto lock = platform::TheVideo().Lock();
  EXPECT_EQ(platform::TheVideo().Mem().mode, platform::VideoMode::Graphics);
}

TEST_F(GraphLayer, FailureSwitchLeavesTextModeAndCloseIsHarmlessTwice) {
  // SetUp has already entered graphics mode, so the test leaves it first and the failing InitGraph
  // starts from text mode.
  graph::CloseGraph();
  setenv("TAVOTERM_FAIL_GRAPHICS", "1", 1);
  EXPECT_EQ(graph::InitGraph(), graph::grNotDetected);
  // Cleared before the checks, so that a failing one cannot leave the switch set for later tests.
  unsetenv("TAVOTERM_FAIL_GRAPHICS");
  EXPECT_FALSE(graph::GraphActive());
  {
    // The inner block gives the lock back before the text layer is called.
    auto lock = platform::TheVideo().Lock();
    EXPECT_EQ(platform::TheVideo().Mem().mode, platform::VideoMode::Text);
  }
  // The text lands at the top left, so cell (1, 1) holds the 'k' unless the next CloseGraph clears
  // the screen.
  platform::text::Write("kept");
  graph::CloseGraph();  // not in graphics: the text screen stays as it is
  EXPECT_EQ(platform::text::GetCell(1, 1).ch, 'k');
}

TEST_F(GraphLayer, BarFillsBothCornersInTheFillColourAndClips) {
  // A drawing colour different from the fill colour shows which of the two Bar uses: the pixel
  // must read 5, not 2.
  graph::SetColor(2);
  graph::SetFillColor(5);
  graph::Bar(12, 21, 10, 20);  // corners in any order
  EXPECT_EQ(Lit(0), (Pixels{{10, 20}, {11, 20}, {12, 20}, {10, 21}, {11, 21}, {12, 21}}));
  EXPECT_EQ(At(0, 10, 20), 5);

  ASSERT_EQ(graph::InitGraph(), graph::grOk);
  // InitGraph has set the fill colour back to 15, so every covered pixel counts as lit. The
  // corners lie beyond all four edges, and the bar must be cut to exactly 640 x 350 without
  // spilling into page 1.
  graph::Bar(-100, -100, 700, 400);
  EXPECT_EQ(CountLit(0), 640u * 350u);
  EXPECT_EQ(CountLit(1), 0u);
}

TEST_F(GraphLayer, RectangleOutlineAndXorRectangleTwiceRestores) {
  graph::SetColor(3);
  graph::Rectangle(10, 10, 14, 13);
  // The horizontal sides own the corners, so the vertical ones add only rows 11 and 12: 2 * 5 + 2
  // * 2 = 14 pixels.
  Pixels expected;
  for (int x = 10; x <= 14; ++x) expected.insert({x, 10}), expected.insert({x, 13});
  for (int y = 11; y <= 12; ++y) expected.insert({10, y}), expected.insert({14, y});
  EXPECT_EQ(Lit(0), expected);

  graph::SetFillColor(6);
  // Covers the first rectangle as well, leaving an even ground of colour 6 for the XOR check.
  graph::Bar(0, 0, 30, 30);
  const platform::Page before = Snapshot(0);
  graph::SetWriteMode(graph::WriteMode::Xor);
  graph::Rectangle(5, 5, 20, 20);
  // 6 ^ 3 is 5. A corner drawn by two sides would be XORed twice and show 6 again, although the
  // second rectangle would still restore the page.
  EXPECT_EQ(At(0, 5, 5), 6 ^ 3);  // each corner drawn once
  graph::Rectangle(5, 5, 20, 20);
  EXPECT_EQ(Snapshot(0), before);
}

TEST_F(GraphLayer, XorLineTwiceRestoresAndLeavesPositionAtTheEnd) {
  graph::SetFillColor(9);
  graph::Bar(100, 100, 200, 200);
  const platform::Page before = Snapshot(0);
  graph::SetColor(5);
  graph::SetWriteMode(graph::WriteMode::Xor);
  // One shallow, one steep and one vertical line, then two that end off the screen. Clipping must
  // pick the same pixels both times, or the second pass would leave remains of the first.
  for (auto [x2, y2] : {std::pair{250, 137}, {90, 300}, {150, 100}, {-20, -40}, {700, 120}}) {
    graph::MoveTo(150, 150);
    graph::LineTo(x2, y2);
    // The position is the end point as given, not the clipped one: after the fourth line GetX is
    // -20.
    EXPECT_EQ(graph::GetX(), x2);
    EXPECT_EQ(graph::GetY(), y2);
    // Without this, a line that drew nothing would pass the restore check below.
    EXPECT_NE(Snapshot(0), before);
    // Line takes both ends as arguments but must touch exactly the pixels LineTo touched, since
    // XOR undoes only an identical set.
    graph::Line(150, 150, x2, y2);
    EXPECT_EQ(Snapshot(0), before) << "to " << x2 << "," << y2;
  }
}

// Opcode 29: outline, then fill from the centre up to the outline colour.
TEST_F(GraphLayer, ClosedEllipseHoldsItsFloodFill) {
  struct Case {
    int cx, cy, rx, ry;
  };
  const Case cases[] = {{100, 100, 50, 20},   {320, 175, 1, 1},   {320, 175, 2, 7},
                        {320, 175, 300, 170}, {200, 100, 13, 90}, {5, 5, 40, 30},
                        {320, 175, 3, 1},     {320, 175, 97, 96}, {600, 300, 100, 100}};
  for (const Case& c : cases) {
    // A blank page for each case, since Bounds looks at everything lit on the page.
    ASSERT_EQ(graph::InitGraph(), graph::grOk);
    graph::SetColor(4);
    graph::Ellipse(c.cx, c.cy, 0, 360, c.rx, c.ry);
    graph::SetFillColor(2);
    graph::FloodFill(c.cx, c.cy, 4);
    // The shape spans exactly its radii: nothing leaked beyond them.
    const Box b = Bounds(0);
    // The expected limits are cut at the screen edge. For centre (5, 5) with radii 40 and 30, 5 -
    // 40 = -35 becomes 0 and 5 + 40 = 45 stays. A gap in the outline would let the fill run on and
    // push the box out to the screen edges.
    EXPECT_EQ(b.minX, std::max(0, c.cx - c.rx)) << c.rx << "x" << c.ry;
    EXPECT_EQ(b.maxX, std::min(639, c.cx + c.rx)) << c.rx << "x" << c.ry;
    EXPECT_EQ(b.minY, std::max(0, c.cy - c.ry)) << c.rx << "x" << c.ry;
    EXPECT_EQ(b.maxY, std::min(349, c.cy + c.ry)) << c.rx << "x" << c.ry;
    // The box alone would also fit an ellipse that was never filled; the centre shows that the
    // fill took place.
    EXPECT_EQ(At(0, c.cx, c.cy), 2) << c.rx << "x" << c.ry;
  }
}

// Tries 1600 pairs of radii. The widest outline starts at x = 60 and y = 60, so the corner (0, 0)
// is outside each of them and turns 2 only if the fill escapes through a gap.
TEST_F(GraphLayer, EverySmallEllipseIsClosed) {
  for (int rx = 1; rx <= 40; ++rx)
    for (int ry = 1; ry <= 40; ++ry) {
      // Needed in each round: the previous outline and its filled inside would otherwise still be
      // on the page.
      ASSERT_EQ(graph::InitGraph(), graph::grOk);
      graph::SetColor(4);
      graph::Ellipse(100, 100, 0, 360, rx, ry);
      graph::SetFillColor(2);
      graph::FloodFill(100, 100, 4);
      ASSERT_EQ(At(0, 100, 100), 2) << rx << "x" << ry;
      ASSERT_EQ(At(0, 0, 0), 0) << "leaked at " << rx << "x" << ry;
    }
}

TEST_F(GraphLayer, DegenerateEllipsesAreSegmentsAndTheFillChangesNothing) {
  struct Case {
    int rx, ry;
    Pixels lit;
  };
  const Case cases[] = {
      {0, 0, {{50, 50}}},
      {0, 2, {{50, 48}, {50, 49}, {50, 50}, {50, 51}, {50, 52}}},
      {2, 0, {{48, 50}, {49, 50}, {50, 50}, {51, 50}, {52, 50}}},
  };
  // A radius of 0 collapses the ellipse to a line through the centre, 2 * 2 + 1 = 5 pixels for a
  // radius of 2. Any pixel added by the fill would show up in the comparison with the lit set.
  for (const Case& c : cases) {
    ASSERT_EQ(graph::InitGraph(), graph::grOk);
    graph::SetColor(7);
    graph::Ellipse(50, 50, 0, 360, c.rx, c.ry);
    graph::SetFillColor(7);
    graph::FloodFill(50, 50, 7);  // the start point is on the outline
    EXPECT_EQ(Lit(0), c.lit) << c.rx << "x" << c.ry;
  }
}

TEST_F(GraphLayer, HugeEllipsesAreClippedAndStillClosed) {
  graph::SetColor(4);
  graph::Ellipse(320, 175, 0, 360, 30000, 30000);  // around the whole screen
  // The farthest screen corner is about 57300 pixels from this centre, less than the radius, so
  // the outline passes outside the screen. The square of 65535 is 4294836225, more than a signed
  // 32-bit integer holds.
  graph::Ellipse(-40000, -40000, 0, 360, 65535, 65535);
  EXPECT_EQ(CountLit(0), 0u);
  // Only the top of this one shows, at y = 100.
  graph::Ellipse(320, 20000, 0, 360, 20000, 19900);
  // The top is at 20000 - 19900 = 100. The curve sinks by only two or three pixels towards the
  // sides of the screen, so it cuts the page into an upper and a lower part.
  EXPECT_EQ(At(0, 320, 100), 4);
  graph::SetFillColor(2);
  // The seed is below the curve. The fill must reach the bottom corner, while the two points above
  // the curve stay 0.
  graph::FloodFill(320, 200, 4);
  EXPECT_EQ(At(0, 320, 349), 2);
  EXPECT_EQ(At(0, 0, 349), 2);  // the curve leaves the screen at its sides
  EXPECT_EQ(At(0, 320, 99), 0);
  EXPECT_EQ(At(0, 320, 0), 0);
  EXPECT_EQ(CountLit(1), 0u);
}

TEST_F(GraphLayer, ArcDrawsOnlyItsQuarter) {
  graph::SetColor(6);
  // Angles start at the right and run counterclockwise, with y growing downwards: 0 degrees is
  // (100 + 40, 100) and 90 degrees is (100, 100 - 30).
  graph::Ellipse(100, 100, 0, 90, 40, 30);  // upper right
  Pixels lit = Lit(0);
  EXPECT_TRUE(lit.count({140, 100}));
  EXPECT_TRUE(lit.count({100, 70}));
  for (auto [x, y] : lit) {
    EXPECT_GE(x, 100);
    EXPECT_LE(y, 100);
  }
  ASSERT_EQ(graph::InitGraph(), graph::grOk);
  // The colour is 15 again after InitGraph, which is enough here because Lit only asks whether a
  // pixel is not 0. The arc runs from (60, 100) at 180 degrees to (100, 130) at 270.
  graph::Ellipse(100, 100, 180, 270, 40, 30);  // lower left
  lit = Lit(0);
  EXPECT_TRUE(lit.count({60, 100}));
  EXPECT_TRUE(lit.count({100, 130}));
  for (auto [x, y] : lit) {
    EXPECT_LE(x, 100);
    EXPECT_GE(y, 100);
  }
}

TEST_F(GraphLayer, FloodFillStopsAtTheBorderColourAndTheScreenEdge) {
  graph::SetColor(4);
  graph::Rectangle(100, 100, 200, 150);
  graph::SetColor(7);
  graph::Line(110, 110, 190, 140);  // not the border colour: filled over
  graph::PutPixel(120, 120, 2);     // already the fill colour
  graph::PutPixel(150, 100, 4);

  graph::SetFillColor(4);
  graph::FloodFill(100, 100, 4);  // seed on the border: nothing happens
  graph::FloodFill(-1, 5, 4);     // seed off the screen: nothing happens
  // One point inside the rectangle and one outside, so a fill wrongly started by either seed would
  // be noticed.
  EXPECT_EQ(At(0, 150, 120), 0);
  EXPECT_EQ(At(0, 0, 0), 0);

  graph::SetFillColor(2);
  graph::FloodFill(150, 120, 4);
  // The range is the inside without the border, columns 101 to 199 and rows 101 to 149. It takes
  // in the line in colour 7 and the pixel that was already 2.
  for (int y = 101; y < 150; ++y)
    for (int x = 101; x < 200; ++x) ASSERT_EQ(At(0, x, y), 2) << x << "," << y;
  EXPECT_EQ(At(0, 100, 120), 4);
  EXPECT_EQ(At(0, 99, 120), 0);

  graph::SetFillColor(9);
  // Now from outside: the fill has to go round the rectangle to reach the far corner, and the
  // inside keeps its 2.
  graph::FloodFill(0, 0, 4);
  EXPECT_EQ(At(0, 639, 349), 9);
  EXPECT_EQ(At(0, 0, 349), 9);
  EXPECT_EQ(At(0, 99, 120), 9);
  EXPECT_EQ(At(0, 150, 120), 2);
  EXPECT_EQ(CountLit(1), 0u);
}

// Paints a picture given as text, one hex digit a pixel ('.' for 0), with
// its top-left corner at (x0, y0), and reads one back the same way.
void Paint(int x0, int y0, const std::vector<std::string>& rows) {
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) {
      const char c = rows[y][x];
      // Digits come before capital letters in the character set, so one comparison separates them:
      // '7' gives 7 and 'C' gives 'C' - 'A' + 10 = 12. Lower-case letters are not handled.
      const int colour = c == '.' ? 0 : c <= '9' ? c - '0' : c - 'A' + 10;
      graph::PutPixel(x0 + static_cast<int>(x), y0 + static_cast<int>(y),
                      static_cast<uint8_t>(colour));
    }
}

std::string Picture(int x0, int y0, int w, int h) {
  // The colour is the index into this string, the reverse of Paint: 0 gives '.', 10 gives 'A'.
  // Each row ends in a newline, the form the expected pictures use.
  static const char kDigits[] = ".123456789ABCDEF";
  std::string out;
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) out += kDigits[At(0, x, y)];
    out += '\n';
  }
  return out;
}

// Shapes that take the span fill's shortcuts: corridors one pixel wide that
// turn back on themselves, gaps of one pixel (a diagonal one holds), an island,
// a region that already holds the fill colour. Each picture is enclosed in the
// border colour 4 and placed across the eight-pixel groups.
TEST_F(GraphLayer, FloodFillGoldenPictures) {
  // The seed counts from the picture's own top-left corner, and picture rows must all have the
  // same length, because the width is taken from the first.
  struct Case {
    const char* name;
    std::vector<std::string> picture;
    int seedX, seedY;
    uint8_t fill;
    const char* expected;
  };
  const Case cases[] = {
      {"spiral",
       {"4444444444444444444", "4.................4", "4.444444444444444.4", "4.4.............4.4",
        "4.4.44444444444.4.4", "4.4.4.........4.4.4", "4.4.4.4444444.4.4.4", "4.4.4.4.....4.4.4.4",
        "4.4.4.4.444.4.4.4.4", "4.4.4.4.4.4.4.4.4.4", "4.4.4.4.4...4.4.4.4", "4.4.4.4.44444.4.4.4",
        "4.4.4.4.......4.4.4", "4.4.4.444444444.4.4", "4.4.4...........4.4", "4.4.4444444444444.4",
        "4.4...............4", "4.44444444444444444", "4.................4", "4444444444444444444"},
       9,
       9,
       2,
       "4444444444444444444\n"
       "4222222222222222224\n"
       "4244444444444444424\n"
       "4242222222222222424\n"
       "4242444444444442424\n"
       "4242422222222242424\n"
       "4242424444444242424\n"
       "4242424222224242424\n"
       "4242424244424242424\n"
       "4242424242424242424\n"
       "4242424242224242424\n"
       "4242424244444242424\n"
       "4242424222222242424\n"
       "4242424444444442424\n"
       "4242422222222222424\n"
       "4242444444444444424\n"
       "4242222222222222224\n"
       "4244444444444444444\n"
       "4222222222222222224\n"
       "4444444444444444444\n"},
      {"one-pixel gaps",
       {"44444444444444444", "4...............4", "4.4444444.44444.4", "4.4.....4.4...4.4",
        "4.4.444.4.4.3.4.4", "4.4.4.4.4.4...4.4", "4.4.444....4..4.4", "4.4.......44444.4",
        "4.4444444.......4", "44444444444444444"},
       3,
       3,
       10,
       "44444444444444444\n"
       "4AAAAAAAAAAAAAAA4\n"
       "4A4444444A44444A4\n"
       "4A4AAAAA4A4...4A4\n"
       "4A4A444A4A4.3.4A4\n"
       "4A4A4.4A4A4...4A4\n"
       "4A4A444AAAA4..4A4\n"
       "4A4AAAAAAA44444A4\n"
       "4A4444444AAAAAAA4\n"
       "44444444444444444\n"},
      {"the fill colour already there",
       {"4444444444444", "4AAAAA3AAAAA4", "4A4444A4444A4", "4A4AAAAAAA4A4", "4AA4A7A5A4AA4",
        "4A4AAAAAAA4A4", "4A4444A4444A4", "4AAAAAAAAAAA4", "4444444444444"},
       6,
       3,
       10,
       "4444444444444\n"
       "4AAAAAAAAAAA4\n"
       "4A4444A4444A4\n"
       "4A4AAAAAAA4A4\n"
       "4AA4AAAAA4AA4\n"
       "4A4AAAAAAA4A4\n"
       "4A4444A4444A4\n"
       "4AAAAAAAAAAA4\n"
       "4444444444444\n"},
  };
  for (const Case& c : cases) {
    // The left edge falls on offsets 5, 0, 5, 2, 1 and 6 within a group of eight, and from 62 each
    // picture also crosses x = 64. The result must not depend on the position.
    for (int x0 : {5, 8, 13, 50, 57, 62}) {
      ASSERT_EQ(graph::InitGraph(), graph::grOk);
      Paint(x0, 7, c.picture);
      graph::SetFillColor(c.fill);
      graph::FloodFill(x0 + c.seedX, 7 + c.seedY, 4);
      const int w = static_cast<int>(c.picture[0].size()), h = static_cast<int>(c.picture.size());
      EXPECT_EQ(Picture(x0, 7, w, h), c.expected) << c.name << " at x " << x0;
      // Nothing outside the enclosure changed.
      const std::string expected = c.expected;
      // The length less the dots and the newlines is the number of lit pixels. For the one-pixel
      // gaps that is 180 - 11 - 10 = 159. More on the page means that the fill got past the
      // enclosure.
      EXPECT_EQ(CountLit(0),
                expected.size() -
                    static_cast<size_t>(std::count(expected.begin(), expected.end(), '.')) -
                    static_cast<size_t>(h))
          << c.name;
    }
  }
}

// A comb of border strokes from the top and the bottom edge: the fill from one
// corner winds through every gap and reaches all four edges and corners,
// column 639 and row 349 included; a second fill in the colour now there
// changes nothing.
TEST_F(GraphLayer, FloodFillReachesEveryEdge) {
  graph::SetColor(4);
  // Strokes from the top leave rows 341 to 349 open, those from the bottom rows 0 to 8. They
  // alternate every 8 columns, so the only way across is down under one and up over the next. The
  // last ones stand at x = 631 and x = 623.
  for (int x = 7; x < 639; x += 16) graph::Line(x, 0, x, 340);
  for (int x = 15; x < 639; x += 16) graph::Line(x, 9, x, 349);
  graph::SetFillColor(9);
  graph::FloodFill(0, 0, 4);
  const platform::Page p = Snapshot(0);
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x)
      if (p[y * 640 + x] != 4) {
        ASSERT_EQ(p[y * 640 + x], 9) << x << "," << y;
      }
  // Column 7 holds the first stroke from the top; the one at column 15 starts only at row 9 and so
  // does not show here.
  EXPECT_EQ(Picture(0, 0, 17, 3),
            "99999994999999999\n"
            "99999994999999999\n"
            "99999994999999999\n");
  EXPECT_EQ(Picture(623, 347, 17, 3),
            "49999999999999999\n"
            "49999999999999999\n"
            "49999999999999999\n");
  // The seed already has the fill colour and is not on the border.
  graph::FloodFill(639, 349, 4);
  EXPECT_EQ(Snapshot(0), p);
}

// A 9 x 2 image: two plane bytes a row, 4 * 2 * 2 + 6 = 22 bytes.
TEST_F(GraphLayer, GetImageWritesTheStoredBitmapLayout) {
  graph::PutPixel(10, 20, 15);  // every plane
  graph::PutPixel(18, 20, 1);   // plane 0, second byte
  graph::PutPixel(11, 21, 8);   // plane 3
  graph::PutPixel(17, 21, 6);   // planes 2 and 1
  ASSERT_EQ(graph::ImageSize(10, 20, 18, 21), 22u);
  // Filled with a value the layout does not contain, so a byte GetImage leaves unwritten, even a
  // zero or a spare one, makes the comparison fail.
  std::vector<uint8_t> image(22, 0xEE);
  graph::GetImage(10, 20, 18, 21, image);
  // The header words are low byte first. The leftmost pixel is the highest bit: x = 10 is 0x80 in
  // the first byte, x = 11 is 0x40, x = 17 is 0x01, and x = 18, the ninth pixel, is 0x80 in the
  // second byte. Colour 6 is 4 + 2 and so sets its bit in planes 2 and 1.
  const std::vector<uint8_t> expected = {
      8,    0, 1,    0,                       // width - 1, height - 1
      0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0x80,  // row 0: planes 3, 2, 1, 0
      0x40, 0, 0x01, 0, 0x01, 0, 0x00, 0x00,  // row 1
      0,    0};                               // spare
  EXPECT_EQ(image, expected);

  ASSERT_EQ(graph::InitGraph(), graph::grOk);
  // The offsets inside the image are kept: x = 18 was 8 to the right of the left edge and comes
  // out at 308.
  graph::PutImage(300, 200, image);
  EXPECT_EQ(Lit(0), (Pixels{{300, 200}, {308, 200}, {301, 201}, {307, 201}}));
  EXPECT_EQ(At(0, 300, 200), 15);
  EXPECT_EQ(At(0, 308, 200), 1);
  EXPECT_EQ(At(0, 301, 201), 8);
  EXPECT_EQ(At(0, 307, 201), 6);
}

TEST_F(GraphLayer, ImageRoundTripsAndClipsAtEveryEdge) {
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x)
      graph::PutPixel(50 + x, 60 + y, static_cast<uint8_t>((x * 7 + y * 3) % 16));
  std::vector<uint8_t> image(graph::ImageSize(50, 60, 86, 82));
  // The image has to be taken before the loop, whose InitGraph clears the page it is read from.
  graph::GetImage(50, 60, 86, 82, image);

  // The first position shows the whole image, the second its left 20 columns and top 10 rows, the
  // third loses 10 columns and 5 rows. At x = -40 the 37 columns end at -4, and 700 is past the
  // right edge, so those two must light nothing.
  for (auto [px, py] : {std::pair{400, 300}, {620, 340}, {-10, -5}, {-40, 0}, {700, 10}}) {
    ASSERT_EQ(graph::InitGraph(), graph::grOk);
    graph::PutImage(px, py, image);
    size_t lit = 0;
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x) {
        const int sx = px + x, sy = py + y;
        if (sx < 0 || sx >= 640 || sy < 0 || sy >= 350) continue;
        ASSERT_EQ(At(0, sx, sy), (x * 7 + y * 3) % 16) << px << "," << py;
        // The pattern contains colour 0 too, so only pixels that are not 0 are added, to match
        // what CountLit counts.
        lit += At(0, sx, sy) != 0;
      }
    EXPECT_EQ(CountLit(0), lit) << "pixels outside the image at " << px << "," << py;
  }
}

TEST_F(GraphLayer, GetImageOffTheScreenReadsZeroAndPutsBackInPlace) {
  graph::SetFillColor(12);
  graph::Bar(0, 0, 5, 1);
  // Columns -3 to 5 and rows -2 to 1 make 9 x 4 pixels, of which only the 6 x 2 of the bar are on
  // the screen.
  std::vector<uint8_t> image(graph::ImageSize(-3, -2, 5, 1));
  graph::GetImage(-3, -2, 5, 1, image);
  EXPECT_EQ(image[0], 8);  // the rectangle asked for, not the visible part
  EXPECT_EQ(image[2], 3);
  ASSERT_EQ(graph::InitGraph(), graph::grOk);
  // The part off the screen is still in the image, so putting it at the same negative corner
  // brings the bar back to (0, 0).
  graph::PutImage(-3, -2, image);
  Pixels bar;
  for (int y = 0; y <= 1; ++y)
    for (int x = 0; x <= 5; ++x) bar.insert({x, y});
  EXPECT_EQ(Lit(0), bar);
}

TEST_F(GraphLayer, ShortBuffersAreNeverOverrun) {
  graph::SetFillColor(3);
  graph::Bar(0, 0, 15, 3);
  // GetImage into a buffer too small: it writes only inside the span.
  std::vector<uint8_t> backing(40, 0xAB);
  // 16 x 4 pixels need 4 * 2 * 4 + 6 = 38 bytes. The vector is longer than the span, so a write
  // past byte 19 lands in the 0xAB bytes and is seen.
  graph::GetImage(0, 0, 15, 3, std::span<uint8_t>(backing).first(20));  // needs 38
  for (size_t i = 20; i < backing.size(); ++i) EXPECT_EQ(backing[i], 0xAB);

  std::vector<uint8_t> image(graph::ImageSize(0, 0, 15, 3));
  graph::GetImage(0, 0, 15, 3, image);
  ASSERT_EQ(graph::InitGraph(), graph::grOk);
  // Header and one and a half rows: the one whole row is put.
  graph::PutImage(100, 100, std::span<const uint8_t>(image).first(4 + 8 + 4));
  Pixels row;
  for (int x = 100; x <= 115; ++x) row.insert({x, 100});
  EXPECT_EQ(Lit(0), row);
  // Three bytes are less than the 4-byte header, so there is no size to go by and the page must
  // stay as it was.
  graph::PutImage(200, 200, std::span<const uint8_t>(image).first(3));
  EXPECT_EQ(Lit(0), row);
}

TEST_F(GraphLayer, DrawingOnPageOneLeavesPageZeroAlone) {
  graph::SetActivePage(1);
  graph::SetColor(5);
  graph::SetFillColor(6);
  graph::Bar(0, 0, 639, 349);
  graph::Line(0, 0, 639, 349);
  graph::Rectangle(10, 10, 100, 100);
  graph::Ellipse(320, 175, 0, 360, 100, 50);
  graph::FloodFill(320, 175, 5);
  graph::PutPixel(3, 3, 1);
  {
    // The block ends the writer's life before the page is read back below. The line runs from x =
    // -5 to 700 and must be clipped to the row.
    graph::PixelWriter w;
    w.Set(4, 4, 2);
    w.HLine(-5, 700, 7, 3);
  }
  // GetPixel reads the active page, here page 1; page 0 is blank, as the count below confirms. A
  // point off the screen reads as 0.
  EXPECT_EQ(graph::GetPixel(4, 4), 2);
  EXPECT_EQ(graph::GetPixel(-1, 4), 0);
  EXPECT_EQ(CountLit(0), 0u);
  EXPECT_EQ(At(1, 639, 7), 3);
}

}  // namespace

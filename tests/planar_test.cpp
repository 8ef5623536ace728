// The planar layer: the fast line's exact pixels, page selection with its
// BIOS record, the mode switch's failure report and the exit procedure, and
// the drawing module's mode and palette operations.
#include "graphics/planar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "graphics/drawing.h"
#include "platform/graph.h"
#include "platform/system.h"
#include "platform/textscreen.h"
#include "platform/video.h"

namespace {

namespace graph = platform::graph;
using Pixels = std::set<std::pair<int, int>>;

// The returned copy is built before the lock is released, so a test can examine its own snapshot
// at leisure while the live video memory moves on.
platform::VideoMemory Memory() {
  auto lock = platform::TheVideo().Lock();
  return platform::TheVideo().Mem();
}

// Collects the lit pixels of a page as a set that can be compared with an expected one. A pixel of
// another colour fails the test with its position but still joins the set, so the page must hold
// nothing but what the test drew in this colour.
Pixels LitOn(int page, uint8_t colour) {
  Pixels out;
  const platform::VideoMemory m = Memory();
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x) {
      // Pages are stored row by row with one byte per pixel: (3, 40) is at 40 * 640 + 3 = 25603.
      uint8_t c = m.pages[page][y * 640 + x];
      if (c) {
        EXPECT_EQ(c, colour) << x << "," << y;
        out.insert({x, y});
      }
    }
  return out;
}

// Rows and columns count from 1. Trailing blanks are cut; on a blank row the search returns npos,
// and npos + 1 wraps to 0, which gives an empty string.
std::string TextRow(int row) {
  std::string s;
  for (int col = 1; col <= 80; ++col) s += static_cast<char>(platform::text::GetCell(row, col).ch);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

class Planar : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TAVOTERM_FAIL_GRAPHICS");
    ASSERT_EQ(graph::InitGraph(), graph::grOk);
  }
  void TearDown() override {
    // Cleared here as well as in SetUp, so the failure one test forces cannot reach tests outside
    // this fixture.
    unsetenv("TAVOTERM_FAIL_GRAPHICS");
    graph::CloseGraph();
    platform::ResetExitProceduresForTest();
  }
};

TEST_F(Planar, FastLineSetsExactlyTheStepsOfItsAlgorithm) {
  struct Case {
    const char* name;
    int x1, y1, x2, y2;
    Pixels expected;
  };
  Pixels horizontal, vertical;
  for (int x = 3; x <= 12; ++x) horizontal.insert({x, 40});
  for (int y = 5; y <= 9; ++y) vertical.insert({30, y});
  // For "x-major", dx = 7 and dy = 3: an error term starting at 2 * 3 - 7 = -1 grows by 6 on a
  // flat step and drops by 8 when the row changes. It runs -1, 5, -3, 3, -5, 1, -7, so the row
  // changes on the steps to x = 2, 4 and 6.
  const std::vector<Case> cases = {
      {"single point", 10, 5, 10, 5, {{10, 5}}},
      {"horizontal 3..12", 3, 40, 12, 40, horizontal},
      {"vertical", 30, 5, 30, 9, vertical},
      {"x-major", 0, 0, 7, 3, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {7, 3}}},
      // dy = 5, dx = 2: e starts at -1; steps right after rows 1 and 3.
      {"y-major", 20, 10, 22, 15, {{20, 10}, {20, 11}, {21, 12}, {21, 13}, {22, 14}, {22, 15}}},
      // Rising to the right: rows step upwards.
      {"x-major up", 0, 3, 7, 0, {{0, 3}, {1, 3}, {2, 2}, {3, 2}, {4, 1}, {5, 1}, {6, 0}, {7, 0}}},
      {"diagonal", 5, 5, 8, 8, {{5, 5}, {6, 6}, {7, 7}, {8, 8}}},
  };
  for (const Case& c : cases) {
    for (bool reversed : {false, true}) {
      // Both directions use the same colour, so each pass needs a blank page or LitOn would also
      // collect the line before.
      ASSERT_EQ(graph::InitGraph(), graph::grOk);
      if (reversed)
        graphics::FastLine(c.x2, c.y2, c.x1, c.y1, 0x1B);
      else
        graphics::FastLine(c.x1, c.y1, c.x2, c.y2, 0x1B);
      // The line was drawn with 0x1B; a pixel keeps the low four bits, 0x1B & 0x0F = 0x0B.
      EXPECT_EQ(LitOn(0, 0x0B), c.expected) << c.name << (reversed ? " reversed" : "");
    }
  }
}

TEST_F(Planar, FastLineReplacesAndLeavesTheLayerStateAlone) {
  graph::SetColor(4);
  graph::SetWriteMode(graph::WriteMode::Xor);
  // The old pixel makes the two modes distinguishable: 9 XOR 3 would leave 10, replacement leaves
  // 3.
  graph::PutPixel(2, 0, 9);
  graphics::FastLine(0, 0, 4, 0, 3);
  EXPECT_EQ(graph::GetPixel(2, 0), 3);  // replaced, not XORed
  EXPECT_EQ(graph::GetColor(), 4);
  EXPECT_EQ(graph::GetWriteMode(), graph::WriteMode::Xor);
}

TEST_F(Planar, FastLineWritesNothingOffTheScreen) {
  const platform::VideoMemory before = Memory();
  // These four lines lie wholly left of, right of, above and below the screen, in that order.
  graphics::FastLine(-5000, -5000, -1, 3000, 7);
  graphics::FastLine(640, 0, 30000, 349, 7);
  graphics::FastLine(0, -1, 639, -30000, 7);
  // The ends are 65535 apart, more than a signed 16-bit difference can hold.
  graphics::FastLine(-32768, 350, 32767, 350, 7);
  EXPECT_TRUE(LitOn(0, 7).empty());

  Pixels expected;
  graphics::FastLine(-100, 10, 100, 10, 7);
  for (int x = 0; x <= 100; ++x) expected.insert({x, 10});
  graphics::FastLine(600, 20, 900, 20, 7);
  for (int x = 600; x <= 639; ++x) expected.insert({x, 20});
  graphics::FastLine(5, -50, 5, 400, 7);
  for (int y = 0; y < 350; ++y) expected.insert({5, y});
  // Both distances are 710, so x equals y all along: the line enters at (0, 0) and leaves below
  // (349, 349).
  graphics::FastLine(-10, -10, 700, 700, 7);  // through the corner
  for (int i = 0; i < 350; ++i) expected.insert({i, i});
  EXPECT_EQ(LitOn(0, 7), expected);

  const platform::VideoMemory after = Memory();
  EXPECT_EQ(after.pages[1], before.pages[1]);
  EXPECT_EQ(after.text, before.text);
  EXPECT_EQ(after.palette, before.palette);
}

TEST_F(Planar, DrawingPageSelectsWhereFastLineGoes) {
  graphics::SelectDrawingPage(1);
  graphics::FastLine(0, 0, 639, 349, 5);
  EXPECT_TRUE(LitOn(0, 5).empty());
  // The line is wider than it is high, so it lights one pixel in each of the 640 columns.
  EXPECT_EQ(LitOn(1, 5).size(), 640u);
  graphics::SelectDrawingPage(0);
  EXPECT_EQ(graph::ActivePage(), 0);
}

TEST_F(Planar, VisiblePageIsRecordedInTheBiosDataArea) {
  struct Case {
    int page, visible;
    uint8_t biosPage;
    uint16_t start;
  };
  // Going 1, 0, 1 checks the change in both directions, and that the page number and its start
  // offset move together.
  for (const Case& c : {Case{1, 1, 1, 0x8000}, Case{0, 0, 0, 0}, Case{1, 1, 1, 0x8000}}) {
    graphics::SelectVisiblePage(c.page);
    const platform::VideoMemory m = Memory();
    EXPECT_EQ(m.visiblePage, c.visible);
    EXPECT_EQ(m.biosDisplayPage, c.biosPage);
    EXPECT_EQ(m.biosPageStart, c.start);
  }
}

TEST_F(Planar, FailedModeSwitchEndsWithCodeOneAndItsMessage) {
  // SetUp has already entered graphics mode, so the test goes back to text mode before it provokes
  // the failure.
  graph::CloseGraph();
  platform::ResetExitProceduresForTest();
  graphics::InstallPlanarExitProcedure();
  platform::text::SetTextMode();
  setenv("TAVOTERM_FAIL_GRAPHICS", "1", 1);
  // No exit code seen yet: if nothing is thrown, -1 remains and the check below fails.
  int code = -1;
  try {
    // A failed switch does not return to its caller; it ends the program, which arrives here as an
    // exception carrying the exit code.
    graphics::SetGraphicsMode();
  } catch (const platform::ProgramEnded& end) {
    code = end.exitCode;
  }
  EXPECT_EQ(code, 1);
  EXPECT_EQ(Memory().mode, platform::VideoMode::Text);
  EXPECT_EQ(TextRow(1), "SetGraphicMode Error");
  EXPECT_EQ(platform::text::WhereY(), 2);  // followed by a line end
  EXPECT_EQ(platform::TakeFinalMessagesForTest(), std::vector<std::string>{"SetGraphicMode Error"});
}

TEST_F(Planar, ExitProcedureRestoresTextModeWithAnEmptyLine) {
  platform::ResetExitProceduresForTest();
  graphics::InstallPlanarExitProcedure();
  graphics::SetGraphicsMode();
  ASSERT_EQ(Memory().mode, platform::VideoMode::Graphics);
  // Called directly, without an error before it, so text mode must come back with a bare line end:
  // row 1 blank and the cursor on row 2.
  platform::RunExitProcedures();
  EXPECT_EQ(Memory().mode, platform::VideoMode::Text);
  EXPECT_FALSE(graph::GraphActive());
  EXPECT_EQ(TextRow(1), "");
  EXPECT_EQ(platform::text::WhereY(), 2);
  EXPECT_TRUE(platform::TakeFinalMessagesForTest().empty());
}

TEST_F(Planar, EnterAndLeaveGraphicsModeAndThePalettes) {
  graph::CloseGraph();
  // A colour other than the 15 expected below, so that one left over from before the entry would
  // show.
  graph::SetColor(9);
  graphics::EnterGraphicsMode();
  EXPECT_EQ(Memory().mode, platform::VideoMode::Graphics);
  EXPECT_EQ(graph::GetColor(), 15);
  EXPECT_EQ(graph::GetFillColor(), 15);
  EXPECT_EQ(Memory().palette, platform::kEgaDefaultPalette);

  graphics::LoadShellReturnPalette();
  EXPECT_EQ(Memory().palette, graphics::kShellReturnPalette);
  graphics::SetPaletteRegister(5, 0x7F);
  // A palette register keeps six bits: 0x7F & 0x3F = 0x3F.
  EXPECT_EQ(Memory().palette[5], 0x3F);

  // The palette is still the altered one at this point, which gives the second entry something to
  // undo.
  graphics::LeaveGraphicsMode();
  EXPECT_EQ(Memory().mode, platform::VideoMode::Text);
  EXPECT_FALSE(graph::GraphActive());
  graphics::EnterGraphicsMode();  // a new session starts from the default palette
  EXPECT_EQ(Memory().palette, platform::kEgaDefaultPalette);
}

}  // namespace

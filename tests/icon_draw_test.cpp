// Icons on the screen: still pictures, animated icons that carry the screen
// under them, and the window frame's key pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "graphics/font.h"
#include "graphics/icons.h"
#include "graphics/state.h"
#include "platform/graph.h"
#include "platform/system.h"
#include "platform/video.h"
#include "support/test_clock.h"

namespace {

namespace fs = std::filesystem;
namespace graph = platform::graph;
using graphics::Draw;
using graphics::IconStoreRecord;

// Draws icons and window frames into video memory and compares the result with colours worked out
// independently. The store is filled with made-up records and the screen with a pattern, so
// CheckScreen can compute what each pixel of page 0 should be. Parameters travel through the
// shared Draw() state: a test sets position, record or step there, calls the graphics function,
// then reads back both the screen and the changed state. Animated icons need SetIconFrames and
// PlaceIcon before MoveIcon has a slot to work on. The window tests reuse the same records over a
// plain background.
uint8_t Pattern(int x, int y) {
  return static_cast<uint8_t>((x * 5 + y * 3 + x / 7) & 0x0F);
}

void PaintPattern() {
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x) graph::PutPixel(x, y, Pattern(x, y));
}

// Record r: a frame of colour r around a transparent middle, with a diagonal
// in colour 15 - r; bytes above 16 test that only the low 4 bits draw.
void MakeRecord(int r) {
  // The record is a view into the store, so the writes below change the store itself, and
  // RecordPixel later reads the same bytes.
  auto rec = IconStoreRecord(r);
  for (int c = 0; c < 30; ++c)
    for (int y = 0; y < 30; ++y) {
      uint8_t v = graphics::kIconTransparent;
      // Record 3 gets 0x23 here, which must draw as colour 3. Bit 0x20 keeps the byte from ever
      // being the transparent value.
      if (c == 0 || y == 0 || c == 29 || y == 29) v = static_cast<uint8_t>(0x20 | r);
      // The diagonal is written last, so it wins at the corners (0, 0) and (29, 29). Above record
      // 15 the value wraps: record 20 gives -5, stored as 251, which draws as 11.
      if (c == y) v = static_cast<uint8_t>(15 - r);
      rec[static_cast<size_t>(c * 30 + y)] = v;
    }
}

// The colour record r shows at (x, y) when drawn at (ox, oy), or -1 where it
// is transparent or does not reach.
int RecordPixel(int r, int ox, int oy, int x, int y) {
  // Records are column-major: the pixel 2 right and 5 down from the origin is byte 2 * 30 + 5 =
  // 65.
  const int c = x - ox, row = y - oy;
  if (c < 0 || c >= 30 || row < 0 || row >= 30) return -1;
  const uint8_t v = IconStoreRecord(r)[static_cast<size_t>(c * 30 + row)];
  return v == graphics::kIconTransparent ? -1 : v & 0x0F;
}

// First pixel of page 0 that differs from the pattern with record r drawn at
// (ox, oy) over it (r = 0: the pattern alone); "" when none.
std::string CheckScreen(int r, int ox, int oy) {
  // The lock is held for the whole comparison, since the page is read directly from video memory.
  auto lock = platform::TheVideo().Lock();
  const auto& page = platform::TheVideo().Mem().pages[0];
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x) {
      const int icon = r ? RecordPixel(r, ox, oy, x, y) : -1;
      const int want = icon >= 0 ? icon : Pattern(x, y);
      if (page[static_cast<size_t>(y * 640 + x)] != want)
        return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
               std::to_string(page[static_cast<size_t>(y * 640 + x)]) + ", want " +
               std::to_string(want);
    }
  return "";
}

class Icons : public ::testing::Test {
 protected:
  void SetUp() override {
    // Graphics must be up before PaintPattern can put pixels, and a failed assertion ends SetUp
    // here.
    ASSERT_EQ(graph::InitGraph(), graph::grOk);
    graphics::ResetDrawState();
    graphics::ResetIconTable();
    graphics::ClearIconStore();
    // The records are made after ClearIconStore, which would otherwise wipe them.
    for (int r = 1; r <= graphics::kIconRecords; ++r) MakeRecord(r);
    PaintPattern();
  }
  // The icon store, slot table and exit procedures outlive a fixture, so they are reset to keep
  // one test from affecting the next.
  void TearDown() override {
    graph::CloseGraph();
    graphics::ClearIconStore();
    graphics::ResetIconTable();
    platform::ResetExitProceduresForTest();
  }
  tavotest::TestClock clock_;
  // PlaceIcon takes no arguments: slot and position come from Draw(), and the frame list from the
  // SetIconFrames call just before it. An empty list passes a count of 0.
  void Place(int index, int x, int y, std::vector<uint8_t> frames) {
    Draw().IconIndex = static_cast<uint16_t>(index);
    Draw().X1 = static_cast<int16_t>(x);
    Draw().Y1 = static_cast<int16_t>(y);
    graphics::SetIconFrames(static_cast<uint8_t>(frames.size()), frames);
    graphics::PlaceIcon();
  }
};

TEST_F(Icons, RecordDrawsOnPageZeroOnlyWithTransparencyAndClipping) {
  // With page 1 active, a draw that followed the active page would miss page 0. Record 3 has
  // colour 12 at its corner, so the GetPixel check below would notice it on page 1.
  graph::SetActivePage(1);
  Draw().IconRecord = 3;
  Draw().X1 = 100;
  Draw().Y1 = 40;
  graphics::DrawIconRecord();
  EXPECT_EQ(CheckScreen(3, 100, 40), "");
  EXPECT_EQ(graph::GetPixel(100, 40), 0) << "the drawing page is left alone";
  // PaintPattern draws on the active page while CheckScreen reads page 0, so page 0 must be active
  // again.
  graph::SetActivePage(0);

  for (uint8_t record : {0, 65, 200}) {
    // Repainting removes the icon left by the previous round.
    PaintPattern();
    Draw().IconRecord = record;
    // Only columns 10 to 29 and rows 0 to 14 of the icon land on the screen, at x 0 to 19 and y
    // 335 to 349.
    Draw().X1 = -10;
    Draw().Y1 = 335;  // partly off the screen
    graphics::DrawIconRecord();
    EXPECT_EQ(Draw().IconRecord, 1);
    EXPECT_EQ(CheckScreen(1, -10, 335), "") << int{record};
  }
}

TEST_F(Icons, AnimationCyclesFramesAndRestoresTheScreen) {
  // P is the distance of one move in pixels: Right takes X1 from 100 to 107.
  Draw().P = 7;
  Place(4, 100, 60, {5, 6, 7});
  EXPECT_EQ(Draw().IconRecord, 5);
  EXPECT_EQ(CheckScreen(5, 100, 60), "");

  struct Step {
    graphics::IconMove move;
    int x, y, record;
  };
  // Each move also advances the frame, so the third one wraps from record 7 to record 5. The four
  // moves end where they began.
  const Step steps[] = {{graphics::IconMove::Right, 107, 60, 6},
                        {graphics::IconMove::Down, 107, 67, 7},
                        {graphics::IconMove::Left, 100, 67, 5},
                        {graphics::IconMove::Up, 100, 60, 6}};
  for (const Step& s : steps) {
    const uint64_t before = platform::NowMs();
    graphics::MoveIcon(s.move);
    EXPECT_EQ(platform::NowMs() - before, 10u) << "each step pauses 10 ms";
    EXPECT_EQ(Draw().X1, s.x);
    EXPECT_EQ(Draw().Y1, s.y);
    EXPECT_EQ(Draw().IconRecord, s.record);
    // The whole page is compared, so a leftover at the previous position fails as surely as a
    // wrong icon.
    ASSERT_EQ(CheckScreen(s.record, s.x, s.y), "") << "after moving to " << s.x << "," << s.y;
  }
  Draw().P = 0;  // in place, next frame
  graphics::MoveIcon(graphics::IconMove::Down);
  EXPECT_EQ(CheckScreen(7, 100, 60), "");

  // The position is spoiled on purpose: RemoveIcon has to bring 100 and 60 back from the slot.
  Draw().X1 = Draw().Y1 = 0;
  graphics::RemoveIcon();
  EXPECT_EQ(Draw().X1, 100);
  EXPECT_EQ(Draw().Y1, 60);
  EXPECT_EQ(CheckScreen(0, 0, 0), "");
  // A later move puts the same screen back first, then shows the next frame.
  Draw().P = 3;
  // The slot survives removal: its frame wraps from record 7 to 5, and its x goes from 100 to 103.
  graphics::MoveIcon(graphics::IconMove::Right);
  EXPECT_EQ(CheckScreen(5, 103, 60), "");
}

TEST_F(Icons, UnplacedOrMissingSlotsDoNothing) {
  Draw().P = 5;
  Draw().X1 = 10;
  Draw().Y1 = 20;
  // SetUp reset the table, so slot 3 exists but was never placed, while 26 lies outside the table.
  for (uint16_t index : {0, 3, 26, 65535}) {
    Draw().IconIndex = index;
    graphics::MoveIcon(graphics::IconMove::Right);
    graphics::RemoveIcon();
    EXPECT_EQ(Draw().X1, 10);
    EXPECT_EQ(Draw().Y1, 20);
  }
  Draw().IconIndex = 26;
  graphics::PlaceIcon();
  EXPECT_EQ(CheckScreen(0, 0, 0), "");
}

TEST_F(Icons, FrameCountsBeyondTheListStayInIt) {
  std::vector<uint8_t> frames(12);
  for (int k = 0; k < 12; ++k) frames[k] = static_cast<uint8_t>(20 + k);
  Draw().IconIndex = 7;
  // The count of 200 exceeds the 12 frames given. PlaceIcon shows frame 1, eleven moves reach
  // frame 12, and the twelfth must return to record 20.
  graphics::SetIconFrames(200, frames);
  graphics::PlaceIcon();
  Draw().P = 0;
  for (int k = 1; k <= 12; ++k) graphics::MoveIcon(graphics::IconMove::Up);
  EXPECT_EQ(Draw().IconRecord, 20) << "frame 13 wraps to frame 1";
  Place(8, 300, 100, {});  // no frames: always frame 1
  graphics::MoveIcon(graphics::IconMove::Up);
  EXPECT_EQ(graphics::IconSlotAt(8)->Frame, 1);
}

class WindowFrame : public Icons {
 protected:
  void SetUp() override {
    Icons::SetUp();
    const fs::path home = fs::current_path();
    // The font is opened from the current directory, so the test steps into the data directory for
    // it and then goes back.
    fs::current_path(TAVO_DATA_DIR);
    ASSERT_TRUE(graphics::OpenFontFile());
    fs::current_path(home);
    // A plain field of colour 14 replaces the pattern, so a pixel that still reads 14 was not
    // touched by the frame.
    graph::SetFillColor(14);
    graph::Bar(0, 0, 639, 349);
  }
  // Draws the frame of the example: X1 100, Y1 50 snap to (96, 42); 10
  // characters by 5 lines give R = 176, B = 112.
  void DrawFrame(uint16_t p) {
    graphics::DrawState& d = Draw();
    d.X1 = 100;
    d.Y1 = 50;
    // A character cell is 8 by 14 pixels: 96 + 10 * 8 = 176 and 42 + 5 * 14 = 112.
    d.X2 = 10;
    d.Y2 = 5;
    d.P = p;
    d.Colour = 7;
    d.FillColour = 3;
    d.Text = "AB";
    d.IconRecord = 2;
    graphics::DrawWindowFrame();
  }
};

TEST_F(WindowFrame, KeyPixels) {
  struct Pixel {
    int x, y, colour;
    const char* what;
  };
  // The left icon starts at (96, 42), so (104, 50) is its column 8, row 8: colour 15 - 2 = 13. The
  // right one starts at x 188, which makes (196, 50) the same spot of record 8: 15 - 8 = 7. At
  // (207, 50) that icon is transparent, so the bevel shows through.
  const Pixel pixels[] = {
      {93, 39, 3, "frame bar in FillColour"},
      {211, 155, 3, "frame bar's far corner"},
      {92, 38, 0, "outer outline"},
      {150, 156, 0, "outer outline, bottom"},
      {150, 157, 14, "outside the window"},
      {91, 37, 14, "outside the window"},
      {116, 40, 0, "top-left corner box"},
      {188, 154, 0, "bottom-right corner box"},
      {150, 80, 7, "body in Colour"},
      {150, 52, 5, "title bar"},
      {150, 42, 0, "title bar outline"},
      {150, 62, 0, "title bar outline, bottom"},
      {150, 43, 6, "bevel top"},
      {117, 50, 6, "bevel left"},
      {150, 61, 4, "bevel bottom"},
      {207, 50, 4, "bevel right, long with the right icon"},
      {104, 50, 13, "left icon, record 2's diagonal"},
      {100, 71, 2, "left icon, record 2's edge, high bits dropped"},
      {196, 50, 7, "right icon, record 8's diagonal"},
  };
  DrawFrame(2);
  for (const Pixel& p : pixels) EXPECT_EQ(graph::GetPixel(p.x, p.y), p.colour) << p.what;
  // The box is two cells wide and one high, just the space of "AB". Counting colour 15 avoids
  // depending on exact glyph shapes.
  int title = 0;
  for (int y = 45; y < 59; ++y)
    for (int x = 131; x < 147; ++x) title += graph::GetPixel(x, y) == 15;
  EXPECT_GT(title, 10) << "title glyphs";
  // The snapped corner is used for drawing only; the caller's X1 and Y1 stay as set, while
  // IconRecord keeps the last icon drawn.
  EXPECT_EQ(Draw().X1, 100);
  EXPECT_EQ(Draw().Y1, 50);
  EXPECT_EQ(Draw().IconRecord, 8);
  EXPECT_EQ(graph::GetColor(), 0);
}

TEST_F(WindowFrame, PChoosesTheRightIconAndTheBevel) {
  DrawFrame(1);  // no right icon, long bevel
  // Without the right icon the title bar's colour 5 shows where its diagonal would be.
  EXPECT_EQ(graph::GetPixel(196, 50), 5);
  EXPECT_EQ(graph::GetPixel(207, 50), 4);
  EXPECT_EQ(Draw().IconRecord, 2);
  DrawFrame(0);  // right icon, short bevel
  // The short bevel ends at x 187, directly left of the icon's first column at 188.
  EXPECT_EQ(graph::GetPixel(187, 50), 4);
  EXPECT_EQ(graph::GetPixel(196, 50), 7);
}

}  // namespace

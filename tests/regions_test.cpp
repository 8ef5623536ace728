// The region store: split regions put back elsewhere pixel for pixel, from
// memory and from the swap files, release, and the swap files' lifetime.
#include "graphics/regions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/state.h"
#include "platform/graph.h"
#include "platform/system.h"

namespace {

namespace fs = std::filesystem;
namespace graph = platform::graph;

uint8_t Pattern(int x, int y) {
  return static_cast<uint8_t>((x * 7 + y * 3 + (x / 13) * (y / 11)) & 0x0F);
}

void PaintPattern() {
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x) graph::PutPixel(x, y, Pattern(x, y));
}

void ClearScreen() {
  graph::SetFillColor(0);
  graph::Bar(0, 0, 639, 349);
}

void SetLevel(uint8_t level) {
  graphics::Draw().P = static_cast<uint16_t>(0x1200 | level);  // only the low byte counts
}

int64_t FileSize(const std::string& name) {
  std::error_code ec;
  const auto size = fs::file_size(name, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

// Every pixel of the screen: inside the destination rectangle the source
// pattern shifted, elsewhere 0. Returns the first mismatch, or "".
std::string CheckMoved(int sx, int sy, int w, int h, int dx, int dy) {
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x) {
      const bool inside = x >= dx && x < dx + w && y >= dy && y < dy + h;
      const uint8_t want = inside ? Pattern(x - dx + sx, y - dy + sy) : 0;
      if (graph::GetPixel(x, y) != want)
        return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
               std::to_string(graph::GetPixel(x, y)) + ", want " + std::to_string(want);
    }
  return "";
}

class Regions : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::current_path();
    char tmpl[] = "/tmp/tavo-regions-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
    unsetenv("TAVOTERM_FAIL_GRAPHICS");
    ASSERT_EQ(graph::InitGraph(), graph::grOk);
    graphics::InitRegionStore();
    graphics::SetRegionMemoryBudget(graphics::kRegionMemoryBudget);
  }
  void TearDown() override {
    graphics::ClearRegionStore();
    graphics::SetRegionMemoryBudget(graphics::kRegionMemoryBudget);
    graph::CloseGraph();
    platform::ResetExitProceduresForTest();
    fs::current_path(home_);
    fs::remove_all(dir_);
  }
  fs::path home_, dir_;
};

// A region too large for one image (600 x 230: 69006 bytes) is kept as two
// halves of 116 rows overlapping by two; restored 40 across and 100 down from
// where it was, each half must land exactly, whichever store holds it.
TEST_F(Regions, SplitRegionRestoredElsewhereFromEveryStore) {
  struct Case {
    const char* name;
    size_t budget;
    int64_t swapFileSize;  // -1: no swap file
  };
  const size_t half = graph::ImageSize(0, 0, 599, 115);
  ASSERT_EQ(half, 34806u);
  const Case cases[] = {
      {"both halves in memory", 2 * half + 1, -1},
      {"second half in the swap file", half + 1, 65500},
      {"both halves in the swap file", half, 131000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    graphics::SetRegionMemoryBudget(c.budget);
    PaintPattern();
    SetLevel(49);
    graphics::SaveRegion(0, 0, 599, 229);
    EXPECT_EQ(FileSize("TVOSWP$1.49"), c.swapFileSize);
    ClearScreen();
    graphics::RestoreRegion(40, 100);
    EXPECT_EQ(CheckMoved(0, 0, 600, 230, 40, 100), "");
    graphics::ReleaseRegion();
    EXPECT_EQ(FileSize("TVOSWP$1.49"), -1);
    EXPECT_EQ(graphics::RegionMemoryInUse(), 0u);
  }
}

// The same across the swap path with a width that is no whole number of
// plane bytes, a left edge inside a byte, and restores that reach past the
// top-left and the bottom-right of the screen: the halves from memory (pixel
// rows) and from the swap file (stored bitmaps) clip alike.
TEST_F(Regions, SplitRegionsAtOddPlacesClipAlikeFromEveryStore) {
  const size_t half = graph::ImageSize(3, 0, 603, 115);
  const size_t budgets[] = {2 * half + 1, half + 1, half};
  struct Place {
    int x, y;
  };
  const Place places[] = {{-5, -7}, {45, 130}, {-3, 200}};
  for (size_t budget : budgets)
    for (const Place& at : places) {
      SCOPED_TRACE("budget " + std::to_string(budget) + " at " + std::to_string(at.x) + "," +
                   std::to_string(at.y));
      graphics::SetRegionMemoryBudget(budget);
      PaintPattern();
      SetLevel(12);
      graphics::SaveRegion(3, 5, 603, 234);
      ClearScreen();
      graphics::RestoreRegion(static_cast<int16_t>(at.x), static_cast<int16_t>(at.y));
      EXPECT_EQ(CheckMoved(3, 5, 601, 230, at.x, at.y), "");
      graphics::ReleaseRegion();
      EXPECT_EQ(FileSize("TVOSWP$1.12"), -1);
    }
}

// A run that was killed leaves its swap files; the next start removes them
// (and only names a level can have), so a restore finds nothing of them. One
// that cannot be removed is said once, when the program ends.
TEST_F(Regions, SwapFilesOfAKilledRunAreRemovedAtStart) {
  for (const char* name : {"TVOSWP$1.0", "TVOSWP$1.3", "TVOSWP$1.50"}) {
    std::ofstream(name, std::ios::binary) << std::string(65500, '\x11');
  }
  std::ofstream("TVOSWP$1.51") << "not a level's";
  fs::create_directories("TVOSWP$1.7/inside");
  fs::create_directories("TVOSWP$1.8/inside");
  platform::TakeFinalMessagesForTest();
  graphics::InitRegionStore();
  for (const char* name : {"TVOSWP$1.0", "TVOSWP$1.3", "TVOSWP$1.50"})
    EXPECT_FALSE(fs::exists(name)) << name;
  EXPECT_TRUE(fs::exists("TVOSWP$1.51"));
  const std::vector<std::string> said = platform::TakeFinalMessagesForTest();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("TVOSWP$1.7"), std::string::npos) << said[0];
  ClearScreen();
  SetLevel(3);
  graphics::RestoreRegion(0, 0);
  EXPECT_EQ(CheckMoved(0, 0, 0, 0, 0, 0), "");
  // The directories are not this run's: releasing their levels leaves them.
  SetLevel(7);
  graphics::ReleaseRegion();
  EXPECT_TRUE(fs::exists("TVOSWP$1.7/inside"));
}

// The whole screen splits into rows 0..175 and 174..349, 56326 bytes each.
TEST_F(Regions, WholeScreenRoundTripsThroughTheSwapFile) {
  graphics::SetRegionMemoryBudget(0);
  PaintPattern();
  SetLevel(22);
  graphics::SaveRegion(0, 0, 639, 349);
  EXPECT_EQ(FileSize("TVOSWP$1.22"), 131000);
  ClearScreen();
  graphics::RestoreRegion(0, 0);
  EXPECT_EQ(CheckMoved(0, 0, 640, 350, 0, 0), "");
}

TEST_F(Regions, ReleaseEmptiesTheLevel) {
  PaintPattern();
  SetLevel(3);
  graphics::SaveRegion(10, 10, 109, 59);
  EXPECT_EQ(graphics::RegionMemoryInUse(), graph::ImageSize(10, 10, 109, 59));
  // A second save at a level releases the first.
  graphics::SaveRegion(10, 10, 109, 59);
  EXPECT_EQ(graphics::RegionMemoryInUse(), graph::ImageSize(10, 10, 109, 59));
  ClearScreen();
  graphics::RestoreRegion(200, 10);
  EXPECT_EQ(CheckMoved(10, 10, 100, 50, 200, 10), "");
  graphics::ReleaseRegion();
  EXPECT_EQ(graphics::RegionMemoryInUse(), 0u);
  ClearScreen();
  graphics::RestoreRegion(200, 10);  // released: draws nothing
  EXPECT_EQ(CheckMoved(0, 0, 0, 0, 0, 0), "");
  graphics::ReleaseRegion();  // twice, and with no swap file: no harm

  // Levels beyond the table are ignored by all three.
  SetLevel(51);
  graphics::SaveRegion(0, 0, 9, 9);
  graphics::RestoreRegion(0, 0);
  graphics::ReleaseRegion();
  EXPECT_EQ(graphics::RegionMemoryInUse(), 0u);
  EXPECT_EQ(CheckMoved(0, 0, 0, 0, 0, 0), "");
}

// Host corners in either order and off the screen: the part on the screen is
// kept and comes back where it lay inside the requested rectangle.
TEST_F(Regions, OffScreenAndReversedCornersAreClipped) {
  PaintPattern();
  SetLevel(5);
  graphics::SaveRegion(20, 30, -32768, -32768);
  EXPECT_EQ(graphics::RegionMemoryInUse(), graph::ImageSize(0, 0, 20, 30));
  ClearScreen();
  graphics::RestoreRegion(-32768 + 300, -32768 + 200);
  EXPECT_EQ(CheckMoved(0, 0, 21, 31, 300, 200), "");
}

TEST_F(Regions, SwapFilesAreRemovedWhenTheProgramEnds) {
  graphics::SetRegionMemoryBudget(0);
  for (uint8_t level : {0, 7, 50}) {
    SetLevel(level);
    graphics::SaveRegion(0, 0, 15, 15);
    EXPECT_EQ(FileSize(graphics::SwapFileName(level)), 65500);
  }
  platform::RunExitProcedures();
  for (uint8_t level : {0, 7, 50}) EXPECT_EQ(FileSize(graphics::SwapFileName(level)), -1);
}

// A swap file cut short under the program is a read error that ends the run.
TEST_F(Regions, ShortSwapFileEndsTheProgram) {
  graphics::SetRegionMemoryBudget(0);
  SetLevel(9);
  graphics::SaveRegion(0, 0, 15, 15);
  fs::resize_file("TVOSWP$1.9", 100);
  int code = -1;
  try {
    graphics::RestoreRegion(0, 0);
  } catch (const platform::ProgramEnded& end) {
    code = end.exitCode;
  }
  EXPECT_EQ(code, 100);
  EXPECT_EQ(FileSize("TVOSWP$1.9"), -1);  // the exit procedures removed it
}

}  // namespace

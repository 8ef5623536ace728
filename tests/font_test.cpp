// Bitmap-font text from a small hand-made MAINFONT.FNT in a temporary folder.
#include "graphics/font.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "graphics/planar.h"
#include "platform/graph.h"
#include "platform/system.h"
#include "platform/textscreen.h"
#include "platform/video.h"

namespace {

namespace graph = platform::graph;
namespace fs = std::filesystem;
using Pixels = std::set<std::pair<int, int>>;

// Checks glyph drawing by building a font file byte by byte, drawing from it and comparing the
// exact set of non-zero pixels on a page. The fixture works in its own temporary directory with
// graphics started and font_ as a zeroed image of the file. A test sets bits in font_ through
// GlyphAt, then calls WriteFont, and only then selects a font, because selecting is what reads the
// record. Pixels are read straight from video memory under its lock.
Pixels FontLit(int page) {
  Pixels out;
  auto lock = platform::TheVideo().Lock();
  const platform::Page& p = platform::TheVideo().Mem().pages[page];
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x)
      if (p[y * 640 + x]) out.insert({x, y});
  return out;
}

uint8_t FontPixel(int x, int y) {
  auto lock = platform::TheVideo().Lock();
  return platform::TheVideo().Mem().pages[0][y * 640 + x];
}

constexpr int kGlyph = 20;
// Each glyph takes 20 bytes whatever the font's height, and the first one is code 32. Row 1 of 'A'
// (65) in record 0 is at 33 * 20 + 1 = 661. Codes below 32 have no place in a record.
size_t GlyphAt(int record, int code, int row) {
  return static_cast<size_t>(record) * graphics::kFontRecordSize +
         static_cast<size_t>(code - 32) * kGlyph + row;
}

class Font : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::current_path();
    char tmpl[] = "/tmp/tavo-font-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
    unsetenv("TAVOTERM_FAIL_GRAPHICS");
    ASSERT_EQ(graph::InitGraph(), graph::grOk);
    font_.assign(static_cast<size_t>(graphics::kFontRecords) * graphics::kFontRecordSize, 0);
  }
  void TearDown() override {
    graph::CloseGraph();
    platform::ResetExitProceduresForTest();
    // Go back before deleting, so the process is not left in a directory that no longer exists.
    fs::current_path(home_);
    fs::remove_all(dir_);
  }
  // Saves only the first bytes of font_, so a smaller count makes a truncated file. The file is
  // closed before it is opened as a font, which flushes the buffered data. A failed ASSERT here
  // leaves only this helper, not the test that called it.
  void WriteFont(size_t bytes) {
    std::FILE* f = std::fopen("MAINFONT.FNT", "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(font_.data(), 1, bytes, f), bytes);
    std::fclose(f);
    ASSERT_TRUE(graphics::OpenFontFile());
  }
  // Runs f and returns the exit code it ended the program with, or -1.
  template <typename F>
  int EndCode(F f) {
    // The end of the program arrives as an exception, so the test process lives on and can look at
    // the exit code.
    try {
      f();
    } catch (const platform::ProgramEnded& end) {
      return end.exitCode;
    }
    return -1;
  }

  fs::path home_, dir_;
  std::vector<uint8_t> font_;
};

TEST_F(Font, GlyphBitsAreColumnsFromTheLeftAndRowsBelowY) {
  font_[GlyphAt(0, 'A', 0)] = 0x01;  // bit 0: the leftmost column
  font_[GlyphAt(0, 'A', 1)] = 0x80;  // bit 7: the eighth column
  font_[GlyphAt(0, 'A', 2)] = 0x81;
  font_[GlyphAt(0, 'A', 13)] = 0x10;  // the last row of a 14-row font
  font_[GlyphAt(0, 'A', 14)] = 0xFF;  // beyond the font's height: never drawn
  font_[GlyphAt(0, 200, 0)] = 0x02;   // code 200 is glyph 168
  font_[GlyphAt(0, 254, 0)] = 0x04;
  WriteFont(font_.size());
  graphics::SelectFontByOpcode(36);
  ASSERT_EQ(graphics::FontHeight(), 14);

  graph::PutPixel(101, 51, 9);  // a clear bit leaves the screen alone
  graphics::DrawGlyph('A', 100, 50, 0x1C);
  // Row 0 is drawn at y + 1, so row 13 lands on 50 + 1 + 13 = 64, with bit 4 at x = 104. Row 14
  // would be at 65 and must be missing.
  EXPECT_EQ(FontLit(0), (Pixels{{100, 51}, {101, 51}, {107, 52}, {100, 53}, {107, 53}, {104, 64}}));
  // Colour 0x1C is stored as 0x0C: only the low four bits reach the page.
  EXPECT_EQ(FontPixel(100, 51), 0x0C);
  EXPECT_EQ(FontPixel(101, 51), 9);

  // Starting graphics again blanks the page, so the next set holds only the new glyphs.
  ASSERT_EQ(graph::InitGraph(), graph::grOk);
  graphics::DrawGlyph(200, 10, 10, 3);
  graphics::DrawGlyph(254, 20, 10, 3);
  // These codes have no glyph and draw nothing; 254 above is the last that does.
  for (uint8_t code : {0, 8, 31, 255}) graphics::DrawGlyph(code, 30, 10, 3);
  EXPECT_EQ(FontLit(0), (Pixels{{11, 11}, {22, 11}}));
}

TEST_F(Font, GlyphsAreClippedAtTheScreenEdgeAndFollowTheDrawingPage) {
  for (int r = 0; r < kGlyph; ++r) font_[GlyphAt(5, '#', r)] = 0xFF;
  WriteFont(font_.size());
  graphics::SelectFontByOpcode(40);  // 20 rows
  // The glyph would cover x 636..643 and y 341..360; only 4 columns and 9 rows are on the screen.
  graphics::DrawGlyph('#', 636, 340, 1);
  // Here x runs -4..3 and y -9..10, which leaves columns 0..3 and rows 0..10.
  graphics::DrawGlyph('#', -4, -10, 1);
  Pixels expected;
  for (int y = 341; y < 350; ++y)
    for (int x = 636; x < 640; ++x) expected.insert({x, y});
  for (int y = 0; y <= 10; ++y)
    for (int x = 0; x <= 3; ++x) expected.insert({x, y});
  EXPECT_EQ(FontLit(0), expected);
  EXPECT_TRUE(FontLit(1).empty());

  graphics::SelectDrawingPage(1);
  graphics::DrawGlyph('#', 300, 100, 2);
  graphics::SelectDrawingPage(0);
  EXPECT_EQ(FontLit(1).size(), 8u * 20u);
  EXPECT_EQ(FontLit(0), expected);
}

TEST_F(Font, EachFontOpcodeLoadsItsRecordAdvanceAndHeight) {
  struct Case {
    uint8_t opcode;
    int record;
    uint8_t advance, height;
  };
  const Case cases[] = {{35, 2, 5, 5},  {36, 0, 8, 14}, {37, 4, 8, 14},
                        {38, 1, 7, 14}, {39, 3, 8, 14}, {40, 5, 9, 20}};
  // Glyph '|' of record n: every row lights column n.
  for (int record = 0; record < graphics::kFontRecords; ++record)
    for (int r = 0; r < kGlyph; ++r)
      font_[GlyphAt(record, '|', r)] = static_cast<uint8_t>(1 << record);
  WriteFont(font_.size());
  for (const Case& c : cases) {
    ASSERT_EQ(graph::InitGraph(), graph::grOk);
    graphics::SelectFontByOpcode(c.opcode);
    EXPECT_EQ(graphics::FontAdvance(), c.advance) << int{c.opcode};
    EXPECT_EQ(graphics::FontHeight(), c.height) << int{c.opcode};
    graphics::DrawGlyph('|', 0, 0, 7);
    Pixels expected;
    for (int y = 1; y <= c.height; ++y) expected.insert({c.record, y});
    EXPECT_EQ(FontLit(0), expected) << int{c.opcode};
  }
}

TEST_F(Font, DrawStringAdvancesAndUpperCasesWhenTheFontSaysSo) {
  // Both records get the same marks, so the results differ only through the settings of the
  // selected font.
  for (int record : {0, 2}) {
    font_[GlyphAt(record, 'B', 0)] = 0x01;
    font_[GlyphAt(record, 'b', 0)] = 0x02;
    font_[GlyphAt(record, 'A', 0)] = 0x04;
    font_[GlyphAt(record, '{', 0)] = 0x08;  // not a letter: kept as it is
  }
  WriteFont(font_.size());

  graphics::SelectFontByOpcode(35);  // upper-case flag set, advance 5
  // 'A' lights 100 + 2, 'b' is drawn as 'B' at 105 + 0 and '{' lights 110 + 3; three advances of 5
  // return 115.
  EXPECT_EQ(graphics::DrawString("Ab{", 100, 10, 4), 115);
  EXPECT_EQ(FontLit(0), (Pixels{{102, 11}, {105, 11}, {113, 11}}));

  ASSERT_EQ(graph::InitGraph(), graph::grOk);
  graphics::SelectFontByOpcode(36);  // flag clear, advance 8
  // The literal is split because "\x08B" would be read as the single character 0x8B. Code 8 draws
  // nothing but still advances, so 'B' starts at 116 and the result is 100 + 3 * 8 = 124.
  EXPECT_EQ(graphics::DrawString(std::string("b\x08") + "B", 100, 10, 4), 124);
  EXPECT_EQ(FontLit(0), (Pixels{{101, 11}, {116, 11}}));
  EXPECT_EQ(graphics::DrawString("", 100, 10, 4), 100);
}

TEST_F(Font, UnreadableRecordEndsTheProgramWithAnIoErrorInTextMode) {
  struct Case {
    const char* name;
    size_t fileBytes;  // 0: no font file at all
    int record;
    int code;
  };
  // Record 5 starts beyond a file of two records, and record 2 needs three whole records but finds
  // one byte less.
  const Case cases[] = {
      {"record past the end", 2 * graphics::kFontRecordSize, 5, 100},
      {"record cut short", 3 * graphics::kFontRecordSize - 1, 2, 100},
      {"file not open", 0, 0, 103},
  };
  for (const Case& c : cases) {
    platform::ResetExitProceduresForTest();
    graphics::InstallPlanarExitProcedure();
    ASSERT_EQ(graph::InitGraph(), graph::grOk);
    if (c.fileBytes) {
      WriteFont(c.fileBytes);
    } else {
      // Removes the file the previous case wrote, so that opening fails and the error comes from
      // the later SelectFont.
      fs::remove("MAINFONT.FNT");
      EXPECT_FALSE(graphics::OpenFontFile());
    }
    EXPECT_EQ(EndCode([&] { graphics::SelectFont(c.record, 8, 14, false); }), c.code) << c.name;
    EXPECT_FALSE(graph::GraphActive()) << c.name;
    {
      auto lock = platform::TheVideo().Lock();
      EXPECT_EQ(platform::TheVideo().Mem().mode, platform::VideoMode::Text) << c.name;
    }
    const std::vector<std::string> messages = platform::TakeFinalMessagesForTest();
    // One message per case also shows that none is left over from the case before.
    ASSERT_EQ(messages.size(), 1u) << c.name;
    EXPECT_EQ(messages[0].rfind("Runtime error " + std::to_string(c.code), 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find("MAINFONT.FNT"), std::string::npos) << messages[0];
  }
}

}  // namespace

// The graphics command interpreter over a scripted host line: host bytes in,
// the state, the pixels and the replies out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "comms/tmodem.h"
#include "graphics/drawing.h"
#include "graphics/font.h"
#include "graphics/host_reader.h"
#include "graphics/interpreter.h"
#include "graphics/loop.h"
#include "graphics/mouse.h"
#include "graphics/state.h"
#include "platform/graph.h"
#include "platform/machine.h"
#include "platform/mouse.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "platform/textscreen.h"
#include "platform/video.h"
#include "support/fake_line.h"
#include "support/graphics_host.h"
#include "support/keys_at.h"
#include "terminal/terminal.h"
#include "textui/emulator.h"

namespace {

namespace graph = platform::graph;
using graphics::Draw;
using graphics::TheTables;
using tavotest::Bytes;
using tavotest::ReferenceCrc;

uint8_t Pixel(int x, int y) {
  auto lock = platform::TheVideo().Lock();
  return platform::TheVideo().Mem().pages[0][y * 640 + x];
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

void ClearPage() {
  auto lock = platform::TheVideo().Lock();
  platform::TheVideo().Mem().pages[0].fill(0);
}

// Rows y0..y1 of columns x0..x1 of page 0, one hex digit a pixel, '.' for 0.
std::string Picture(int x0, int y0, int x1, int y1) {
  static const char kDigits[] = ".123456789ABCDEF";
  std::string out;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) out += kDigits[Pixel(x, y)];
    out += '\n';
  }
  return out;
}

class Interpreter : public tavotest::GraphicsHostTest {
 protected:
  // The session opens once (it lets a fresh modem settle); each test gets an
  // empty line.
  static void SetUpTestSuite() {
    // Parameter time-outs and the pauses of a graphics entry cost no time.
    platform::EnableTestClock();
    OpenHostLine();
  }
  static void TearDownTestSuite() {
    CloseHostLine();
    platform::DisableTestClock();
  }
  void SetUp() override {
    platform::ClearKeys();
    comms::FlushReceive();
    line_->input.clear();
    line_->output.clear();
    line_->dcd = true;
    ASSERT_NO_FATAL_FAILURE(EnterGraphics());
    graphics::DisarmAutoLogin();
  }
  void TearDown() override { graph::CloseGraph(); }
};

TEST_F(Interpreter, ExampleStreamFillsTheBarAndFilesPointsAndText) {
  Host(Bytes({1, 0, 10, 2, 0, 20, 3, 0, 100, 4, 0, 50, 6, 4, 24, 27}));
  for (int y = 18; y <= 52; ++y)
    for (int x = 8; x <= 102; ++x) {
      const bool inside = x >= 10 && x <= 100 && y >= 20 && y <= 50;
      ASSERT_EQ(Pixel(x, y), inside ? 4 : 0) << x << "," << y;
    }
  const auto& t = TheTables();
  EXPECT_EQ(t.pointIndex, 5);
  const std::pair<int, int> stored[] = {{10, 0}, {10, 20}, {100, 0}, {100, 50}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t.pointTable[2 + i].x, stored[i].first);
    EXPECT_EQ(t.pointTable[2 + i].y, stored[i].second);
  }
  Host(Bytes({8, 'H', 'i', 255}));
  EXPECT_EQ(Draw().Text, "Hi");
  EXPECT_EQ(t.slotIndex, 2);
  EXPECT_EQ(t.Slot(2), "Hi");
  EXPECT_EQ(Replies(), "");
}

// Loads rows of one glyph of record 0 into a small font file of six records.
class FontFile {
 public:
  FontFile() {
    home_ = std::filesystem::current_path();
    char tmpl[] = "/tmp/tavo-gfx-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::filesystem::current_path(dir_);
    bytes_.assign(graphics::kFontRecords * graphics::kFontRecordSize, 0);
  }
  ~FontFile() {
    std::filesystem::current_path(home_);
    std::filesystem::remove_all(dir_);
  }
  void Glyph(int record, uint8_t code, std::initializer_list<uint8_t> rows) {
    size_t at = record * graphics::kFontRecordSize + (code - 32) * 20;
    for (uint8_t r : rows) bytes_[at++] = r;
  }
  void Write() {
    std::FILE* f = std::fopen("MAINFONT.FNT", "wb");
    std::fwrite(bytes_.data(), 1, bytes_.size(), f);
    std::fclose(f);
    ASSERT_TRUE(graphics::OpenFontFile());
  }

 private:
  std::filesystem::path home_, dir_;
  std::vector<uint8_t> bytes_;
};

TEST_F(Interpreter, ProtocolEdgeCases) {
  struct Case {
    const char* what;
    std::string bytes;
    void (*check)();
  };
  const std::string longText(300, 'x');
  const Case cases[] = {
      {"a stored point lands after the ring index: entry 2 first", Bytes({15, 7}),
       [] { EXPECT_EQ(TheTables().pointTable[2].x, 7); }},
      {"a word 0xFFFF is -1 in a signed field", Bytes({1, 0xFF, 0xFF}),
       [] { EXPECT_EQ(Draw().X1, -1); }},
      {"12 unpacks four 10-bit values", Bytes({12, 0xFF, 0xC0, 0x00, 0x00, 0x01}),
       [] {
         EXPECT_EQ(Draw().X1, 1023);
         EXPECT_EQ(Draw().Y1, 0);
         EXPECT_EQ(Draw().X2, 0);
         EXPECT_EQ(Draw().Y2, 1);
         EXPECT_EQ(TheTables().pointIndex, 3);
       }},
      {"13 and 14 take the first 20 of 24 bits", Bytes({13, 0x40, 0x10, 0x0F, 14, 0, 0x7F, 0xF0}),
       [] {
         EXPECT_EQ(Draw().X1, 256);
         EXPECT_EQ(Draw().Y1, 256);
         EXPECT_EQ(Draw().X2, 1);
         EXPECT_EQ(Draw().Y2, 1023);
       }},
      {"300 characters keep 255 in Text and 80 in the slot", "\x08" + longText + "\xff",
       [] {
         EXPECT_EQ(Draw().Text.size(), 255u);
         EXPECT_EQ(TheTables().Slot(2).size(), 80u);
       }},
      {"an empty string empties Text and still advances the slot index",
       Bytes({8, 'a', 255, 8, 255}),
       [] {
         EXPECT_EQ(Draw().Text, "");
         EXPECT_EQ(TheTables().slotIndex, 3);
         EXPECT_EQ(TheTables().Slot(3), "");
       }},
      {"opcode 10 names the file without filing a slot", Bytes({10, 'A', '.', 'B', 255}),
       [] {
         EXPECT_EQ(graphics::HostFileName(), "A.B");
         EXPECT_EQ(TheTables().slotIndex, 1);
       }},
      {"20, 21 and 22 recall entry k", Bytes({1, 0, 9, 2, 0, 8, 8, 'q', 255, 20, 3, 21, 2, 22, 2}),
       [] {
         EXPECT_EQ(Draw().X1, 9);
         EXPECT_EQ(Draw().Y1, 8);
         EXPECT_EQ(Draw().X2, 9);
         EXPECT_EQ(Draw().Y2, 0);
         EXPECT_EQ(Draw().Text, "q");
       }},
      {"k = 0 in 20 to 22 is ignored", Bytes({1, 0, 9, 8, 'q', 255, 20, 0, 21, 0, 22, 0}),
       [] {
         EXPECT_EQ(Draw().X1, 9);
         EXPECT_EQ(Draw().X2, 0);
         EXPECT_EQ(Draw().Text, "q");
       }},
      {"an unlisted opcode reads nothing", Bytes({23, 6, 5}), [] { EXPECT_EQ(Draw().Colour, 5); }},
      {"a failed guard consumes only itself; what follows is opcodes", Bytes({56, 6, 23, 7, 3}),
       [] {
         EXPECT_EQ(Draw().Colour, 0) << "6 was the guard";
         EXPECT_EQ(Draw().FillColour, 3) << "23 is ignored, then 7 3";
       }},
      {"5 and 19 set P; 9 and 11 the icon fields", Bytes({5, 1, 2, 9, 7, 11, 0, 30}),
       [] {
         EXPECT_EQ(Draw().P, 258);
         EXPECT_EQ(Draw().IconRecord, 7);
         EXPECT_EQ(Draw().IconIndex, 30);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    graphics::ClearTables();
    graphics::ResetDrawState();
    Host(c.bytes);
    c.check();
    EXPECT_EQ(Replies(), "");
  }
}

TEST_F(Interpreter, TimedOutParametersCountAsZero) {
  struct Case {
    const char* what;
    std::string bytes;
    void (*check)(const std::string& replies);
  };
  const Case cases[] = {
      {"a word whose low byte never comes is the high byte x 256", Bytes({1, 0x01}),
       [](const std::string&) { EXPECT_EQ(Draw().X1, 256); }},
      {"a byte parameter that times out is 0", Bytes({6, 5, 6}),
       [](const std::string&) { EXPECT_EQ(Draw().Colour, 0); }},
      {"a string that times out keeps what came and is filed", Bytes({8, 'a', 'b'}),
       [](const std::string&) {
         EXPECT_EQ(Draw().Text, "ab");
         EXPECT_EQ(TheTables().Slot(2), "ab");
       }},
      {"missing bytes of packed coordinates are zero bits", Bytes({12, 0xFF}),
       [](const std::string&) {
         EXPECT_EQ(Draw().X1, 1020);
         EXPECT_EQ(Draw().Y1, 0);
       }},
      {"a guard that times out skips the command", Bytes({56}),
       [](const std::string& replies) { EXPECT_EQ(replies, ""); }},
      {"missing palette bytes program 0", Bytes({64, 9, 10}),
       [](const std::string& replies) {
         EXPECT_EQ(replies, "\xff");
         EXPECT_EQ(graph::GetPaletteRegister(0), 9);
         EXPECT_EQ(graph::GetPaletteRegister(1), 10);
         EXPECT_EQ(graph::GetPaletteRegister(2), 0);
         EXPECT_EQ(graph::GetPaletteRegister(15), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    graphics::ClearTables();
    graphics::ResetDrawState();
    Host(c.bytes);
    c.check(Replies());
  }
}

// Tones sound while the commands after them run, one after the other, each
// for its whole time; below 19 Hz a tone is a rest that keeps its place.
TEST_F(Interpreter, TonesSoundInTurnWhileTheLoopGoesOn) {
  const uint64_t start = platform::NowMs();
  Host(Bytes({1, 0x01, 0xB8, 3, 0,    100,  48,  // 440 Hz for 100 ms
              1, 0,    0,    3, 0x02, 0xBC, 48,  // a rest of 700 ms
              1, 0x03, 0x70, 3, 0,    50,   48,  // 880 Hz for 50 ms
              6, 5}));
  EXPECT_EQ(platform::NowMs() - start, 0u);
  EXPECT_EQ(Draw().Colour, 5) << "the command after the tones ran at once";
  struct Step {
    uint64_t at;
    uint32_t hz;
  };
  const Step steps[] = {{0, 440}, {99, 440}, {100, 0}, {799, 0}, {800, 880}, {850, 0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at);
    platform::AdvanceTestClockMs(start + s.at - platform::NowMs());
    platform::KeyPressed();  // where every loop lets the speaker move on
    // The divisor's frequency: 1193181 / (1193181 / hz).
    const uint32_t heard = s.hz == 0 ? 0 : 1193181 / (1193181 / s.hz);
    EXPECT_EQ(platform::machine::speakerHz.load(), heard);
  }
}

TEST_F(Interpreter, RingIndicesWrapFrom254ToOneAndEntry255IsNeverStored) {
  std::string stores;
  for (int i = 1; i <= 254; ++i) stores += Bytes({15, i});
  Host(stores);
  EXPECT_EQ(TheTables().pointIndex, 1);
  EXPECT_EQ(TheTables().pointTable[1].x, 254);
  EXPECT_EQ(TheTables().pointTable[254].x, 253);
  EXPECT_EQ(TheTables().pointTable[255].x, 0);
  Host(Bytes({20, 255}));
  EXPECT_EQ(Draw().X1, 0) << "entry 255 is recalled, never written";
}

TEST_F(Interpreter, TableChecksumCoversEntriesUpToTheRingPositions) {
  Host(Bytes({56, 255}));
  EXPECT_EQ(Replies(), Bytes({142, 0, 0})) << "entry 1 is four zero bytes, slot 1 is empty";

  Host(Bytes({1, 0x01, 0x2C, 2, 0xFF, 0xFF, 8, 'a', 'b', 'c', 255, 56, 255}));
  const std::string fed = Bytes({0, 0, 0, 0, 0x01, 0x2C, 0, 0, 0x01, 0x2C, 0xFF, 0xFF}) + "abc";
  const uint16_t crc = ReferenceCrc(fed);
  EXPECT_EQ(Replies(), Bytes({142, crc >> 8, crc & 0xFF}));
  EXPECT_EQ(ReferenceCrc("abc"), 0x1EE4);
  // A later store beyond the ring position would not count; the tables are unchanged.
  EXPECT_EQ(TheTables().pointIndex, 3);
}

TEST_F(Interpreter, AutoLoginAnswersEachPromptOncePerDial) {
  graphics::Login() = {"JOHN DOE", "SECRET", false, false};
  Host(
      "\x08"
      "Please enter Your FIRST & LAST name: \xff");
  EXPECT_EQ(Replies(), "JOHN DOE\r");
  Host(
      "\x08"
      "Your FIRST & LAST name\xff");
  EXPECT_EQ(Replies(), "") << "the name goes once";
  Host(
      "\x08"
      "ENTER YOUR SYSTEM PASSWORD\xff");
  EXPECT_EQ(Replies(), "") << "the match is case-sensitive";
  Host(
      "\x08"
      "now your system password\xff");
  EXPECT_EQ(Replies(), "SECRET\r");

  graphics::Login() = {"A B", "PW", false, false};
  Host(
      "\x08"
      "your system password / Your FIRST & LAST name\xff");
  EXPECT_EQ(Replies(), "A B\rPW\r") << "one string can trigger both, name first";
  graphics::Login() = {"", "", false, false};
  Host(
      "\x08"
      "Your FIRST & LAST name\xff");
  EXPECT_EQ(Replies(), "") << "nothing armed, nothing sent";
}

TEST_F(Interpreter, PanelsOfEachStyle) {
  // (2,2)-(14,12): face 14, light 15, shadow 13; P = 2 adds the inner frame.
  Host(Bytes({1, 0, 2, 2, 0, 2, 3, 0, 14, 4, 0, 12, 5, 0, 2, 60}));
  EXPECT_EQ(Picture(1, 1, 15, 13),
            "...............\n"
            ".FFFFFFFFFFFF..\n"
            ".FFFFFFFFFFF.D.\n"
            ".FFEEEEEEEEEDD.\n"
            ".FFEDDDDDDFEDD.\n"
            ".FFEDEEEEEFEDD.\n"
            ".FFEDEEEEEFEDD.\n"
            ".FFEDEEEEEFEDD.\n"
            ".FFEFFFFFFFEDD.\n"
            ".FFEEEEEEEEEDD.\n"
            ".F.DDDDDDDDDDD.\n"
            "..DDDDDDDDDDDD.\n"
            "...............\n");
  // 258 takes P = 2's colours by its low byte but no inner frame; a bar right
  // after a panel is black (the panel leaves the drawing colour at 0).
  Host(Bytes({6, 9, 24, 5, 1, 2, 60}));
  for (int y = 4; y <= 10; ++y)
    for (int x = 4; x <= 12; ++x) ASSERT_EQ(Pixel(x, y), 14) << x << "," << y;
  Host(Bytes({1, 0, 0, 2, 0, 0, 3, 0, 3, 4, 0, 3, 27}));
  EXPECT_EQ(Picture(0, 0, 3, 3), "....\n....\n....\n....\n");
  // The black frame just outside the panel overwrites what was there.
  Host(Bytes({6, 7, 24, 1, 0, 20, 2, 0, 20, 3, 0, 40, 4, 0, 30, 27,  //
              1, 0, 22, 2, 0, 22, 3, 0, 28, 4, 0, 28, 5, 0, 4,  60}));
  EXPECT_EQ(Picture(20, 20, 30, 30),
            "77777777777\n"
            "7.........7\n"
            "7.666666..7\n"
            "7.66666.4.7\n"
            "7.6655544.7\n"
            "7.6655544.7\n"
            "7.6655544.7\n"
            "7.6.44444.7\n"
            "7..444444.7\n"
            "7.........7\n"
            "77777777777\n");
  EXPECT_EQ(graphics::PanelColoursFor(3).face, 15);
  EXPECT_EQ(graphics::PanelColoursFor(3).light, 14);
  EXPECT_EQ(graphics::PanelColoursFor(5).shadow, 1);
}

// The lit pixels' bounding box and colour set.
struct Lit {
  int x0 = 640, y0 = 350, x1 = -1, y1 = -1, count = 0;
};
Lit LitPixels() {
  Lit l;
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x)
      if (Pixel(x, y)) {
        l.x0 = std::min(l.x0, x);
        l.y0 = std::min(l.y0, y);
        l.x1 = std::max(l.x1, x);
        l.y1 = std::max(l.y1, y);
        ++l.count;
      }
  return l;
}

TEST_F(Interpreter, EllipsesArcsFillsAndXorLines) {
  // 28: centre and radii, not two corners; in the drawing colour (24).
  Host(Bytes({1, 0, 100, 2, 0, 100, 3, 0, 50, 4, 0, 20, 6, 3, 24, 28}));
  Lit l = LitPixels();
  EXPECT_EQ(l.x1 - l.x0 + 1, 101);
  EXPECT_EQ(l.y1 - l.y0 + 1, 41);
  EXPECT_EQ(Pixel(50, 100), 3);

  // 31 fills from the centre up to pixels of FillColour (the ellipse's 3).
  Host(Bytes({6, 9, 7, 3, 31}));
  EXPECT_EQ(Pixel(100, 100), 9);
  EXPECT_EQ(Pixel(140, 100), 9);
  EXPECT_EQ(Pixel(10, 10), 0) << "the fill stays inside the border";
  EXPECT_EQ(graph::GetColor(), 9) << "31 makes Colour the drawing colour";

  // 33: the quarter towards (X2, Y2) joins (X2, Y1) and (X1, Y2).
  ClearPage();
  Host(Bytes({3, 0, 140, 4, 0, 70, 6, 2, 24, 33}));
  l = LitPixels();
  EXPECT_EQ(Pixel(140, 100), 2);
  EXPECT_EQ(Pixel(100, 70), 2);
  EXPECT_EQ(l.x0, 100);
  EXPECT_EQ(l.y1, 100);
  ClearPage();
  Host(Bytes({3, 0, 100, 33}));
  EXPECT_EQ(LitPixels().count, 0) << "on an axis no quarter is drawn";

  // 29: outline and fill in Colour, which becomes the drawing colour.
  Host(Bytes({6, 0, 24, 1, 0, 50, 2, 0, 50, 3, 0, 10, 4, 0, 5, 6, 12, 29}));
  EXPECT_EQ(Pixel(50, 50), 12);
  EXPECT_EQ(Pixel(60, 50), 12);
  EXPECT_EQ(graph::GetColor(), 12);

  // 49 twice leaves the screen as it was; the position ends at (X2, Y2).
  const std::string before = Picture(40, 40, 70, 60);
  Host(Bytes({1, 0, 40, 2, 0, 40, 3, 0, 70, 4, 0, 60, 6, 5, 49}));
  EXPECT_NE(Picture(40, 40, 70, 60), before);
  EXPECT_EQ(graph::GetX(), 70);
  EXPECT_EQ(graph::GetY(), 60);
  EXPECT_EQ(graph::GetWriteMode(), graph::WriteMode::Copy);
  Host(Bytes({49}));
  EXPECT_EQ(Picture(40, 40, 70, 60), before);
}

TEST_F(Interpreter, PaletteAnswersThenProgramsTheSixteenRegisters) {
  std::string bytes = Bytes({64});
  for (int i = 0; i < 16; ++i) bytes += static_cast<char>(63 - i);
  Host(bytes);
  EXPECT_EQ(Replies(), "\xff");
  for (uint8_t r = 0; r < 16; ++r) EXPECT_EQ(graph::GetPaletteRegister(r), 63 - r);
}

// A command's replies go out in one write; an answer the host waits for
// (the palette's 255) goes out before the terminal waits for the host.
TEST_F(Interpreter, RepliesLeaveInOneWriteAndBeforeAnyWaitForTheHost) {
  line_->inputLeftAtWrite.clear();
  Host(Bytes({56, 255, 63, 255, 8}));
  EXPECT_EQ(Replies().size(), 3u + 1u + 16u);
  EXPECT_EQ(line_->inputLeftAtWrite.size(), 2u) << "one write for 56, one for 63";

  // The host sends the palette only once it has the 255.
  line_->inputLeftAtWrite.clear();
  std::string palette;
  for (int i = 0; i < 16; ++i) palette += static_cast<char>(20 + i);
  line_->QueueAt(platform::NowMs() + 200, palette);
  Host(Bytes({64}));
  EXPECT_EQ(Replies(), "\xff");
  ASSERT_EQ(line_->inputLeftAtWrite.size(), 1u);
  EXPECT_EQ(graph::GetPaletteRegister(15), 35) << "the bytes that came after the answer";
}

TEST_F(Interpreter, TextUpperCaseBackspaceAndTheCaret) {
  FontFile font;
  font.Glyph(0, 'A', {0x01, 0x03});  // font 36: record 0
  font.Glyph(2, 'A', {0x01});        // font 35: record 2
  font.Glyph(2, 'B', {0x02});
  font.Write();

  // 50 then a one-letter text at (10, 20) in font 36: X1 = 18, caret at x = 20.
  Host(Bytes({36, 50, 1, 0, 10, 2, 0, 20, 6, 4, 8, 'A', 255, 34}));
  EXPECT_EQ(Draw().X1, 18);
  EXPECT_EQ(Picture(10, 19, 20, 35),
            "...........\n"
            "..........F\n"
            "4.........F\n"
            "44........F\n" +
                Repeat("..........F\n", 12) + "...........\n");
  // An empty text moves the caret to (X1, Y1) and draws nothing else.
  Host(Bytes({1, 0, 30, 8, 255, 34}));
  EXPECT_EQ(Pixel(20, 25), 0);
  EXPECT_EQ(Pixel(32, 25), 15);
  EXPECT_EQ(Draw().X1, 30);
  // 51 removes it; a second 51 draws it again at the stored position.
  Host(Bytes({51}));
  EXPECT_EQ(Pixel(32, 25), 0);
  Host(Bytes({51}));
  EXPECT_EQ(Pixel(32, 25), 15);
  Host(Bytes({51}));

  // Backspace fills the cell to the left, one row above the glyphs, in
  // FillColour, then draws in Colour again.
  ClearPage();
  Host(Bytes({7, 2, 1, 0, 100, 8, 8, 255, 34}));
  EXPECT_EQ(Draw().X1, 92);
  EXPECT_EQ(Picture(91, 20, 101, 20), ".222222222.\n");
  EXPECT_EQ(Pixel(92, 34), 2);
  EXPECT_EQ(Pixel(92, 35), 0);
  EXPECT_EQ(graph::GetColor(), 4);

  // Font 35 upper-cases the text itself; the filed slot keeps its case.
  ClearPage();
  Host(Bytes({35, 1, 0, 0, 2, 0, 0, 8, 'a', 'b', 255, 34}));
  EXPECT_EQ(Draw().Text, "AB");
  EXPECT_EQ(TheTables().Slot(TheTables().slotIndex), "ab");
  EXPECT_EQ(Picture(0, 1, 9, 1), "4.....4...\n");
  EXPECT_EQ(Draw().X1, 10);
}

TEST_F(Interpreter, CaretLeftOnAcrossAGraphicsEntryAddsABar) {
  // CaretOn parks the caret off the screen: nothing shows until text follows.
  Host(Bytes({50}));
  EXPECT_EQ(LitPixels().count, 0);
  Host(Bytes({1, 0, 10, 2, 0, 20, 34}));
  EXPECT_EQ(Pixel(12, 20), 15);
  // A new graphics entry clears the screen but keeps the caret state: the
  // next text XOR-draws a bar at the old place before its own.
  ASSERT_EQ(graph::InitGraph(), graph::grOk);
  Host(Bytes({1, 0, 40, 34}));
  EXPECT_EQ(Pixel(12, 20), 15);
  EXPECT_EQ(Pixel(42, 20), 15);
  Host(Bytes({51}));
  EXPECT_EQ(Pixel(42, 20), 0);
}

class GraphicsMouse : public Interpreter {
 protected:
  void SetUp() override {
    Interpreter::SetUp();
    platform::mouse::SetPresent(true);
    platform::mouse::Feed(0, 0, 0);
    graphics::MouseEnterGraphics(1);
  }
  void TearDown() override {
    platform::mouse::Feed(0, 0, 0);
    platform::mouse::SetPresent(false);
    Interpreter::TearDown();
  }
  // The user presses at (x, y), moves and lets go a little later, while the
  // loop runs.
  std::string Click(int x, int y) {
    platform::mouse::Feed(x, y, 1);
    std::thread user([x, y] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      platform::mouse::Feed(x + 5, y + 5, 0);
    });
    Host("");
    user.join();
    return Replies();
  }
};

TEST_F(GraphicsMouse, ClickIsReportedOnReleaseWithThePressPosition) {
  EXPECT_TRUE(graphics::Mouse().present);
  EXPECT_TRUE(platform::mouse::CursorShown());
  EXPECT_EQ(Click(300, 200), Bytes({134, 1, 44, 0, 200}));
  // The hot spot never goes past 623 x 340.
  platform::mouse::Feed(639, 349, 0);
  Host(Bytes({57, 255}));
  EXPECT_EQ(Replies(), Bytes({135, 2, 623 - 512, 1, 340 - 256}));
}

TEST_F(GraphicsMouse, PressAndReleaseBetweenTwoPassesIsStillAClick) {
  platform::mouse::Feed(40, 50, 1);
  platform::mouse::Feed(45, 55, 0);
  Host("");
  EXPECT_EQ(Replies(), Bytes({134, 0, 40, 0, 50}));
  Host("");
  EXPECT_EQ(Replies(), "") << "reported once";
}

TEST_F(GraphicsMouse, HostForbidsAndAllowsTheMouse) {
  platform::mouse::Feed(77, 88, 0);
  Host(Bytes({86}));
  EXPECT_FALSE(platform::mouse::CursorShown());
  EXPECT_EQ(Click(10, 10), "");
  // 57 answers the position the loop read last while the mouse is forbidden.
  Host(Bytes({57, 255}));
  EXPECT_EQ(Replies(), Bytes({135, 0, 77, 0, 88}));
  Host(Bytes({87}));
  EXPECT_TRUE(platform::mouse::CursorShown());
  EXPECT_EQ(Click(10, 10), Bytes({134, 0, 10, 0, 10}));
}

TEST_F(GraphicsMouse, HostCursorShapeIsInstalledWithItsHotSpotAtTheTip) {
  std::string bytes = Bytes({88, 255});
  for (int i = 0; i < 32; ++i) bytes += Bytes({i, 0x80 + i});
  Host(bytes);
  const platform::mouse::CursorShape shape = platform::mouse::Cursor();
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(shape.screenMask[i], i * 256 + 0x80 + i);
    EXPECT_EQ(shape.cursorMask[i], (16 + i) * 256 + 0x80 + 16 + i);
  }
  EXPECT_EQ(shape.hotX, 0);
  EXPECT_EQ(shape.hotY, 0);
  EXPECT_TRUE(platform::mouse::CursorShown());
  platform::mouse::Feed(639, 349, 0);
  EXPECT_EQ(platform::mouse::GetStatus().x, 623) << "limits are set again";
  // A failed guard reads no words: they are taken as opcodes.
  Host(Bytes({88, 0, 6, 7}));
  EXPECT_EQ(Draw().Colour, 7);
}

TEST_F(GraphicsMouse, MouseOffInTheConfigurationNeverReportsAndStaysOff) {
  graphics::ResetMouseState();
  graphics::MouseEnterGraphics(0);
  EXPECT_TRUE(graphics::Mouse().unavailable);
  EXPECT_EQ(Click(50, 60), "");
  graphics::MouseEnterGraphics(1);
  EXPECT_FALSE(graphics::MouseUsable()) << "unavailable is never cleared";
  Host(Bytes({57, 255}));
  EXPECT_EQ(Replies(), Bytes({135, 0, 0, 0, 0}));
}

TEST_F(GraphicsMouse, CursorHidesWhileHostDataFlowsAndReturnsWhenIdle) {
  // The loop hides the cursor before a command acts on the screen.
  line_->Queue(Bytes({6, 3}));
  ASSERT_TRUE(app::GraphicsLoopPass());
  EXPECT_TRUE(graphics::Mouse().shown) << "idle again after the command: shown";
  line_->Queue(Bytes({6, 3, 6, 4}));
  ASSERT_TRUE(app::GraphicsLoopPass());
  EXPECT_FALSE(graphics::Mouse().shown) << "more bytes wait: still hidden";
  EXPECT_FALSE(platform::mouse::CursorShown());
  ASSERT_TRUE(app::GraphicsLoopPass());
  EXPECT_TRUE(platform::mouse::CursorShown());
}

class GraphicsLoop : public Interpreter {
 protected:
  void SetUp() override {
    Interpreter::SetUp();
    terminal::InitEmulator();
    terminal::GraphicsRequested() = true;  // coming back: no banner
    terminal::Hooks() = terminal::TerminalHooks{};
  }
  void TearDown() override {
    comms::Setup().carrierDetect = comms::SetupRecord{}.carrierDetect;
    line_->holdWhileKeysQueued = true;
    Interpreter::TearDown();
  }
};

TEST_F(GraphicsLoop, LostCarrierRunsTheTextTerminal) {
  comms::Setup().carrierDetect = 1;
  line_->dcd = false;
  // The carrier is gone before anything came: a text session runs (and
  // shows the 6) until the host asks for graphics again.
  line_->Queue(Bytes({6, 255, 7, 6, 5}));
  ASSERT_TRUE(app::GraphicsLoopPass());
  line_->dcd = true;
  EXPECT_TRUE(graph::GraphActive());
  EXPECT_EQ(Replies(), "\xff");
  ASSERT_TRUE(app::GraphicsLoopPass());
  EXPECT_EQ(Draw().Colour, 5);
}

TEST_F(GraphicsLoop, WhatTheHostSentBeforeHangingUpIsDrawnFirst) {
  comms::Setup().carrierDetect = 1;
  // The bytes arrive with the carrier up; it drops before the loop has taken
  // them. Every one is a command of the call; what the line delivers after
  // the drop goes to the text terminal.
  line_->Queue(Bytes({6, 4, 6, 9}));
  ASSERT_TRUE(comms::ByteReady());
  line_->dcd = false;
  line_->Queue("NO CARRIER");
  ASSERT_TRUE(app::GraphicsLoopPass());
  EXPECT_EQ(Draw().Colour, 4);
  EXPECT_TRUE(graph::GraphActive());
  ASSERT_TRUE(app::GraphicsLoopPass());
  EXPECT_EQ(Draw().Colour, 9);
  EXPECT_TRUE(graph::GraphActive());
  // Then the drop: the text terminal runs and shows what came after it.
  line_->QueueAt(platform::NowMs() + 100, Bytes({255, 7}));
  ASSERT_TRUE(app::GraphicsLoopPass());
  std::string row;
  for (int x = 1; x <= 10; ++x) row += static_cast<char>(platform::text::GetCell(2, x).ch);
  EXPECT_EQ(row, "NO CARRIER");
  line_->dcd = true;
}

TEST_F(GraphicsLoop, BytesThatAreNoCommandArePassedOverInOneStep) {
  // A telnet host's stream of 0xFF: no command, nothing to do, one pass for
  // all that is waiting; the command after them still runs.
  line_->Queue(std::string(3000, '\xff') + Bytes({6, 5}));
  int passes = 0;
  while (app::GraphicsLoopPass()) ++passes;
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(Draw().Colour, 5);
}

TEST_F(GraphicsLoop, OpcodeLeaveAndF10GoBackToText) {
  Host(Bytes({6, 9, 254, 255, 'h', 'i', 255, 7}));
  EXPECT_TRUE(graph::GraphActive());
  EXPECT_EQ(Draw().Colour, 0) << "a new graphics entry resets DrawState";
  EXPECT_EQ(Replies(), "\xff");
  EXPECT_EQ(platform::text::GetCell(2, 1).ch, 'h') << "the text session showed the host's text";

  // F10: a whole text session, then graphics again; the host hears only
  // the answer to its graphics request, not F10 nor a key typed meanwhile.
  platform::PushKey(platform::key::F10 << 8);
  platform::PushKey('x');
  line_->QueueAt(platform::NowMs() + 100, Bytes({255, 7}));
  ASSERT_TRUE(app::GraphicsLoopPass());
  EXPECT_TRUE(graph::GraphActive());
  EXPECT_EQ(Replies(), Bytes({'x', 255}));
}

using tavotest::KeysAt;

constexpr uint16_t kF10 = platform::key::F10 << 8;

constexpr int kIdleStepMs = 10;

// The graphics loop as the program runs it, up to its end (or a limit).
graphics::LoopEnd RunLoop(uint64_t limitMs) {
  const uint64_t until = platform::NowMs() + limitMs;
  while (platform::NowMs() < until) {
    graphics::LoopEnd end = graphics::LoopEnd::None;
    const bool busy = graphics::GraphicsLoopPass(end);
    if (end != graphics::LoopEnd::None) return end;
    // The program's idle wait has no time-out of its own; here it has one,
    // so the test clock moves on while the host is silent.
    if (!busy) platform::WaitEvent(kIdleStepMs);
  }
  return graphics::LoopEnd::None;
}

// Every wait a host can stretch ends within 100 ms of F10 (on the test
// clock), the command in progress is dropped, and keys typed before F10 go
// to the host in order.
TEST_F(GraphicsLoop, F10EndsEveryWaitAHostCanStretch) {
  enum class Host { Silent, Drips, Tone };
  struct Case {
    const char* what;
    std::string bytes;
    Host then;
  };
  line_->holdWhileKeysQueued = false;  // the host goes on sending whatever is typed
  const Case cases[] = {
      {"a tone of 65,535 ms", Bytes({1, 0x03, 0xE8, 3, 0xFF, 0xFF, 48}), Host::Tone},
      {"opcode 88 then silence", Bytes({88, 255}), Host::Silent},
      {"a word parameter", Bytes({1}), Host::Silent},
      {"an icon's frame bytes", Bytes({80, 255, 3}), Host::Silent},
      {"a palette", Bytes({64}), Host::Silent},
      // A byte every 400 ms, each inside the 0.5 s time-out.
      {"a string that never ends", Bytes({8, 'a'}), Host::Drips},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    graphics::ResetDrawState();
    const uint64_t start = platform::NowMs();
    line_->Queue(c.bytes);
    if (c.then == Host::Drips)
      for (int k = 1; k <= 1000; ++k) line_->QueueAt(start + 400 * k, "b");
    const uint64_t f10At = start + 1000;
    KeysAt keys(f10At, {'x', 'y', kF10});
    EXPECT_EQ(RunLoop(200000), graphics::LoopEnd::F10);
    EXPECT_GE(platform::NowMs(), f10At);
    EXPECT_LT(platform::NowMs() - f10At, 100u);
    const std::string replies = Replies();
    EXPECT_EQ(replies.substr(replies.size() - 2), "xy");
    if (c.then == Host::Drips) {
      EXPECT_TRUE(Draw().Text.empty()) << "the cut string is not filed";
    }
    if (c.then == Host::Tone) {
      EXPECT_EQ(platform::machine::speakerHz.load(), 1000u);
    }
    platform::NoSound();
    platform::ClearKeys();
    line_->timed.clear();
    line_->input.clear();
    comms::FlushReceive();
  }
}

// A host that streams a string without end is read in runs: F10 ends it
// long before the stream would.
TEST_F(GraphicsLoop, F10StopsAStreamingStringWithinAFewBytes) {
  line_->holdWhileKeysQueued = false;
  const uint64_t start = platform::NowMs();
  line_->Queue(Bytes({8, 'a'}));
  line_->QueueAt(start + 100, std::string(3000, 'b'));
  KeysAt keys(start + 100, {kF10});
  EXPECT_EQ(RunLoop(1000), graphics::LoopEnd::F10);
  EXPECT_TRUE(Draw().Text.empty());
  size_t left = 0;
  comms::PeekReceived(left);
  EXPECT_GT(left + line_->input.size(), 2900u);
  line_->input.clear();
  comms::FlushReceive();
}

// Keys other than F10 during a wait do not cut it: the time-outs hold and
// the keys reach the host afterwards, in order.
TEST_F(GraphicsLoop, OtherKeysLeaveTheWaitsAlone) {
  const uint64_t start = platform::NowMs();
  line_->Queue(Bytes({1, 0x01}));
  KeysAt keys(start + 100, {'p', 'q'});
  EXPECT_EQ(RunLoop(5000), graphics::LoopEnd::None);
  EXPECT_EQ(Draw().X1, 256) << "the low byte still timed out";
  EXPECT_EQ(Replies(), "pq");
}

// In a receive waiting for a block F10 aborts as Esc does: the abort request
// goes out at once, and graphics ends when the transfer does: at the host's
// abort block, or after the sender's grace when the host stays silent.
TEST_F(GraphicsLoop, F10InATransferAbortsItAndLeavesGraphics) {
  FontFile font;
  ASSERT_NO_FATAL_FAILURE(font.Write());
  comms::Setup().downloadPath = "";
  struct Case {
    const char* what;
    bool hostAnswers;
    uint64_t endsWithinMs;
  };
  line_->holdWhileKeysQueued = false;
  const Case cases[] = {{"the host answers with its abort block", true, 100},
                        {"the host stays silent", false, 5100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t start = platform::NowMs();
    // Name, receive, then the size header of 10,000 bytes and silence.
    line_->Queue(Bytes({10, 'F', '.', 'B', 'I', 'N', 255, 45, 255}));
    line_->QueueAt(start + 10, Bytes({0xFB, 0x10, 0x27, 0, 0}));
    const uint64_t f10At = start + 2000;
    KeysAt keys(f10At, {kF10});
    if (c.hostAnswers) {
      const uint16_t crc = comms::tmodem::BlockCrc(comms::tmodem::kAbortBlock, 0, 0, {}, 0);
      line_->QueueAt(f10At + 50, Bytes({0xFD, 0, 0, crc >> 8, crc & 0xFF}));
    }
    EXPECT_EQ(RunLoop(60000), graphics::LoopEnd::F10);
    EXPECT_LE(platform::NowMs() - f10At, c.endsWithinMs);
    const std::string replies = Replies();
    EXPECT_EQ(replies, Bytes({0xC8, 0xFD, 0xFE})) << "ready, abort request, end";
    EXPECT_FALSE(std::filesystem::exists("F.BIN")) << "the partial file went";
    line_->timed.clear();
    comms::FlushReceive();
  }
}

}  // namespace

// The emulator as transcripts: bytes in, the screen's characters and
// attributes, the cursor and the current attribute out. Every transcript is
// fed whole, byte by byte and split at every position, and must give the same.
#include "textui/emulator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine.h"
#include "platform/system.h"
#include "platform/textscreen.h"
#include "support/test_clock.h"

namespace {

namespace txt = platform::text;

constexpr int kCols = 80, kRows = 24;  // the terminal window, screen rows 2..25
constexpr char kFill = '.';            // what the window holds before each transcript

// Makes a row that was erased to its end: the text, then spaces up to column 80. Rows given
// without it are filled up with dots, meaning cells that nothing has touched.
std::string Spaces(std::string s) {
  s.resize(kCols, ' ');
  return s;
}
std::string Blank() {
  return std::string(kCols, ' ');
}

struct AttrRun {
  // Both ends are included and count from 1, so {1, 1, 80} is the whole first row.
  int row, from, to;  // window positions
  uint8_t attr;
};

struct Transcript {
  const char* name;
  std::string input;
  // Example: "\x1b[24;1HA\nB" prints A on the last row, and the line feed scrolls it to row 23
  // without returning to column 1. B then lands in column 2 of a new blank row, hence Spaces(" B")
  // for row 24.
  std::vector<std::pair<int, std::string>> rows;  // window row -> text, padded with dots
  int col, row;                                   // cursor afterwards, window position
  // Order matters within one sequence: 41;5 gives 0x47 and then sets blink, 0xC7, while 5;41 loses
  // the blink to the new background and stays at 0x47.
  uint8_t attr = 0x07;                            // current attribute afterwards
  std::vector<AttrRun> attrs = {};                // cells not 0x07 afterwards
  // A space here stands for a window that was cleared. In the case of ESC[0J from the middle, row
  // 1 is then listed as an empty text just to get its dots back, since it lies above the erased
  // part.
  char background = kFill;                        // rows not listed: all this
  int bells = 0;
};

// Global because the bell action in Reset captures nothing; Take copies the count into the dump.
int g_bells = 0;

// The cells are filled by screen position, status line included, before the window is set to rows
// 2 to 25. InitEmulator puts the default bell back, so the counting bell has to be installed after
// it.
void Reset() {
  txt::SetTextMode();
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= kCols; ++c) txt::PutCell(r, c, kFill, 0x07);
  txt::Window(1, 2, kCols, 25);
  terminal::InitEmulator();
  g_bells = 0;
  terminal::SetBellAction([] { ++g_bells; });
}

// The screen as text, one line per screen row, and the attributes beside it.
struct Dump {
  std::vector<std::string> text;
  std::vector<std::string> attrs;  // two hex digits per cell
  int col, row;
  uint8_t attr;
  int bells;
  // Compares every field, so a stray change in an unlisted cell, in the status line or in the
  // cursor fails a transcript as surely as a wrong character.
  bool operator==(const Dump&) const = default;
};

std::string Hex(uint8_t a) {
  static const char* d = "0123456789ABCDEF";
  return {d[a >> 4], d[a & 15]};
}

Dump Take() {
  // Cursor positions are relative to the window, while the GetCell calls below use screen rows, so
  // the text at index 0 is the status line.
  Dump d{{}, {}, txt::WhereX(), txt::WhereY(), txt::Attr(), g_bells};
  for (int r = 1; r <= 25; ++r) {
    std::string t, a;
    for (int c = 1; c <= kCols; ++c) {
      const txt::Cell cell = txt::GetCell(r, c);
      t += static_cast<char>(cell.ch);
      a += Hex(cell.attr);
    }
    d.text.push_back(t);
    d.attrs.push_back(a);
  }
  return d;
}

Dump Expected(const Transcript& t) {
  Dump d{{}, {}, t.col, t.row, t.attr, t.bells};
  // With the status line at index 0, a window row number is directly its index in the list: window
  // row 1 is screen row 2, at index 1.
  d.text.push_back(std::string(kCols, kFill));  // the status line is never touched
  for (int r = 1; r <= kRows; ++r) d.text.push_back(std::string(kCols, t.background));
  for (const auto& [row, s] : t.rows) {
    std::string line = s;
    line.resize(kCols, kFill);
    d.text[static_cast<size_t>(row)] = line;
  }
  // Starts all cells at attribute 07 by setting every second digit to 7. A run then overwrites two
  // digits per cell; column 2 begins at offset 2.
  std::vector<std::string> plane(25, std::string(kCols * 2, '0'));
  for (auto& line : plane)
    for (size_t i = 1; i < line.size(); i += 2) line[i] = '7';
  for (const AttrRun& run : t.attrs)
    for (int c = run.from; c <= run.to; ++c)
      plane[static_cast<size_t>(run.row)].replace(static_cast<size_t>((c - 1) * 2), 2,
                                                  Hex(run.attr));
  d.attrs = plane;
  return d;
}

void FeedWhole(const std::string& s) {
  terminal::FeedEmulator(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// The table is built on the first call and shared by the three tests below, so every case is
// checked under every way of feeding.
const std::vector<Transcript>& Transcripts() {
  // Counts behave as signed 16-bit numbers: 40000 becomes -25536, so 40000C runs left and stops at
  // column 1, while 40000D runs right, leaves the window and is ignored. A number keeps five
  // digits, so 000025 is read as 00002 and moves from column 10 to 12. A rejected sequence shows
  // at most its first ten bytes: from [1;2;3;4;5;6m the eleventh, a semicolon, is lost, and the 6
  // and m that follow are ordinary text.
  static const std::vector<Transcript> cases = {
      // Plain output through the window.
      {"text and line ends", "Hi\r\nthere", {{1, "Hi"}, {2, "there"}}, 6, 2},
      {"backspace stops at column 1", "AB\b\b\bC", {{1, "CB"}}, 2, 1},
      {"control codes show as glyphs", "\x01\x0e\x1f", {{1, "\x01\x0e\x1f"}}, 4, 1},
      {"BEL rings and shows nothing", "A\aB", {{1, "AB"}}, 3, 1, 0x07, {}, kFill, 1},
      {"wraps at column 80", "\x1b[1;80HAB", {{1, std::string(79, '.') + "A"}, {2, "B"}}, 2, 2},
      {"scrolls at the bottom", "\x1b[24;1HA\nB", {{23, "A"}, {24, Spaces(" B")}}, 3, 24},

      // Clearing and erasing.
      {"ESC[2J clears and homes", "ABC\r\nDEF\x1b[2J", {}, 1, 1, 0x07, {}, ' '},
      {"FF clears and homes", "ABC\x1b[5;5H\x0c", {}, 1, 1, 0x07, {}, ' '},
      {"ESC[J clears and homes", "ABC\x1b[J", {}, 1, 1, 0x07, {}, ' '},
      {"ESC[0J from the middle",
       "\x1b[2;5H\x1b[0J",
       {{1, ""}, {2, Spaces("....")}},
       5,
       2,
       0x07,
       {},
       ' '},
      {"ESC[0J on the last row", "\x1b[24;5H\x1b[0J", {{24, Spaces("....")}}, 5, 24},
      {"ESC[1J up to the cursor", "\x1b[2;5H\x1b[1J", {{1, Blank()}, {2, "     "}}, 5, 2},
      {"ESC[3J does nothing", "AB\x1b[3J", {{1, "AB"}}, 3, 1},
      {"ESC[K to the end of the row", "ABCDE\x1b[3D\x1b[K", {{1, Spaces("AB")}}, 3, 1},
      {"ESC[0K the same", "ABCDE\x1b[3D\x1b[0K", {{1, Spaces("AB")}}, 3, 1},
      {"ESC[1K from column 1", "ABCDE\x1b[3D\x1b[1K", {{1, "   DE"}}, 3, 1},
      {"ESC[2K the whole row", "ABCDE\x1b[3D\x1b[2K", {{1, Blank()}}, 3, 1},
      {"ESC[5K does nothing", "ABCDE\x1b[5K", {{1, "ABCDE"}}, 6, 1},
      {"erasing uses the current colour",
       "\x1b[44m\x1b[K",
       {{1, Blank()}},
       1,
       1,
       0x17,
       {{1, 1, 80, 0x17}}},

      // Colours.
      {"ESC[m resets colour, bold and reverse",
       "\x1b[1;7;44m\x1b[m\x1b[32mG",
       {{1, "G"}},
       2,
       1,
       0x02,
       {{1, 1, 1, 0x02}}},
      {"ESC[0m the same",
       "\x1b[1;7;44m\x1b[0m\x1b[32mG",
       {{1, "G"}},
       2,
       1,
       0x02,
       {{1, 1, 1, 0x02}}},
      {"a missing SGR parameter is 0", "\x1b[33;m", {}, 1, 1, 0x07},
      {"bright yellow on blue", "\x1b[1;33;44mY", {{1, "Y"}}, 2, 1, 0x1E, {{1, 1, 1, 0x1E}}},
      {"underline is bold too", "\x1b[4m", {}, 1, 1, 0x0F},
      {"blink set after the background stays", "\x1b[41;5m", {}, 1, 1, 0xC7},
      {"blink set before the background goes", "\x1b[5;41m", {}, 1, 1, 0x47},
      {"reverse and back",
       "\x1b[31;44m\x1b[7mR\x1b[27mN",
       {{1, "RN"}},
       3,
       1,
       0x14,
       {{1, 1, 1, 0x41}, {1, 2, 2, 0x14}}},
      {"reverse drops blink", "\x1b[5;7m", {}, 1, 1, 0x78},
      {"colours while reversed", "\x1b[7m\x1b[32m", {}, 1, 1, 0x20},
      {"hidden, and bold on it", "\x1b[8m", {}, 1, 1, 0x00},
      {"bold survives a colour change", "\x1b[1m\x1b[8m", {}, 1, 1, 0x08},
      {"unknown SGR values change nothing", "\x1b[99;2;38m", {}, 1, 1, 0x07},

      // Cursor movement.
      {"far right stays", "\x1b[1;10H\x1b[99C", {}, 10, 1},
      {"far left stops at column 1", "\x1b[1;10H\x1b[99D", {}, 1, 1},
      {"up and down", "\x1b[10;3H\x1b[4A\x1b[2B", {}, 3, 8},
      {"up past the top stops at row 1", "\x1b[3;3H\x1b[9A", {}, 3, 1},
      {"down past the bottom stays", "\x1b[20;3H\x1b[5B", {}, 3, 20},
      {"count 0 and no count move one", "\x1b[5;5H\x1b[0C\x1b[D\x1b[0A", {}, 5, 4},
      {"row 25 is outside the window", "\x1b[3;4H\x1b[25;1H", {}, 4, 3},
      {"column 81 is outside the window", "\x1b[3;4H\x1b[2;81H", {}, 4, 3},
      {"the last cell", "\x1b[24;80f", {}, 80, 24},
      {"0;0 is raised to the corner", "\x1b[5;5H\x1b[0;0H", {}, 1, 1},
      {"a missing row is 1", "\x1b[5;5H\x1b[;7H", {}, 7, 1},
      {"six digits keep five", "\x1b[1;10H\x1b[000025C", {}, 12, 1},
      {"40000 wraps to a negative count", "\x1b[1;10H\x1b[40000D", {}, 10, 1},
      {"40000 right goes left", "\x1b[1;10H\x1b[40000C", {}, 1, 1},
      {"save and restore", "\x1b[3;7H\x1b[sABC\r\n\x1b[u", {{3, "......ABC"}}, 7, 3},
      {"restore without a save homes", "\x1b[5;5H\x1b[u", {}, 1, 1},

      // Sequences accepted without effect.
      {"private modes do nothing", "\x1b[?25h\x1b[=7l\x1b[6n", {}, 1, 1},

      // Sequences shown literally.
      {"unknown final", "\x1b[5X", {{1, "[5X"}}, 4, 1},
      {"two semicolons", "\x1b[1;;2H", {{1, "[1;;2H"}}, 7, 1},
      {"ESC and a letter",
       "\x1b"
       "AB",
       {{1, "AB"}},
       3,
       1},
      {"ESC ESC shows the second", "\x1b\x1b[2J", {{1, "\x1b[2J"}}, 5, 1},
      {"ESC FF shows the FF", "\x1b\x0c", {{1, "\x0c"}}, 2, 1},
      {"a sixth parameter, ten bytes kept", "\x1b[1;2;3;4;5;6m", {{1, "[1;2;3;4;56m"}}, 13, 1},
      {"an unknown final past ten bytes is lost", "\x1b[12345;678X!", {{1, "[12345;678!"}}, 12, 1},
      {"FF as the final clears", "AB\x1b[3\x0c", {}, 1, 1, 0x07, {}, ' '},
      {"BEL as the final rings", "\x1b[3\a", {{1, "[3"}}, 3, 1, 0x07, {}, kFill, 1},
      {"an ESC inside a sequence is shown", "\x1b[1\x1b[2J", {{1, "[1\x1b[2J"}}, 7, 1},
  };
  return cases;
}

TEST(Emulator, TranscriptsFedWhole) {
  for (const Transcript& t : Transcripts()) {
    SCOPED_TRACE(t.name);
    // Sequence state, colours, saved position and screen all outlast a feed, so each transcript
    // needs its own fresh start.
    Reset();
    FeedWhole(t.input);
    EXPECT_EQ(Take(), Expected(t));
  }
}

TEST(Emulator, TranscriptsFedByteByByte) {
  for (const Transcript& t : Transcripts()) {
    SCOPED_TRACE(t.name);
    Reset();
    // The cast selects the single-byte overload and keeps characters above 0x7F from turning
    // negative.
    for (char c : t.input) terminal::FeedEmulator(static_cast<uint8_t>(c));
    EXPECT_EQ(Take(), Expected(t));
  }
}

TEST(Emulator, TranscriptsSplitAtEveryPosition) {
  for (const Transcript& t : Transcripts()) {
    const Dump want = Expected(t);
    // Starting at 1 and ending before the size leaves both parts non-empty; the undivided input is
    // the first test's business.
    for (size_t at = 1; at < t.input.size(); ++at) {
      SCOPED_TRACE(std::string(t.name) + ", split at " + std::to_string(at));
      Reset();
      FeedWhole(t.input.substr(0, at));
      FeedWhole(t.input.substr(at));
      // An assertion instead of an expectation: a broken sequence would otherwise fail at many
      // split positions and bury the first report.
      ASSERT_EQ(Take(), want);
    }
  }
}

TEST(Emulator, ClearActionServesFormFeedAndEraseDisplay) {
  Reset();
  int clears = 0;
  // The action replaces the built-in clearing. AB therefore stays on the screen and the cursor
  // stays in column 3, which the cell checks below rely on. Form feed, ESC[2J and ESC[J count as
  // three; ESC[1J erases by itself and does not call it.
  terminal::SetClearAction([&] { ++clears; });
  FeedWhole("AB\x0c\x1b[2J\x1b[J\x1b[1J");
  terminal::InitEmulator();  // the action refers to this test's counter
  EXPECT_EQ(clears, 3);
  EXPECT_EQ(txt::GetCell(2, 1).ch, ' ');  // ESC[1J erased up to the cursor (column 3)
  EXPECT_EQ(txt::GetCell(2, 3).ch, ' ');
  EXPECT_EQ(txt::GetCell(2, 4).ch, kFill);
}

// The bell sounds its 220 Hz for 200 ms while the emulator goes on: a flood
// of bells holds nothing up, and bells while one sounds merge into it.
TEST(Emulator, DefaultBellSoundsWithoutWaitingAndShowsNothing) {
  tavotest::TestClock clock;
  Reset();
  // Reset has installed the counting bell; a second InitEmulator brings back the default one that
  // this test is about.
  terminal::InitEmulator();
  const uint64_t start = platform::NowMs();
  FeedWhole("\a\a\a");
  EXPECT_EQ(platform::NowMs() - start, 0u);
  EXPECT_EQ(platform::machine::speakerHz.load(), 220u);
  // Time moves only through Delay on the test clock. After 199 ms the tone still sounds and after
  // 201 ms it is off, although three bells were fed: they do not add up to 600 ms.
  platform::Delay(199);
  EXPECT_EQ(platform::machine::speakerHz.load(), 220u);
  platform::Delay(2);
  EXPECT_EQ(platform::machine::speakerHz.load(), 0u);
  EXPECT_EQ(txt::GetCell(2, 1).ch, kFill);
  EXPECT_EQ(txt::WhereX(), 1);
}

TEST(Emulator, InitDropsAHalfReadSequenceAndTheSgrFlags) {
  Reset();
  FeedWhole("\x1b[7m\x1b[1;3");
  terminal::InitEmulator();
  txt::SetAttr(0x07);
  // Had the half-read ESC[1;3 survived, this H would complete it as a cursor move to column 3 and
  // nothing would be printed. Had the reverse flag survived, green would become the background,
  // 0x20.
  FeedWhole("H\x1b[32m");
  EXPECT_EQ(txt::GetCell(2, 1).ch, 'H');
  EXPECT_EQ(txt::Attr(), 0x02);  // neither reversed nor bold any more
}

TEST(Emulator, SgrFlagsOutliveALocalColourChange) {
  Reset();
  FeedWhole("\x1b[1m");
  txt::SetAttr(0x07);  // a local window left light grey on black
  // Blue is 1 on the PC, and the 8 on top comes from the bold flag, which the emulator remembers
  // by itself. Deriving it from the current attribute would give 0x01, as SetAttr has just removed
  // the brightness.
  FeedWhole("\x1b[34m");
  EXPECT_EQ(txt::Attr(), 0x09);
}

}  // namespace

// The scrollback, looking back, selecting and pasting in the text terminal.
#include "platform/scrollback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comms/session.h"
#include "comms/setup.h"
#include "platform/clipboard.h"
#include "platform/mouse.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "platform/terminal_input.h"
#include "platform/textscreen.h"
#include "platform/video.h"
#include "support/fake_line.h"
#include "support/program_runner.h"
#include "support/test_clock.h"
#include "terminal/lookback.h"
#include "terminal/terminal.h"
#include "textui/emulator.h"

namespace {

namespace text = platform::text;
namespace key = platform::key;
namespace lookback = terminal::lookback;
using tavotest::FakeLine;

constexpr uint16_t Extended(uint8_t scan) {
  return static_cast<uint16_t>(scan << 8);
}
const std::string kGraphicsRequest = "\xff\x07";

void Feed(const std::string& s) {
  terminal::FeedEmulator(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// "line N" in colour N % 7 + 1, one line each.
std::string NumberedLines(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i)
    s += "\x1b[3" + std::to_string(i % 7 + 1) + "mline " + std::to_string(i) + "\r\n";
  return s;
}

std::string StoreText(size_t i) {
  text::LineCells cells;
  if (!text::ScrollbackLine(i, cells)) return "<none>";
  std::string s;
  for (int c = 0; c < platform::kTextCols; ++c) s += static_cast<char>(cells[c * 2]);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

uint8_t StoreAttr(size_t i) {
  text::LineCells cells;
  text::ScrollbackLine(i, cells);
  return cells[1];
}

// The screen as the front ends show it.
std::array<uint8_t, 4000> Shown() {
  std::array<uint8_t, 4000> out;
  auto lock = platform::TheVideo().Lock();
  bool cursor = true;
  text::ComposeDisplayLocked(platform::TheVideo().Mem(), out, cursor);
  return out;
}

std::string ShownRow(int row) {
  const auto s = Shown();
  std::string r;
  for (int c = 0; c < platform::kTextCols; ++c) r += static_cast<char>(s[(row - 1) * 160 + c * 2]);
  return r.substr(0, r.find_last_not_of(' ') + 1);
}

class Scrollback : public ::testing::Test {
 protected:
  void SetUp() override {
    text::SetScrollbackLines(100);
    text::SetTextMode();
    text::Window(1, 2, 80, 25);
    terminal::InitEmulator();
    platform::clipboard::Reset();
    lookback::Reset();
  }
  void TearDown() override { text::SetScrollbackLines(text::kDefaultScrollbackLines); }
  tavotest::TestClock clock_;
};

// Lines that leave the top of the terminal window come back in order with
// their colours, also those a clear pushed; a local window's scrolling and a
// store that is full or off behave.
TEST_F(Scrollback, LinesComeBackInOrderWithColours) {
  Feed(NumberedLines(0, 30));  // 30 lines and the cursor on a 31st: 7 left the window
  ASSERT_EQ(text::ScrollbackSize(), 7u);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(StoreText(i), "line " + std::to_string(i));
  // The colour: SGR 3n, n = i % 7 + 1, in the PC's colour order.
  constexpr uint8_t kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(StoreAttr(i), kPc[i % 7 + 1]) << "line " << i;

  // A local window (a box) that scrolls keeps nothing.
  text::Window(10, 8, 40, 12);
  for (int i = 0; i < 10; ++i) text::WriteLn("box");
  EXPECT_EQ(text::ScrollbackSize(), 7u);
  text::Window(1, 2, 80, 25);

  // A clear keeps the window's rows down to the last written one.
  text::GotoXY(1, 24);
  Feed("\x1b[2J");
  ASSERT_EQ(text::ScrollbackSize(), 7u + 23u);
  EXPECT_EQ(StoreText(7), "line 7");
  EXPECT_EQ(StoreText(29), "line 29");
  Feed("\x1b[2J");  // an empty window adds nothing
  EXPECT_EQ(text::ScrollbackSize(), 30u);

  // Full: the oldest go, order stays.
  text::SetScrollbackLines(5);
  text::SetTextMode();
  text::Window(1, 2, 80, 25);
  Feed(NumberedLines(0, 40));
  ASSERT_EQ(text::ScrollbackSize(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(StoreText(i), "line " + std::to_string(12 + i));
  // One ring of cells and little else.
  EXPECT_GE(text::ScrollbackBytes(), 5 * text::kLineBytes);
  EXPECT_LE(text::ScrollbackBytes(), 5 * text::kLineBytes + 256);

  // Off.
  text::SetScrollbackLines(0);
  Feed(NumberedLines(0, 40) + "\x1b[2J");
  EXPECT_EQ(text::ScrollbackSize(), 0u);
}

struct SelectCase {
  const char* what;
  size_t back;  // lines looked back first
  text::ViewCell from, to;
  std::string expected;
};

TEST_F(Scrollback, SelectionTextForATableOfCases) {
  // 30 lines: "line 0".."line 6" in the store, "line 7".."line 29" on rows 2..24.
  Feed(NumberedLines(0, 30));
  text::GotoXY(1, 24);
  Feed("\x1b[0m\xda\xc4\xc4\xbf  \xb3 caf\x82 \xb3     ");  // box drawing, an accent, trailing
                                                            // blanks
  const SelectCase cases[] = {
      {"part of a line", 0, {2, 3}, {2, 6}, "ne 7"},
      {"backwards", 0, {2, 6}, {2, 3}, "ne 7"},
      {"whole lines, wide", 0, {2, 1}, {3, 80}, "line 7\nline 8\n"},
      {"ends mid-line", 0, {3, 5}, {4, 4}, " 8\nline"},
      {"trailing blanks dropped", 0, {2, 1}, {2, 40}, "line 7"},
      {"box drawing and CP437", 0, {25, 1}, {25, 80}, "┌──┐  │ café │\n"},
      {"across the scrollback", 2, {2, 1}, {4, 80}, "line 5\nline 6\nline 7\n"},
  };
  for (const SelectCase& c : cases) {
    text::ViewLive();
    text::ScrollView(static_cast<long>(c.back));
    text::SelectCells(c.from, c.to);
    EXPECT_EQ(text::SelectionText(), c.expected) << c.what;
  }
  // The selection shows reversed: light grey on black becomes black on light grey.
  text::ViewLive();
  text::SelectCells({25, 1}, {25, 2});
  EXPECT_EQ(Shown()[24 * 160 + 1], 0x70);
  EXPECT_EQ(Shown()[24 * 160 + 5], 0x07);
}

// Left drag, double and triple click through the loop's mouse handling copy
// to the clipboard.
TEST_F(Scrollback, MouseGesturesCopyToTheClipboard) {
  Feed(NumberedLines(0, 30));
  text::GotoXY(1, 24);
  Feed("\x1b[0mcall the-board.example.org:2323 now");
  namespace mouse = platform::mouse;
  auto at = [](int row, int col) { return std::pair{(col - 1) * 8 + 3, (row - 1) * 14 + 5}; };
  auto feed = [&](std::pair<int, int> p, uint16_t buttons) {
    mouse::Feed(p.first, p.second, buttons);
    lookback::Pump();
  };
  // Drag from row 2 column 1 to row 3 column 4.
  feed(at(2, 1), 1);
  feed(at(3, 2), 1);
  feed(at(3, 4), 0);
  EXPECT_EQ(platform::clipboard::Copied(), "line 7\nline");
  platform::AdvanceTestClockMs(1000);
  // Double click a word, then a third click: the line.
  feed(at(25, 12), 1);
  feed(at(25, 12), 0);
  feed(at(25, 12), 1);
  EXPECT_EQ(platform::clipboard::Copied(), "the-board.example.org:2323");
  feed(at(25, 12), 0);
  feed(at(25, 12), 1);
  EXPECT_EQ(platform::clipboard::Copied(), "call the-board.example.org:2323 now\n");
  feed(at(25, 12), 0);
  // The wheel looks back three lines a notch.
  mouse::FeedWheel(2);
  lookback::Pump();
  EXPECT_EQ(text::LinesBack(), 6u);
  EXPECT_EQ(ShownRow(2), "line 1");
}

// "/" asks for a text and moves to the nearest line above holding it; "n"
// looks further up; a text nowhere says so.
TEST_F(Scrollback, SearchWhileLookingBack) {
  Feed(NumberedLines(0, 60));  // lines 0..36 in the store
  text::ScrollView(1);
  auto type = [](const std::string& s) {
    for (char c : s) EXPECT_TRUE(lookback::TakeKey(static_cast<uint8_t>(c), 0, false));
  };
  type("/LINE 2\r");
  EXPECT_EQ(ShownRow(2), "line 29");
  type("n");
  EXPECT_EQ(ShownRow(2), "line 28");
  type("/zebra\r");
  EXPECT_EQ(ShownRow(2), "line 28");
  EXPECT_NE(ShownRow(1).find("NOT FOUND: zebra"), std::string::npos);
}

TEST(PasteBytes, UnicodeToCodePage437AndLineEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"ab\r\ncd\nef\rgh", "ab\rcd\ref\rgh"},
      {"café ┌─┐ ░", "caf\x82 \xda\xc4\xbf \xb0"},
      {"€ and ☃", "? and ?"},
      {"a\tb\x01", "a\tb?"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(lookback::PasteBytes(in), out) << in;
}

// A slow line: it takes one byte and is busy with it for kByteMs; the kit
// keeps what it refuses meanwhile.
class PacedLine : public FakeLine {
 public:
  static constexpr uint64_t kByteMs = 4;  // 2400 bits a second
  size_t Write(const uint8_t* buf, size_t n) override {
    if (n == 0 || Busy()) return 0;
    output.push_back(static_cast<char>(buf[0]));
    sentAt.push_back(platform::NowMs());
    busyUntil_ = platform::NowMs() + kByteMs;
    if (onWrite) onWrite();
    return 1;
  }
  size_t OutputQueued() const override { return Busy() ? 1 : 0; }
  size_t Read(uint8_t* buf, size_t max) override {
    if (endWhenSent > 0 && output.size() >= endWhenSent) {
      Queue(kGraphicsRequest);
      endWhenSent = 0;
    }
    return FakeLine::Read(buf, max);
  }
  void Service() override {
    FakeLine::Service();
    if (onService) onService();
  }
  int NextTimeoutMs() override {
    if (onService) return 1;
    return FakeLine::NextTimeoutMs();
  }
  bool Busy() const { return platform::NowMs() < busyUntil_; }

  std::vector<uint64_t> sentAt;
  std::function<void()> onWrite, onService;
  size_t endWhenSent = 0;  // the host asks for graphics once this much came

 private:
  uint64_t busyUntil_ = 0;
};

class OnAPacedLine : public ::testing::Test {
 protected:
  void SetUp() override {
    auto line = std::make_unique<PacedLine>();
    line_ = line.get();
    line_->holdWhileKeysQueued = false;
    platform::serial::SetComLine(1, std::move(line));
    platform::ClearKeys();
    comms::Setup() = comms::SetupRecord{};
    comms::OpenSession();
    terminal::InitEmulator();
    text::SetTextMode();
    terminal::GraphicsRequested() = true;
    terminal::Hooks() = terminal::TerminalHooks{};
    platform::clipboard::Reset();
    text::SetScrollbackLines(text::kDefaultScrollbackLines);  // empty
  }
  void TearDown() override {
    comms::CloseSession();
    platform::serial::SetComLine(1, nullptr);
    platform::ClearKeys();
  }
  PacedLine* line_ = nullptr;
  tavotest::TestClock clock_;
};

// The paste goes out at the line's pace, every byte, and a key typed
// meanwhile goes out before the paste has ended.
TEST_F(OnAPacedLine, PasteIsPacedAndKeysStillAnswered) {
  std::string clip;
  for (int i = 0; i < 30; ++i) clip += "paste line " + std::to_string(i) + "\n";
  platform::clipboard::Copy(clip);
  const std::string bytes = lookback::PasteBytes(clip);
  platform::PushKey(Extended(key::ShiftIns));
  line_->onWrite = [this] {
    if (line_->output.size() == 10) platform::PushKey(0x2C7A);  // z
  };
  line_->endWhenSent = bytes.size() + 1;
  terminal::RunTextTerminal();
  ASSERT_GE(line_->output.size(), bytes.size() + 1);  // the paste and the z
  std::string paste = line_->output.substr(0, bytes.size() + 1);
  const size_t z = paste.find('z');
  ASSERT_NE(z, std::string::npos);
  EXPECT_LT(z, bytes.size() / 2);
  paste.erase(z, 1);
  EXPECT_EQ(paste, bytes);
  for (size_t i = 1; i < line_->sentAt.size(); ++i)
    ASSERT_GE(line_->sentAt[i] - line_->sentAt[i - 1], PacedLine::kByteMs) << "byte " << i;
}

// More than 4 KB asks first: No sends nothing, Yes sends it all.
TEST_F(OnAPacedLine, LargePasteAsksFirst) {
  const std::string big(5000, 'x');
  for (const bool yes : {false, true}) {
    line_->output.clear();
    line_->sentAt.clear();
    bool asked = false;
    line_->onService = [&] {
      for (int row = 1; row <= 25 && !asked; ++row) {
        std::string r;
        for (int c = 1; c <= 80; ++c) r += static_cast<char>(text::GetCell(row, c).ch);
        if (r.find("PASTE 5000 BYTES?") != std::string::npos) asked = true;
      }
      if (!asked) return;
      platform::PushKey(yes ? 0x1559 : 0x314E);  // Y or N
      line_->onService = nullptr;
    };
    platform::clipboard::DeliverPaste(big);
    line_->QueueAt(platform::NowMs() + 60000, kGraphicsRequest);
    terminal::RunTextTerminal();
    EXPECT_TRUE(asked);
    EXPECT_EQ(line_->output, (yes ? big : std::string()) + "\xff") << "yes " << yes;
  }
}

// Looking back while the host writes: the view stays on its lines, the status
// row says how far back; a key the host should get ends it and reaches the
// host; nothing the host sent is lost or shown twice.
TEST_F(OnAPacedLine, LookingBackWhileTheHostWrites) {
  line_->holdWhileKeysQueued = true;  // a key is handled before what comes with it
  line_->Queue(NumberedLines(0, 60) + "rz\r");
  int probes = 0;
  std::string topAfterKey, topAfterMore, status;
  terminal::Hooks().zmodemAutoDownload = [&] {
    // The "rz" probes: inside the running loop, between host bytes.
    ++probes;
    if (probes == 1) {
      platform::PushKey(Extended(key::ShiftPgUp));
      line_->Queue("more\r\n" + NumberedLines(60, 70) + "rz\r");
    } else {
      topAfterMore = ShownRow(2);
      status = ShownRow(1);
      platform::PushKey(0x1E61);  // a
      line_->Queue(kGraphicsRequest);
    }
  };
  terminal::RunTextTerminal();
  ASSERT_EQ(probes, 2);
  // At the first probe rows 2..25 held "line 37".."line 59" and "rz"; a page
  // back the top row is "line 13", and it stays there.
  EXPECT_EQ(topAfterMore, "line 13");
  EXPECT_NE(status.find("BACK [35]"), std::string::npos) << status;
  // The key went to the host (the 255 answer may still be on the slow line).
  EXPECT_EQ(line_->output.substr(0, 1), "a");
  EXPECT_EQ(text::LinesBack(), 0u);
  // The host's switch to graphics put the window's lines into the store too:
  // it holds every line once, in order.
  std::vector<std::string> all;
  for (size_t i = 0; i < text::ScrollbackSize(); ++i) all.push_back(StoreText(i));
  std::vector<std::string> lines;
  for (const std::string& l : all)
    if (l.rfind("line ", 0) == 0) lines.push_back(l);
  ASSERT_EQ(lines.size(), 70u);
  for (int i = 0; i < 70; ++i)
    EXPECT_EQ(lines[static_cast<size_t>(i)], "line " + std::to_string(i));
}

}  // namespace

namespace {

using namespace std::chrono_literals;

std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> out;
  for (size_t at = 0; at < s.size();) {
    const size_t eol = s.find('\n', at);
    out.push_back(s.substr(at, eol - at));
    at = eol == std::string::npos ? s.size() : eol + 1;
  }
  return out;
}

// The number in "host line N" at the start of a row; -1 if none.
int HostLineNumber(const std::string& row) {
  if (row.rfind("host line ", 0) != 0) return -1;
  return std::stoi(row.substr(10));
}

// The real program headless over a TCP host, driven through the control
// socket: the kept lines, looking back while the host writes, a selection up
// in the scrollback, a key back to live, and a paste.
TEST(ScrollbackEndToEnd, ControlSocketLooksBackSelectsCopiesAndPastes) {
  tavotest::TestServer bbs;
  tavotest::ProgramRunner program;
  std::ofstream(program.Home() / "TAVOTERM.DEF", std::ios::binary)
      << "1\r\n38400\r\n0\r\n1\r\n1\r\nAT\r\nATDT\r\n\r\n\r\n";
  program.SetEnv("TAVOTERM_COM1", "tcp:127.0.0.1:" + std::to_string(bbs.Port()));
  program.SetEnv("TAVOTERM_SCROLLBACK", "50");
  ASSERT_TRUE(program.Start());
  ASSERT_TRUE(bbs.Accept(15s));
  std::string lines;
  for (int i = 0; i < 80; ++i) lines += "host line " + std::to_string(i) + "\r\n";
  bbs.Send(lines);
  ASSERT_TRUE(program.WaitForScreenText("host line 79", 10s)) << program.Screen();

  // 50 lines kept, oldest first, running on into the screen's top row.
  const std::vector<std::string> kept = SplitLines(program.Command("scrollback 1 1000"));
  ASSERT_EQ(kept.size(), 50u);
  const std::vector<std::string> screen = SplitLines(program.Screen());
  ASSERT_EQ(screen.size(), 25u);
  const int top = HostLineNumber(screen[1]);
  ASSERT_GE(top, 50);
  for (size_t i = 0; i < kept.size(); ++i)
    EXPECT_EQ(HostLineNumber(kept[i]), top - 50 + static_cast<int>(i)) << kept[i];

  // A page back; the host writes on and the view stays.
  ASSERT_EQ(program.Command("key Shift-PgUp"), "ok");
  ASSERT_EQ(program.Command("idle 100"), "ok");
  bbs.Send("late line\r\n");
  ASSERT_TRUE(program.WaitForScreenText("BACK [25]", 5s)) << program.Screen();
  std::vector<std::string> back = SplitLines(program.Screen());
  EXPECT_EQ(HostLineNumber(back[1]), top - 24) << back[1];

  ASSERT_EQ(program.Command("select 2 6 3 80"), "ok");
  EXPECT_EQ(program.Command("clipboard"),
            "line " + std::to_string(top - 24) + "\nhost line " + std::to_string(top - 23) + "\n");

  // A key for the host ends looking back and reaches it.
  ASSERT_EQ(program.Command("key a"), "ok");
  EXPECT_NE(bbs.ReadUntil("a", 5s).find('a'), std::string::npos);
  ASSERT_TRUE(program.WaitForScreenText("late line", 5s));
  EXPECT_EQ(program.Screen().find("BACK ["), std::string::npos);

  ASSERT_EQ(program.Command("paste caf\xc3\xa9\\nnext"), "ok");
  EXPECT_NE(bbs.ReadUntil("next", 5s).find("caf\x82\rnext"), std::string::npos);

  ASSERT_EQ(program.Command("key Alt-X"), "ok");
  ASSERT_TRUE(program.WaitForScreenText("Exit Tavo-Term now?", 5s));
  ASSERT_EQ(program.Command("key Y"), "ok");
  EXPECT_EQ(program.WaitForExit(10s), std::optional<int>(0));
}

}  // namespace

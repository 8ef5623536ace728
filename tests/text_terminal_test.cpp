// The text terminal's loop over a scripted line: host bytes in, screen and
// bytes to the host out.
#include <gtest/gtest.h>

#include <deque>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "comms/session.h"
#include "comms/setup.h"
#include "graphics/loop.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "platform/textscreen.h"
#include "support/fake_line.h"
#include "support/test_clock.h"
#include "terminal/terminal.h"
#include "textui/emulator.h"

namespace {

namespace text = platform::text;
namespace key = platform::key;
using tavotest::FakeLine;

constexpr uint16_t Extended(uint8_t scan) {
  return static_cast<uint16_t>(scan << 8);
}
const std::string kGraphicsRequest = "\xff\x07";

class TextTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    auto line = std::make_unique<FakeLine>();
    line_ = line.get();
    platform::serial::SetComLine(1, std::move(line));
    platform::ClearKeys();
    comms::Setup() = comms::SetupRecord{};
    comms::OpenSession();
    terminal::InitEmulator();
    text::SetTextMode();
    // Coming back from graphics: no banner, no modem initialisation.
    terminal::GraphicsRequested() = true;
    terminal::Hooks() = terminal::TerminalHooks{};
  }
  void TearDown() override {
    comms::CloseSession();
    platform::serial::SetComLine(1, nullptr);
    platform::ClearKeys();
  }
  // Runs the terminal until the host's graphics request queued last.
  void Run(const std::string& hostBytes) {
    line_->Queue(hostBytes + kGraphicsRequest);
    terminal::RunTextTerminal();
  }
  static std::string Row(int row) {
    std::string s;
    for (int col = 1; col <= 80; ++col) s += static_cast<char>(text::GetCell(row, col).ch);
    return s;
  }
  FakeLine* line_ = nullptr;
  tavotest::TestClock clock_;  // the loop's pauses and time-outs cost no time
};

TEST_F(TextTerminal, GraphicsRequestIsAnsweredAndLeavesOneBlankCell) {
  Run("AB");
  EXPECT_TRUE(terminal::GraphicsRequested());
  EXPECT_EQ(line_->output, "\xff");
  // The 255 shows as its glyph, a blank.
  EXPECT_EQ(Row(2).substr(0, 4), "AB\xff ");
  EXPECT_EQ(text::WhereX(), 4);
}

TEST_F(TextTerminal, ByteAfter255BypassesTheEmulator) {
  // 255 then ESC shows the ESC glyph; the "[" that follows is plain text.
  Run("\xff\x1b[1mX");
  const std::string row = Row(2);
  EXPECT_EQ(row.substr(0, 6), std::string("\xff\x1b[1mX"));
}

TEST_F(TextTerminal, TabWritesEightSpacesAndWraps) {
  text::Window(1, 2, 80, 25);
  Run(std::string(74, '.') + "\t" + "Z");
  EXPECT_EQ(Row(2).substr(74), std::string(6, ' '));
  EXPECT_EQ(Row(3).substr(0, 3), "  Z");
}

TEST_F(TextTerminal, ZmodemStartStringStartsTheDownloadAndRestoresTheScreen) {
  int downloads = 0;
  terminal::Hooks().zmodemAutoDownload = [&] {
    ++downloads;
    text::PutCell(10, 10, '#', 0x4F);  // the transfer window draws something
  };
  Run("rz\r\n");
  EXPECT_EQ(downloads, 1);
  EXPECT_EQ(Row(2).substr(0, 3), "rz ");
  EXPECT_EQ(text::GetCell(10, 10).ch, ' ');
}

// Host bytes that arrive at set times on the test clock.
class TimedLine : public FakeLine {
 public:
  void At(uint64_t ms, const std::string& bytes) {
    for (char c : bytes) schedule_.push_back({ms, static_cast<uint8_t>(c)});
  }
  size_t Read(uint8_t* buf, size_t max) override {
    while (!schedule_.empty() && schedule_.front().first <= platform::NowMs()) {
      input.push_back(schedule_.front().second);
      schedule_.pop_front();
    }
    return FakeLine::Read(buf, max);
  }
  int NextTimeoutMs() override {
    if (!input.empty() || schedule_.empty()) return FakeLine::NextTimeoutMs();
    const uint64_t now = platform::NowMs(), due = schedule_.front().first;
    return due > now ? static_cast<int>(due - now) : 0;
  }

 private:
  std::deque<std::pair<uint64_t, uint8_t>> schedule_;
};

// The Zmodem start string and the graphics request are recognised with the
// bytes together, split anyhow, or arriving late within their limits; bytes
// already there cost no waiting.
TEST_F(TextTerminal, StartStringAndGraphicsRequestWaitOnlyForBytesNotYetThere) {
  struct Piece {
    uint64_t atMs;
    std::string bytes;
  };
  struct Case {
    std::vector<Piece> pieces;  // after an "r" or a 255 at 0 ms
    int downloads;
    uint64_t elapsedMs;  // until the graphics request is taken
  };
  const std::string end = kGraphicsRequest;
  constexpr uint64_t kLate = ~uint64_t{0};  // the late byte's own handling takes its time
  const Case cases[] = {
      // "rz" CR: each byte within 20 ms of the one before.
      {{{0, "rz\r" + end}}, 1, 0},
      {{{0, "r"}, {5, "z\r" + end}}, 1, 5},
      {{{0, "rz"}, {20, "\r" + end}}, 1, 20},
      {{{0, "r"}, {15, "z"}, {30, "\r"}, {30, end}}, 1, 30},
      {{{0, "r"}, {25, "z\r"}, {100, end}}, 0, 100},
      {{{0, "r"}, {10, "z"}, {35, "\r"}, {100, end}}, 0, 100},
      // 255 then 7 within 0.55 s.
      {{{0, "\xff"}, {0, "\x07"}}, 0, 0},
      {{{0, "\xff"}, {540, "\x07"}}, 0, 540},
      {{{0, "\xff"}, {620, "\x07"}, {700, end}}, 0, kLate},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    comms::CloseSession();
    auto owned = std::make_unique<TimedLine>();
    TimedLine* line = owned.get();
    platform::serial::SetComLine(1, std::move(owned));
    comms::OpenSession();
    int downloads = 0;
    terminal::Hooks().zmodemAutoDownload = [&] { ++downloads; };
    const uint64_t start = platform::NowMs();
    for (const Piece& p : c.pieces) line->At(start + p.atMs, p.bytes);
    terminal::RunTextTerminal();
    EXPECT_EQ(downloads, c.downloads) << "case " << i;
    if (c.elapsedMs != kLate) {
      EXPECT_EQ(platform::NowMs() - start, c.elapsedMs) << "case " << i;
    }
    EXPECT_TRUE(terminal::GraphicsRequested()) << "case " << i;
  }
  line_ = nullptr;  // replaced
}

// A screen full of the letter that may start "rz" shows without waiting.
TEST_F(TextTerminal, ManyLettersRShowWithoutWaiting) {
  const uint64_t start = platform::NowMs();
  Run(std::string(1950, 'r') + "\r\n");
  EXPECT_EQ(platform::NowMs() - start, 0u);
  EXPECT_EQ(Row(2).substr(0, 80), std::string(80, 'r'));
}

TEST_F(TextTerminal, KeysGoToTheHostWithoutEcho) {
  platform::PushKey(0x1C0D);  // Enter
  platform::PushKey(0x0E08);  // Backspace
  platform::PushKey(0x1E61);  // a
  Run("");
  EXPECT_EQ(line_->output, std::string("\r\x08"
                                       "a\xff"));
  EXPECT_EQ(Row(2).substr(0, 2), "\xff ");  // only the host's 255 shows
  EXPECT_EQ(terminal::LastKey(), 'a');
}

TEST_F(TextTerminal, HelpEscDoesNothingAndHelpItemOpensHangUpPrompt) {
  platform::PushKey(Extended(key::F1));
  platform::PushKey(0x011B);  // Esc
  Run("");
  EXPECT_EQ(line_->output, "\xff");
  EXPECT_TRUE(line_->dtrHistory.empty() || line_->dtrHistory.back());

  // F1, Down twice, Enter: the hang-up prompt; Y hangs up.
  line_->output.clear();
  line_->dtrHistory.clear();
  platform::PushKey(Extended(key::F1));
  platform::PushKey(Extended(key::Down));
  platform::PushKey(Extended(key::Down));
  platform::PushKey(0x1C0D);
  platform::PushKey(0x1559);  // Y
  Run("");
  EXPECT_EQ(line_->dtrHistory, (std::vector<bool>{false, true}));
  EXPECT_EQ(line_->output, "ATH0\r\xff");
  EXPECT_EQ(terminal::LastKey(), 0);
}

TEST_F(TextTerminal, ExitAsksAndEndsWithCodeZero) {
  platform::PushKey(Extended(key::AltX));
  platform::PushKey(0x314E);  // N: the session goes on
  Run("");
  EXPECT_TRUE(terminal::GraphicsRequested());

  platform::PushKey(Extended(key::AltX));
  platform::PushKey(0x1559);  // Y
  line_->Queue("never read");
  int code = -1;
  try {
    terminal::RunTextTerminal();
  } catch (const platform::ProgramEnded& end) {
    code = end.exitCode;
  }
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Row(1).substr(1, 26), " TAVO-TERM 2.70 EXITED... ");
  EXPECT_EQ(text::GetCell(1, 1).attr, 0x30);
  EXPECT_EQ(text::GetCell(1, 2).attr, 0x1E);
}

TEST_F(TextTerminal, LongHostStreamShowsAsTheEmulatorAloneWouldShowIt) {
  // Colours, cursor moves, erases, CP437 art and sequences cut by the loop's
  // own bytes ("r" starts its Zmodem check) in the middle of runs.
  std::string stream;
  for (int i = 0; i < 300; ++i) {
    stream += "\x1b[" + std::to_string(30 + i % 8) + ";" + std::to_string(40 + i % 5) + "m";
    stream += "line " + std::to_string(i) + " \xc9\xcd\xbb\xb0\xb1\xb2\r\n";
    if (i % 37 == 0) stream += "\x1b[5;10H\x1b[K\x1b[2A\x1b[s";
    if (i % 101 == 0) stream += "\x1b[1;3r1m";  // an 'r' inside a sequence
  }
  Run(stream);
  text::ScreenImage viaLoop;
  text::ReadScreen(viaLoop);
  const int loopX = text::WhereX(), loopY = text::WhereY();

  // The same bytes fed one at a time, on the same window, then the 255 the
  // request left as a blank glyph.
  text::SetTextMode();
  terminal::InitEmulator();
  text::Window(1, 2, 80, 25);
  for (char c : stream + "\xff") terminal::FeedEmulator(static_cast<uint8_t>(c));
  text::ScreenImage direct;
  text::ReadScreen(direct);
  for (size_t i = 160; i < direct.size(); ++i)  // row 1 is the status line
    ASSERT_EQ(viaLoop[i], direct[i]) << "row " << i / 160 + 1 << " col " << (i % 160) / 2 + 1;
  EXPECT_EQ(loopX, text::WhereX());
  EXPECT_EQ(loopY, text::WhereY());
}

// The host's bytes cut at every position, the second piece arriving a pause
// later: the loop's own checks find their bytes wherever the cut falls, and
// wait no longer than the bytes take to come.
class TextTerminalSplit : public TextTerminal {
 protected:
  // Runs the terminal on the bytes cut at `at`; returns the clock's time taken.
  uint64_t RunSplit(const std::string& host, size_t at, uint64_t pauseMs) {
    text::SetTextMode();
    terminal::InitEmulator();
    terminal::SetBellAction([this] { ++bells_; });
    line_->output.clear();
    bells_ = 0;
    const uint64_t start = platform::NowMs();
    line_->Queue(host.substr(0, at));
    line_->QueueAt(start + pauseMs, host.substr(at));
    terminal::RunTextTerminal();
    return platform::NowMs() - start;
  }
  int bells_ = 0;
};

TEST_F(TextTerminalSplit, ZmodemStartStringAtEverySplit) {
  int downloads = 0;
  terminal::Hooks().zmodemAutoDownload = [&] { ++downloads; };
  const std::string host = "Xrz\r\nY" + kGraphicsRequest;
  // Each byte of the string within 20 ms of the one before starts the download.
  for (uint64_t pause : {0, 15}) {
    for (size_t at = 1; at < host.size(); ++at) {
      SCOPED_TRACE("pause " + std::to_string(pause) + " ms, cut at " + std::to_string(at));
      downloads = 0;
      EXPECT_EQ(RunSplit(host, at, pause), pause);
      EXPECT_EQ(downloads, 1);
      EXPECT_EQ(Row(2).substr(0, 4), "Xrz ");
      EXPECT_EQ(Row(3).substr(0, 2), "Y\xff");
      EXPECT_EQ(line_->output, "\xff");
    }
  }
  // A pause of more than 20 ms after the "r" or the "z" is not the string.
  for (size_t at : {2, 3}) {
    SCOPED_TRACE("cut at " + std::to_string(at));
    downloads = 0;
    EXPECT_EQ(RunSplit(host, at, 45), 45u);
    EXPECT_EQ(downloads, 0);
    EXPECT_EQ(Row(2).substr(0, 4), "Xrz ");
  }
}

TEST_F(TextTerminalSplit, GraphicsRequestAtEverySplit) {
  const std::string host = "AB\xff\x07";
  for (uint64_t pause : {0, 500}) {
    for (size_t at = 1; at < host.size(); ++at) {
      SCOPED_TRACE("pause " + std::to_string(pause) + " ms, cut at " + std::to_string(at));
      EXPECT_EQ(RunSplit(host, at, pause), pause);
      EXPECT_EQ(line_->output, "\xff");
      EXPECT_EQ(Row(2).substr(0, 4), "AB\xff ");
      EXPECT_EQ(bells_, 0);
    }
  }
  // 0.55 s without the byte after a 255: no request; a NUL glyph stands for
  // the missing byte, and the late 7 is a bell.
  EXPECT_EQ(RunSplit("A\xff\x07Z" + kGraphicsRequest, 2, 700), 700u);
  EXPECT_EQ(line_->output, "\xff");
  EXPECT_EQ(Row(2).substr(0, 5), std::string("A\xff\0Z\xff", 5));
  EXPECT_EQ(bells_, 1);
}

TEST_F(TextTerminal, KeyDuringALongHostStreamGoesOutBeforeTheStreamEnds) {
  line_->holdWhileKeysQueued = false;
  std::string stream;
  for (int i = 0; stream.size() < 256 * 1024; ++i)
    stream +=
        "\x1b[3" + std::to_string(i % 8) + "mfor the record, line " + std::to_string(i) + "\r\n";
  platform::PushKey(0x1E61);  // a
  Run(stream);
  EXPECT_EQ(line_->output, "a\xff");
  ASSERT_FALSE(line_->inputLeftAtWrite.empty());
  // The kit takes at most a few kilobytes at a time: the key went out with
  // nearly all of the stream still to come.
  EXPECT_GT(line_->inputLeftAtWrite.front(), stream.size() - 16 * 1024);
}

// A host's flood of bells holds no key up: each bell sounds while the loop
// goes on (one merges into the next), and Alt-X is answered straight away.
TEST_F(TextTerminal, BellFloodHoldsNoKey) {
  line_->holdWhileKeysQueued = false;
  const std::string flood(16 * 4096, '\a');
  line_->Queue(flood);
  platform::PushKey(Extended(key::AltX));
  platform::PushKey(0x1559);  // Y
  const uint64_t start = platform::NowMs();
  int code = -1;
  try {
    terminal::RunTextTerminal();
  } catch (const platform::ProgramEnded& end) {
    code = end.exitCode;
  }
  const uint64_t tookMs = platform::NowMs() - start;
  RecordProperty("alt_x_answered_after_ms", std::to_string(tookMs));
  EXPECT_EQ(code, 0);
  EXPECT_LT(tookMs, 1000u);
  EXPECT_GT(line_->input.size(), flood.size() / 2) << "the key waited for the flood";
}

TEST(GraphicsKeys, EveryKeyEndsWithOneByteForTheHost) {
  struct Case {
    uint16_t key;
    uint8_t sent;
  };
  const Case cases[] = {
      {0x1E61, 'a'},
      {0x0F09, 0x84},
      {Extended(key::Up), 0x80},
      {Extended(key::Down), 0x81},
      {Extended(key::Left), 0x82},
      {Extended(key::Right), 0x83},
      {Extended(key::ShiftTab), 0x85},
      {Extended(key::Del), 0x85},
      {Extended(key::PgUp), 0x88},
      {Extended(key::PgDn), 0x89},
      {Extended(key::Ins), 0x8B},
      {Extended(key::Home), 0x8C},
      {Extended(key::End), 0x8D},
      {Extended(key::F1), 0x3B},
      {Extended(key::F9), 0x43},
  };
  auto line = std::make_unique<FakeLine>();
  FakeLine* fake = line.get();
  platform::serial::SetComLine(1, std::move(line));
  comms::Setup() = comms::SetupRecord{};
  comms::OpenSession();
  for (const Case& c : cases) {
    fake->output.clear();
    platform::PushKey(c.key);
    graphics::LoopEnd end = graphics::LoopEnd::None;
    graphics::HandleGraphicsKey(end);
    EXPECT_EQ(end, graphics::LoopEnd::None);
    EXPECT_EQ(fake->output, std::string(1, static_cast<char>(c.sent))) << std::hex << c.key;
  }
  comms::CloseSession();
  platform::serial::SetComLine(1, nullptr);
}

}  // namespace

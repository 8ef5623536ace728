// The interpreter as bytes in, replies and pictures out: a session and a
// command reader fed at chosen times, with no line behind them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "graphics/command_reader.h"
#include "graphics/font.h"
#include "graphics/icons.h"
#include "graphics/interpreter.h"
#include "graphics/mouse.h"
#include "graphics/session.h"
#include "platform/graph.h"
#include "platform/system.h"
#include "platform/video.h"
#include "support/graphics_host.h"

namespace {

namespace fs = std::filesystem;
namespace graph = platform::graph;
using graphics::CommandReader;
using tavotest::Bytes;
using Step = CommandReader::Step;

constexpr uint64_t kStart = 100000;

std::span<const uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::vector<uint8_t> Page0() {
  auto lock = platform::TheVideo().Lock();
  const auto& page = platform::TheVideo().Mem().pages[0];
  return std::vector<uint8_t>(page.begin(), page.end());
}

// A byte's deadline when its wait starts at ms: more than `ticks` whole ticks later.
uint64_t Deadline(uint64_t ms, uint32_t ticks) {
  return platform::TicksToMs(platform::MsToTicks(ms) + ticks + 1);
}

// Everything a stream can change that these tests look at.
struct Outcome {
  std::vector<uint8_t> page, icon;
  std::array<uint8_t, 16> palette{};
  std::string replies, text, slots, hostFile;
  std::array<int, 8> fields{};
  bool operator==(const Outcome&) const = default;
};

class Reader : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::current_path();
    fs::current_path(TAVO_DATA_DIR);  // the font file, for text and the download's box
    ASSERT_TRUE(graphics::OpenFontFile());
    unsetenv("TAVOTERM_FAIL_GRAPHICS");
    graphics::ResetMouseState();
    graphics::ClearIconStore();
    graphics::IconFileName().clear();  // downloads go into the store alone
  }
  void TearDown() override {
    graph::CloseGraph();
    graphics::ClearIconStore();
    fs::current_path(home_);
  }

  // A clean screen and session for one run.
  static void Fresh(graphics::Session& s) {
    ASSERT_EQ(graph::InitGraph(), graph::grOk);
    graphics::ClearIconStore();
    s = graphics::Session{};
    graphics::SelectFontByOpcode(36);
  }

  static Outcome Look(const graphics::Session& s) {
    Outcome o;
    o.page = Page0();
    const auto record = graphics::IconStoreRecord(3);  // where the stream downloads
    o.icon.assign(record.begin(), record.end());
    for (uint8_t r = 0; r < 16; ++r) o.palette[r] = graph::GetPaletteRegister(r);
    o.replies = s.replies;
    o.text = s.draw.Text;
    for (int k = 1; k <= 4; ++k) o.slots += std::string(s.tables.Slot(k)) + "|";
    o.hostFile = s.hostFileName;
    const auto& d = s.draw;
    o.fields = {d.X1, d.Y1, d.X2, d.Y2, d.Colour, d.FillColour, d.P, s.tables.pointIndex};
    return o;
  }

  // Feeds the bytes in the pieces that `cuts` gives, all at one time; no
  // byte ever times out.
  static Outcome FeedInPieces(const std::string& bytes, const std::vector<size_t>& cuts) {
    graphics::Session s;
    Fresh(s);
    graphics::SessionScope active(s);
    CommandReader r;
    size_t from = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
      const size_t to = i < cuts.size() ? cuts[i] : bytes.size();
      graphics::Interpret(s, r, Span(bytes).subspan(from, to - from), kStart);
      from = to;
    }
    EXPECT_FALSE(r.Partial());
    return Look(s);
  }

  fs::path home_;
};

// A stream with every kind of parameter and both answer steps: wherever the
// bytes are cut, what it draws, files and answers is the same.
TEST_F(Reader, BytesSplitAnywhereGiveWhatOneFeedGives) {
  std::string data(40, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  const std::string stream =
      Bytes({1,   0,    20,   2,    0,    30,
             3,   0x01, 0x10, 4,    0,    90,
             6,   4,    24,   27,  // W, B: a bar
             12,  0x0A, 0x02, 0x81, 0x41, 0x90,
             6,   14,   24,   26,  // K5: a rectangle
             13,  0x19, 0x01, 0x40, 6,    15,
             8,   'H',  'e',  'y',  255,  34,  // K3, S: text
             14,  0x40, 0x10, 0x0F, 10,   'F',
             '.', 'B',  255,  // K3, S: file name
             64,  1,    2,    3,    4,    5,
             6,   7,    8,    9,    10,   11,
             12,  13,   14,   15,   16,                                      // answer, 16 B
             9,   3,    52,   255,  0,    static_cast<int>(data.size())}) +  // G, answer, counted
      data +
      Bytes({56, 255, 63, 255, 2, 23, 200, 6, 9});  // replies, non-commands
  const Outcome whole = FeedInPieces(stream, {});
  EXPECT_EQ(whole.replies.substr(0, 2), "\xff\xff") << "palette and download answers";
  EXPECT_EQ(whole.text, "Hey");
  EXPECT_EQ(whole.hostFile, "F.B");
  EXPECT_EQ(whole.palette[15], 16);
  EXPECT_EQ(whole.fields[4], 9);
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ASSERT_EQ(FeedInPieces(stream, {cut}), whole);
  }
  std::vector<size_t> everyByte;
  for (size_t cut = 1; cut < stream.size(); ++cut) everyByte.push_back(cut);
  EXPECT_EQ(FeedInPieces(stream, everyByte), whole);
}

// Each kind's silence: the deadline of every awaited byte, nothing before
// it, and what the byte counts as once it has timed out.
TEST_F(Reader, EachKindTimesOutAtItsTickAndCountsAsTheHostsSilence) {
  const uint32_t half = platform::SecondsToTicks(0.5), one = platform::SecondsToTicks(1.0),
                 two = platform::SecondsToTicks(2.0);
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<uint32_t> waits;  // the ticks of each byte that times out, in turn
    void (*check)(const graphics::Session& s);
  };
  const Case cases[] = {
      {"B gives 0", Bytes({6, 5, 6}), {half}, [](const auto& s) { EXPECT_EQ(s.draw.Colour, 0); }},
      {"W: 2 s for the high byte, then 0.5 s",
       Bytes({1}),
       {two, half},
       [](const auto& s) { EXPECT_EQ(s.draw.X1, 0); }},
      {"W whose low byte never comes",
       Bytes({1, 0x01}),
       {half},
       [](const auto& s) { EXPECT_EQ(s.draw.X1, 256); }},
      {"S ends with what came and is filed",
       Bytes({8, 'a', 'b'}),
       {half},
       [](const auto& s) {
         EXPECT_EQ(s.draw.Text, "ab");
         EXPECT_EQ(s.tables.Slot(2), "ab");
       }},
      {"K5 bytes are eight zero bits each",
       Bytes({12, 0xFF}),
       {one, one, one, one},
       [](const auto& s) {
         EXPECT_EQ(s.draw.X1, 1020);
         EXPECT_EQ(s.draw.Y2, 0);
       }},
      {"K3",
       Bytes({13, 0x40, 0x10}),
       {one},
       [](const auto& s) {
         EXPECT_EQ(s.draw.X1, 256);
         EXPECT_EQ(s.draw.Y1, 256);
       }},
      {"G stops the command", Bytes({56}), {half}, [](const auto& s) { EXPECT_EQ(s.replies, ""); }},
      {"palette: answered, missing values 0", Bytes({64, 9, 10}), std::vector<uint32_t>(14, half),
       [](const auto& s) {
         EXPECT_EQ(s.replies, "\xff");
         EXPECT_EQ(graph::GetPaletteRegister(1), 10);
         EXPECT_EQ(graph::GetPaletteRegister(2), 0);
       }},
      {"counted data: the first silence ends it",
       Bytes({9, 4, 52, 255, 0, 50, 1, 2}),
       {two},
       [](const auto& s) { EXPECT_EQ(s.replies, "\xff"); }},
      {"a count whose bytes never come",
       Bytes({52, 255}),
       {two, half},
       [](const auto& s) { EXPECT_EQ(s.replies, "\xff"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    graphics::Session s;
    Fresh(s);
    graphics::SessionScope active(s);
    const std::vector<uint8_t> before = Page0();
    CommandReader r;
    graphics::Interpret(s, r, Span(c.bytes), kStart);
    uint64_t now = kStart;
    for (uint32_t ticks : c.waits) {
      ASSERT_TRUE(r.Partial());
      r.Feed({}, now);  // the loop's look at a quiet line: the wait goes on
      ASSERT_EQ(r.NextWait(), Deadline(now, ticks));
      r.Expire(r.NextWait() - 1);
      ASSERT_EQ(r.NextWait(), Deadline(now, ticks)) << "not yet";
      now = r.NextWait();
      r.Expire(now);
      graphics::ActOn(s, r);
    }
    EXPECT_FALSE(r.Partial());
    EXPECT_EQ(r.NextWait(), CommandReader::kNoWait);
    c.check(s);
    if (c.bytes[0] == 52 || c.bytes[2] == 52) {
      EXPECT_EQ(Page0(), before) << "the download's box is put back";
    }
  }
}

// A byte that has come is taken whatever the time; the next byte's wait
// starts when the bytes run out.
TEST_F(Reader, AWaitingByteWinsAndEachByteRestartsTheWait) {
  graphics::Session s;
  Fresh(s);
  graphics::SessionScope active(s);
  CommandReader r;
  graphics::Interpret(s, r, Span(Bytes({12, 0x40})), kStart);
  EXPECT_EQ(r.NextWait(), Deadline(kStart, platform::SecondsToTicks(1.0)));
  const uint64_t late = kStart + 60000;
  graphics::Interpret(s, r, Span(Bytes({0x10})), late);
  EXPECT_EQ(r.NextWait(), Deadline(late, platform::SecondsToTicks(1.0)));
  graphics::Interpret(s, r, Span(Bytes({0, 0, 0})), late + 1);
  EXPECT_FALSE(r.Partial());
  EXPECT_EQ(s.draw.X1, 256);
  EXPECT_EQ(s.draw.Y1, 256);
}

// 45 and 46 hand the line over after their guard: the reader takes nothing
// of what follows. A failed guard consumes only itself.
TEST_F(Reader, TransfersTakeNothingPastTheirGuard) {
  struct Case {
    std::string bytes;
    size_t used;
    Step step;
  };
  const Case cases[] = {
      {Bytes({45, 255, 0xFB, 0x10, 0x27}), 2, Step::Command},
      {Bytes({46, 255, 0xC8, 6, 5}), 2, Step::Command},
      {Bytes({45, 6, 5}), 2, Step::Stopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.bytes[0]));
    CommandReader r;
    EXPECT_EQ(r.Feed(Span(c.bytes), kStart), c.used);
    EXPECT_EQ(r.Take(), c.step);
    EXPECT_EQ(r.Current().opcode, static_cast<uint8_t>(c.bytes[0]));
    EXPECT_FALSE(r.Partial());
    EXPECT_EQ(r.NextWait(), CommandReader::kNoWait);
  }
}

TEST_F(Reader, ChecksumAndAutoLoginRepliesGoToTheSessionsQueue) {
  graphics::Session s;
  Fresh(s);
  graphics::SessionScope active(s);
  CommandReader r;
  s.login = {"JOHN DOE", "SECRET", false, false};
  graphics::Interpret(
      s, r, Span(Bytes({1, 0x01, 0x2C, 2, 0xFF, 0xFF, 8, 'a', 'b', 'c', 255, 56, 255})), kStart);
  const std::string fed = Bytes({0, 0, 0, 0, 0x01, 0x2C, 0, 0, 0x01, 0x2C, 0xFF, 0xFF}) + "abc";
  const uint16_t crc = tavotest::ReferenceCrc(fed);
  EXPECT_EQ(s.replies, Bytes({142, crc >> 8, crc & 0xFF}));
  s.replies.clear();
  const std::string prompt = "\x08Please enter Your FIRST & LAST name: \xff";
  graphics::Interpret(s, r,
                      Span(prompt + "\x08"
                                    "Enter your system password\xff"),
                      kStart);
  EXPECT_EQ(s.replies, "JOHN DOE\rSECRET\r");
  s.replies.clear();
  graphics::Interpret(s, r, Span(prompt), kStart);
  EXPECT_EQ(s.replies, "") << "once per dial";
}

// Bytes that are no command go in one step; a dropped command never acts.
TEST_F(Reader, NonCommandsGoInOneStepAndADroppedCommandDoesNothing) {
  graphics::Session s;
  Fresh(s);
  graphics::SessionScope active(s);
  CommandReader r;
  const std::string bytes = std::string(100, '\xff') + Bytes({0, 23, 6, 5});
  EXPECT_EQ(r.Feed(Span(bytes), kStart), 102u);
  EXPECT_EQ(r.Take(), Step::None);
  graphics::Interpret(s, r, Span(Bytes({8, 'x', 'y'})), kStart);
  ASSERT_TRUE(r.Partial());
  r.Drop();
  EXPECT_FALSE(r.Partial());
  EXPECT_EQ(r.NextWait(), CommandReader::kNoWait);
  graphics::Interpret(s, r, Span(Bytes({6, 5})), kStart);
  EXPECT_EQ(s.draw.Colour, 5) << "the bytes after it are commands again";
  EXPECT_EQ(s.draw.Text, "");
  EXPECT_EQ(s.tables.slotIndex, 1);
}

}  // namespace

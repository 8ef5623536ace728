// The demonstration host's pure parts: the command encoder, the reply parser
// and one caller's session, driven with bytes and a hand-moved clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "comms/tmodem.h"
#include "demohost/commands.h"
#include "demohost/icons.h"
#include "demohost/replies.h"
#include "demohost/scenes.h"
#include "demohost/session.h"

namespace {

using namespace demohost;

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Splits a command stream into opcodes by the parameter kinds of the opcode
// table, as a terminal reads it; nullopt when the stream does not end on a
// command boundary or uses an opcode the table lacks.
struct Walked {
  std::vector<uint8_t> ops;
  std::vector<std::string> texts;       // opcode 8 strings
  std::multiset<uint16_t> panelStyles;  // P at each opcode 60
};
std::optional<Walked> Walk(const std::string& stream) {
  Walked w;
  uint16_t p = 0;
  size_t i = 0;
  auto byte = [&](size_t at) { return static_cast<uint8_t>(stream[at]); };
  while (i < stream.size()) {
    const uint8_t op = byte(i++);
    const graphics::Encoding* encoding = graphics::EncodingOf(op);
    if (!encoding) return std::nullopt;
    w.ops.push_back(op);
    for (const graphics::ParamRun& run : encoding->params) {
      const bool readsBytes = run.kind != graphics::Kind::None &&
                              run.kind != graphics::Kind::Answer &&
                              run.kind != graphics::Kind::HandOver;
      for (int c = 0; c < run.repeat && readsBytes; ++c) {
        if (i >= stream.size()) return std::nullopt;
        switch (run.kind) {
          case graphics::Kind::B:
            ++i;
            break;
          case graphics::Kind::W:
            if (op == static_cast<uint8_t>(Op::SetP))
              p = static_cast<uint16_t>(byte(i) << 8 | byte(i + 1));
            i += 2;
            break;
          case graphics::Kind::K3:
            i += 3;
            break;
          case graphics::Kind::K5:
            i += 5;
            break;
          case graphics::Kind::G:
            if (byte(i++) != kGuard) return std::nullopt;
            break;
          case graphics::Kind::S: {
            const size_t end = stream.find('\xff', i);
            if (end == std::string::npos) return std::nullopt;
            if (op == static_cast<uint8_t>(Op::SetText))
              w.texts.push_back(stream.substr(i, end - i));
            i = end + 1;
            break;
          }
          case graphics::Kind::Counted:
            if (i + 2 > stream.size()) return std::nullopt;
            i += 2 + static_cast<size_t>(byte(i) << 8 | byte(i + 1));
            if (i > stream.size()) return std::nullopt;
            break;
          case graphics::Kind::None:
          case graphics::Kind::Answer:
          case graphics::Kind::HandOver:
            break;
        }
      }
    }
    if (op == static_cast<uint8_t>(Op::SetPByte)) p = byte(i - 1);
    if (op == static_cast<uint8_t>(Op::Panel)) w.panelStyles.insert(p);
  }
  if (i != stream.size()) return std::nullopt;
  return w;
}

TEST(DemoHostCommands, CoordinatesTakeTheShortestForm) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      // Packed: the four 10-bit values of opcode 12, most significant bit first.
      {CommandStream().Corners({1023, 0, 0, 1}).Take(), Bytes({12, 0xFF, 0xC0, 0x00, 0x00, 0x01})},
      {CommandStream().Corners({10, 20, 100, 50}).Take(),
       Bytes({12, 0x02, 0x81, 0x41, 0x90, 0x32})},
      // Two values in three bytes, the last four bits padding.
      {CommandStream().Point1(639, 349).Take(), Bytes({13, 0x9F, 0xD5, 0xD0})},
      // Off the packed range: bytes where they fit, words otherwise.
      {CommandStream().Point2(-5, 200).Take(), Bytes({3, 0xFF, 0xFB, 18, 200})},
      {CommandStream().X1(300).Y1(7).Take(), Bytes({1, 0x01, 0x2C, 16, 7})},
      {CommandStream().P(22).P(258).Take(), Bytes({19, 22, 5, 0x01, 0x02})},
      // A 255 cannot travel inside a string.
      {CommandStream()
           .Text("a\xff"
                 "b")
           .Take(),
       Bytes({8, 'a', 'b', 255})},
      {CommandStream().IconChecksums(200).LeaveGraphics().Take(), Bytes({63, 255, 200, 254, 255})},
      {CommandStream().Tone(1000, 50).Take(), Bytes({1, 0x03, 0xE8, 3, 0x00, 0x32, 48})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(DemoHostCommands, StreamsOweTheAnswersTheyAskFor) {
  CommandStream s;
  const std::array<uint8_t, 16> palette{};
  s.Palette(palette).IconChecksums(0).IconChecksums(100).Palette(palette);
  EXPECT_EQ(s.Questions(), (std::vector<int>{0, 1, 66, 0}));
  s.Take();
  EXPECT_TRUE(s.Questions().empty());
}

TEST(DemoHostScenes, EveryScreenIsAWellFormedStreamAndTheMainScreenUsesEveryFamily) {
  CommandStream login, main, popup, bye;
  LoginScreen(login);
  PasswordPrompt(login);
  MainScreen(main, "Ann Smith", 3);
  AboutPopup(popup);
  CloseAboutPopup(popup);
  GoodbyeScreen(bye, "Ann Smith");
  for (const CommandStream* s : {&login, &popup, &bye}) ASSERT_TRUE(Walk(s->Bytes()).has_value());
  const auto w = Walk(main.Bytes());
  ASSERT_TRUE(w.has_value());
  const std::set<uint8_t> used(w->ops.begin(), w->ops.end());
  for (Op family :
       {Op::Line, Op::Rectangle, Op::Bar, Op::Ellipse, Op::FilledEllipse, Op::FloodFill, Op::Arc,
        Op::DrawText, Op::LoadPalette, Op::WindowFrame, Op::Panel, Op::FontSmallCaps,
        Op::FontStandard, Op::FontThin, Op::FontNarrow, Op::FontBold, Op::FontLarge})
    EXPECT_TRUE(used.count(static_cast<uint8_t>(family))) << "opcode " << int(family);
  for (uint16_t style = 1; style <= 5; ++style)
    EXPECT_TRUE(w->panelStyles.count(style)) << "panel style " << style;
  const auto p = Walk(popup.Bytes());
  EXPECT_NE(std::find(p->ops.begin(), p->ops.end(), uint8_t(Op::SaveRegion)), p->ops.end());
  EXPECT_EQ(p->ops.back(), uint8_t(Op::RestoreRegion));

  // The auto-login looks for these exact words in one opcode-8 string.
  const auto l = Walk(login.Bytes());
  auto holds = [&](std::string_view words) {
    return std::any_of(l->texts.begin(), l->texts.end(),
                       [&](const std::string& t) { return t.find(words) != std::string::npos; });
  };
  EXPECT_TRUE(holds("Your FIRST & LAST name"));
  EXPECT_TRUE(holds("your system password"));
}

TEST(DemoHostReplies, SplitsKeysReportsAndAnswers) {
  ReplyParser parser;
  std::vector<Reply> got;
  // A stray 255 answers nothing and is dropped; a click may come in pieces.
  parser.Feed(Bytes({255, 'a', 134, 1}), got);
  parser.Feed(Bytes({44, 0, 200, 142, 0x12, 0x34, 135, 0, 1, 0, 2}), got);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].kind, Reply::Kind::Key);
  EXPECT_EQ(got[0].key, 'a');
  EXPECT_EQ(got[1].kind, Reply::Kind::Click);
  EXPECT_EQ(got[1].x, 300);
  EXPECT_EQ(got[1].y, 200);
  EXPECT_EQ(got[2].kind, Reply::Kind::TableChecksum);
  EXPECT_EQ(got[2].crc, 0x1234);
  EXPECT_EQ(got[3].kind, Reply::Kind::Position);

  // Answers to 255-led questions come in the order asked; 63 with n = 0 is a bare 255.
  got.clear();
  parser.Expect({0, 1, 3});
  parser.Feed(Bytes({255, 'x', 255, 255, 0xAB, 0xCD, 0x00, 0x01, 255}), got);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].kind, Reply::Kind::Acknowledge);
  EXPECT_EQ(got[1].kind, Reply::Kind::Key);
  EXPECT_EQ(got[2].kind, Reply::Kind::IconChecksums);
  EXPECT_TRUE(got[2].crcs.empty());
  EXPECT_EQ(got[3].crcs, (std::vector<uint16_t>{0xABCD, 0x0001}));
  EXPECT_EQ(parser.OpenQuestions(), 0u);
}

// A caller's visit, with the clock moved by hand.
class DemoHostSession : public ::testing::Test {
 protected:
  DemoHostSession() : session(Options(), 0) {}
  static SessionOptions Options() {
    SessionOptions o;
    o.answerMs = 2000;
    o.welcomePauseMs = 1000;
    o.graphicsAnswerMs = 5000;
    return o;
  }
  std::string Send(const std::string& bytes) {
    session.Receive(bytes, now);
    return session.TakeOutput();
  }
  std::string Wait(uint64_t ms) {
    now += ms;
    session.Tick(now);
    return session.TakeOutput();
  }
  // Answers the table-checksum question of the main screen correctly.
  std::string TableAnswer() {
    const std::pair<int16_t, int16_t> points[] = {{0, 0}, {12, 34}};
    const std::string slots[] = {"", "TAVO"};
    const uint16_t crc = TableChecksum(points, slots);
    return Bytes({142, crc >> 8, crc & 0xFF});
  }
  std::string LogIn() {
    // The welcome page waits for the caller's first byte (or the answer time).
    EXPECT_EQ(session.TakeOutput(), "");
    EXPECT_NE(Send("\r").find("TAVO-BOARD"), std::string::npos);
    EXPECT_EQ(Wait(1000), kGraphicsRequest);
    // The palette of the login screen owes a 255 of its own.
    EXPECT_NE(Send("\xff").find("Your FIRST & LAST name"), std::string::npos);
    EXPECT_NE(Send(std::string("\xff") + "Ann Smith\r").find("your system password"),
              std::string::npos);
    // Before the main screen the terminal loads the icon file and reports
    // the checksums of records 1 to 8.
    const std::string ask = Send("secret\r");
    EXPECT_NE(ask.find(std::string("\x0a") + std::string(kIconFileName) + "\xff"),
              std::string::npos);
    EXPECT_NE(ask.find(Bytes({47, 255, 63, 255, kIconCount})), std::string::npos);
    return ask;
  }
  // The terminal's answer to opcode 63: 255, then one checksum a record.
  static std::string IconAnswer(const std::vector<uint16_t>& crcs) {
    std::string s = "\xff";
    for (uint16_t c : crcs) s += Bytes({c >> 8, c & 0xFF});
    return s;
  }
  static std::vector<uint16_t> StoreHoldingTheBoardIcons() {
    std::vector<uint16_t> crcs;
    for (uint8_t r = 1; r <= kIconCount; ++r) crcs.push_back(IconChecksum(BoardIcon(r)));
    return crcs;
  }
  // Logs in; the terminal's icon store is empty.
  std::string ToMain() {
    LogIn();
    return Send(IconAnswer(std::vector<uint16_t>(kIconCount, 0)));
  }
  // Plays the terminal's side of a T-MODEM transfer against the board.
  void RunPeer(comms::tmodem::Engine& peer) {
    for (int round = 0; round < 1000 && (!peer.Finished() || !peer.Output().empty()); ++round) {
      const auto out = peer.Output();
      std::string reply;
      if (!out.empty()) {
        reply.assign(reinterpret_cast<const char*>(out.data()), out.size());
        peer.Sent(out.size(), 0);
      } else if (peer.NextWait().kind == comms::tmodem::Wait::Delay) {
        peer.OnDelayDone(0);
        continue;
      }
      const std::string got = Send(reply);
      for (char c : got) {
        if (peer.Finished()) break;
        peer.OnByte(static_cast<uint8_t>(c), 0);
      }
      if (reply.empty() && got.empty()) break;
    }
  }
  uint64_t now = 0;
  Session session;
};

TEST_F(DemoHostSession, LogsInChecksTheTablesAndAnswersButtonsAndKeys) {
  const std::string main = ToMain();
  EXPECT_EQ(session.CurrentStage(), Stage::Main);
  EXPECT_EQ(session.UserName(), "Ann Smith");
  EXPECT_NE(main.find(Bytes({55})), std::string::npos);
  EXPECT_NE(main.find(Bytes({56, 255})), std::string::npos);
  EXPECT_EQ(main.find("secret"), std::string::npos) << "the password is never drawn";
  Send("\xff" + TableAnswer());
  EXPECT_TRUE(session.Problems().empty());

  // A click on the first button opens the pop-up; any key closes it.
  const Button& about = MainButtons()[0];
  const std::string popup = Send(Bytes({134, 0, about.area.x1 + 5, 0, about.area.y1 + 5}));
  EXPECT_NE(popup.find(Bytes({58, 255})), std::string::npos);
  EXPECT_EQ(session.CurrentStage(), Stage::Popup);
  EXPECT_NE(Send(" ").find(Bytes({59, 255})), std::string::npos);
  EXPECT_EQ(session.CurrentStage(), Stage::Main);

  // T leaves graphics for the text menu; G there asks for graphics again and
  // the answer brings back the main screen without a new login.
  const std::string text = Send("t");
  EXPECT_EQ(text.substr(0, 2), Bytes({254, 255}));
  EXPECT_EQ(session.CurrentStage(), Stage::TextMenu);
  EXPECT_NE(Send("g").find(kGraphicsRequest), std::string::npos);
  Send("\xff");
  EXPECT_EQ(session.CurrentStage(), Stage::Main);
  Send("\xff" + TableAnswer());

  // The goodbye is drawn in graphics and stays a moment: the board hangs up
  // without leaving graphics, and keys meanwhile change nothing.
  const std::string bye = Send("G");
  EXPECT_EQ(session.CurrentStage(), Stage::Goodbye);
  EXPECT_EQ(bye.find(Bytes({254, 255})), std::string::npos);
  EXPECT_NE(bye.find("Thank you for calling"), std::string::npos);
  EXPECT_EQ(Send("x"), "");
  EXPECT_EQ(Wait(2999), "");
  EXPECT_FALSE(session.Closed());
  EXPECT_EQ(Wait(1), "");
  EXPECT_TRUE(session.Closed());
  EXPECT_TRUE(session.Problems().empty());
}

TEST_F(DemoHostSession, AWrongOrMissingTableChecksumIsAFault) {
  ToMain();
  Send("\xff" + Bytes({142, 0, 0}));
  ASSERT_EQ(session.Problems().size(), 1u);
  Send("t");
  Send("g");
  Send("\xff");
  Wait(30000);
  EXPECT_EQ(session.Problems().size(), 2u);
}

TEST_F(DemoHostSession, IconsAreSentOnlyWhereTheTerminalsStoreDiffers) {
  auto downloads = [](const std::string& out) {
    std::vector<int> records;
    for (size_t at = out.find(Bytes({52, 255})); at != std::string::npos;
         at = out.find(Bytes({52, 255}), at + 1))
      if (at >= 2 && out[at - 2] == 9) records.push_back(static_cast<uint8_t>(out[at - 1]));
    return records;
  };
  LogIn();
  std::vector<uint16_t> crcs = StoreHoldingTheBoardIcons();
  crcs[2] ^= 1;     // record 3 differs
  crcs.pop_back();  // and a short answer leaves record 8 unknown
  crcs.push_back(0);
  const std::string out = Send(IconAnswer(crcs));
  EXPECT_EQ(downloads(out), (std::vector<int>{3, 8}));
  // Each download carries the count, then data that decodes to the picture.
  const std::string data = IconDownloadData(3);
  const std::string count =
      Bytes({static_cast<int>(data.size() >> 8), static_cast<int>(data.size() & 0xFF)});
  EXPECT_NE(out.find(Bytes({9, 3, 52, 255}) + count + data), std::string::npos);
  std::vector<uint8_t> bytes(data.begin(), data.end());
  graphics::IconPicture decoded{};
  graphics::DecodeIcon(bytes, decoded);
  EXPECT_EQ(decoded, BoardIcon(3));
  EXPECT_EQ(session.CurrentStage(), Stage::Main);

  // A terminal that never answers: the main screen comes anyway, with a fault noted.
  Session silent(Options(), 0);
  silent.Receive("\r", 0);
  silent.Tick(1000);
  silent.Receive(
      "\xff\xff"
      "A\rb\r",
      1000);
  EXPECT_EQ(silent.CurrentStage(), Stage::IconSync);
  silent.Tick(1000 + 10000);
  EXPECT_EQ(silent.CurrentStage(), Stage::Main);
  EXPECT_EQ(silent.Problems().size(), 1u);
}

TEST_F(DemoHostSession, TmodemDownloadThenUploadOfTheSameFile) {
  ToMain();
  Send("\xff" + TableAnswer());
  // U before any download: nothing to send back yet.
  Send("u");
  EXPECT_EQ(session.CurrentStage(), Stage::Main);

  std::string command = Send("d");
  EXPECT_EQ(command.substr(command.size() - 2), Bytes({45, 255}));
  EXPECT_NE(command.find(std::string(kTmodemFileName)), std::string::npos);
  struct Memory : comms::tmodem::TransferFile {
    std::string data;
    int64_t ReadAt(uint64_t offset, std::span<uint8_t> out) override {
      const size_t n = offset < data.size() ? std::min(out.size(), data.size() - offset) : 0;
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
      return static_cast<int64_t>(n);
    }
    bool WriteAt(uint64_t offset, std::span<const uint8_t> bytes) override {
      if (data.size() < offset + bytes.size()) data.resize(offset + bytes.size());
      std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
      return true;
    }
  } received;
  comms::tmodem::Receiver terminalReceives(received, "TAVODEMO.TXT", 0);
  RunPeer(terminalReceives);
  EXPECT_EQ(terminalReceives.outcome(), comms::tmodem::Outcome::Completed);
  EXPECT_EQ(received.data, DemoFileContents());
  EXPECT_EQ(session.CurrentStage(), Stage::Main);

  // The board's ready byte follows the command at once.
  command = Send("U");
  EXPECT_EQ(command.substr(command.size() - 3), Bytes({46, 255, comms::tmodem::kReady}));
  comms::tmodem::Sender terminalSends(received, static_cast<uint32_t>(received.data.size()),
                                      "TAVODEMO.TXT");
  terminalSends.OnByte(comms::tmodem::kReady, 0);
  RunPeer(terminalSends);
  EXPECT_EQ(terminalSends.outcome(), comms::tmodem::Outcome::Completed);
  EXPECT_EQ(session.CurrentStage(), Stage::Main);
  EXPECT_TRUE(session.Problems().empty());
  const auto log = session.TakeLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "t-modem upload done: the file came back unchanged"),
            log.end());

  // A terminal that never answers the download: the board gives up and says so.
  Send("d");
  Wait(9000);
  EXPECT_EQ(session.CurrentStage(), Stage::Main);
  EXPECT_EQ(session.Problems().size(), 1u);
}

// A slow line (a modem paced at 2400 baud) carries the file for longer than
// the board's answer wait: the caller's end byte, when it comes, still
// completes the download; any other answer does not.
TEST_F(DemoHostSession, ADownloadsLateEndByteStillCountsOnASlowLine) {
  ToMain();
  Send("\xff" + TableAnswer());
  struct Memory : comms::tmodem::TransferFile {
    std::string data;
    int64_t ReadAt(uint64_t, std::span<uint8_t>) override { return 0; }
    bool WriteAt(uint64_t offset, std::span<const uint8_t> bytes) override {
      if (data.size() < offset + bytes.size()) data.resize(offset + bytes.size());
      std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
      return true;
    }
  };
  for (const bool answersEnd : {true, false}) {
    SCOPED_TRACE(answersEnd ? "end byte" : "another byte");
    Send("d");
    Memory received;
    comms::tmodem::Receiver terminal(received, "TAVODEMO.TXT", 0);
    const auto ready = terminal.Output();
    const std::string stream = Send(std::string(ready.begin(), ready.end()));
    terminal.Sent(ready.size(), 0);
    EXPECT_EQ(Wait(11000), "") << "the board's answer wait passes while the line still carries";
    EXPECT_EQ(session.CurrentStage(), Stage::Transfer);
    for (char c : stream) terminal.OnByte(static_cast<uint8_t>(c), 0);
    ASSERT_EQ(terminal.outcome(), comms::tmodem::Outcome::Completed);
    EXPECT_EQ(received.data, DemoFileContents());
    const auto end = terminal.Output();
    const std::string status = Send(answersEnd ? std::string(end.begin(), end.end()) : "x");
    EXPECT_EQ(session.CurrentStage(), Stage::Main);
    EXPECT_NE(status.find(answersEnd ? "Press U to send it back" : "did not finish"),
              std::string::npos);
    EXPECT_EQ(session.Problems().size(), answersEnd ? 0u : 1u);
  }
}

TEST_F(DemoHostSession, LoginFieldsEchoAndEraseAndIgnoreOddKeys) {
  Send("\r");
  Wait(1000);
  Send("\xff\xff");
  // An empty name is not taken; keys outside printable ASCII are ignored.
  EXPECT_EQ(Send(Bytes({13, 128, 7})), "");
  const std::string echo = Send("Ax");
  EXPECT_NE(echo.find(Bytes({8, 'A', 255, 34})), std::string::npos);
  EXPECT_NE(Send(Bytes({8})).find(Bytes({8, 8, 255, 34})), std::string::npos);
  Send("l\r");
  EXPECT_EQ(session.UserName(), "Al");
  EXPECT_EQ(session.CurrentStage(), Stage::LoginPassword);
  EXPECT_NE(Send("p").find(Bytes({8, '*', 255, 34})), std::string::npos);
}

TEST_F(DemoHostSession, APlainTerminalGetsTheTextMenuAndCanLeave) {
  // A silent caller gets the welcome page after the answer time.
  EXPECT_NE(Wait(2000).find("TAVO-BOARD"), std::string::npos);
  Wait(1000);
  const std::string menu = Wait(5000);
  EXPECT_NE(menu.find("did not answer"), std::string::npos);
  EXPECT_EQ(session.CurrentStage(), Stage::TextMenu);
  Send("z");
  EXPECT_EQ(session.TakeZmodemRequest(), std::optional<std::string>(std::string(kZmodemFileName)));
  EXPECT_EQ(session.CurrentStage(), Stage::Zmodem);
  session.ZmodemFinished(true, now);
  EXPECT_EQ(session.CurrentStage(), Stage::TextMenu);
  Send("q");
  EXPECT_TRUE(session.Closed());
  EXPECT_TRUE(session.Problems().empty());
}

}  // namespace

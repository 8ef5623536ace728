// Alt-Z: the command interpreter in the terminal's screen, the VT screen it
// is drawn through, and the way back.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "comms/session.h"
#include "comms/setup.h"
#include "graphics/drawing.h"
#include "platform/serial.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/textscreen.h"
#include "platform/video.h"
#include "support/fake_line.h"
#include "support/program_runner.h"
#include "terminal/shell_screen.h"
#include "terminal/terminal.h"
#include "textui/emulator.h"
#include "textui/ui.h"

namespace {

namespace fs = std::filesystem;
namespace text = platform::text;
namespace key = platform::key;
using namespace std::chrono_literals;

// ---- The VT screen ----------------------------------------------------------

struct Shown {
  uint8_t ch;
  uint8_t attr;
};

// The image is a row of character and attribute byte pairs, so its first two bytes are the top
// left cell. Each call makes a new screen, and no colour or cursor position carries over from one
// case to the next.
Shown FirstCellAfter(const std::string& output) {
  terminal::ShellScreen vt;
  vt.Feed(reinterpret_cast<const uint8_t*>(output.data()), output.size());
  text::ScreenImage image;
  vt.Render(image);
  return {image[0], image[1]};
}

TEST(ShellScreen, ColoursAndCharactersBecomePcCells) {
  struct Case {
    const char* what;
    std::string output;
    uint8_t ch, attr;
  };
  // An attribute holds the background in its high half and the foreground in its low half, in PC
  // order, where red is 4 and blue is 1. So ESC[31;44m, ANSI red on ANSI blue, gives 0x14. A
  // background has no bright form here: 97;104 is white on bright blue and ends as 0x1F. With
  // 30;100 that same loss would leave black on black, and 0x07 is expected instead. The case with
  // two yellows homes the cursor in between, so B replaces A and the bright one is checked.
  const Case cases[] = {
      {"default colours", "A", 'A', 0x07},
      {"bold brightens the default", "\x1b[1mA", 'A', 0x0F},
      {"ANSI red is PC red, blue PC blue", "\x1b[31;44mA", 'A', 0x14},
      {"ANSI yellow is PC brown, bright yellow", "\x1b[33mA\x1b[H\x1b[93mB", 'B', 0x0E},
      {"bold yellow", "\x1b[1;33mA", 'A', 0x0E},
      {"cyan and magenta swap places with the PC order", "\x1b[36;45mA", 'A', 0x53},
      {"bright background loses its brightness", "\x1b[97;104mA", 'A', 0x1F},
      {"reverse video", "\x1b[7mA", 'A', 0x70},
      {"blink is attribute bit 7", "\x1b[5;32mA", 'A', 0x82},
      {"256-colour light red to the nearest", "\x1b[38;5;203mA", 'A', 0x0C},
      {"true colour to the nearest", "\x1b[38;2;0;0;170mA", 'A', 0x01},
      {"text never vanishes in its own background", "\x1b[30;100mA", 'A', 0x07},
      {"UTF-8 box drawing to CP437", "\xe2\x95\x94", 0xC9, 0x07},
      {"accented letter", "\xc3\xa9", 0x82, 0x07},
      {"rounded corner approximated", "\xe2\x95\xad", 0xDA, 0x07},
      {"no CP437 glyph: the stand-in", "\xe2\x82\xac", terminal::kMissingGlyph, 0x07},
      {"wide character: the stand-in", "\xe4\xb8\xad", terminal::kMissingGlyph, 0x07},
  };
  for (const Case& c : cases) {
    const Shown got = FirstCellAfter(c.output);
    // The case's description goes into the message, since a failure inside the loop would
    // otherwise not tell which row of the table it came from.
    EXPECT_EQ(got.ch, c.ch) << c.what;
    EXPECT_EQ(got.attr, c.attr) << c.what;
  }
}

TEST(ShellScreen, KeysBecomeTheBytesXtermSends) {
  // An extended key carries its scan code in the high byte and zero in the low byte, where an
  // ordinary key has its character.
  constexpr auto Ext = [](uint8_t scan) { return static_cast<uint16_t>(scan << 8); };
  struct Case {
    const char* what;
    uint16_t key;
    std::string normal, application;  // cursor keys mode off / on
  };
  // Backspace and Ctrl-H share the character 0x08, so the scan code, 0x0E against 0x23, has to
  // tell them apart. In xterm's sequences a modifier is sent as 1 plus its bits: Shift gives 2, as
  // in ESC[15;2~, and Ctrl gives 5, as in ESC[1;5C. Cursor keys mode changes just the plain Up and
  // Home in this table; the modified arrow, the keys ending in ~ and F1 stay the same.
  const Case cases[] = {
      {"letter", 0x1E61, "a", "a"},
      {"CP437 letter as UTF-8", 0x0082, "\xc3\xa9", "\xc3\xa9"},
      {"Backspace is DEL", 0x0E08, "\x7f", "\x7f"},
      {"Ctrl-H stays BS", 0x2308, "\x08", "\x08"},
      {"Ctrl-C", 0x2E03, "\x03", "\x03"},
      {"Enter", 0x1C0D, "\r", "\r"},
      {"Esc", 0x011B, "\x1b", "\x1b"},
      {"Up", Ext(key::Up), "\x1b[A", "\x1bOA"},
      {"Home", Ext(key::Home), "\x1b[H", "\x1bOH"},
      {"PgDn", Ext(key::PgDn), "\x1b[6~", "\x1b[6~"},
      {"Del", Ext(key::Del), "\x1b[3~", "\x1b[3~"},
      {"Shift-Tab", Ext(key::ShiftTab), "\x1b[Z", "\x1b[Z"},
      {"F1", Ext(key::F1), "\x1bOP", "\x1bOP"},
      {"F10", Ext(key::F10), "\x1b[21~", "\x1b[21~"},
      {"F12", Ext(0x86), "\x1b[24~", "\x1b[24~"},
      {"Shift-F5", Ext(0x58), "\x1b[15;2~", "\x1b[15;2~"},
      {"Ctrl-Right", Ext(0x74), "\x1b[1;5C", "\x1b[1;5C"},
      {"Alt-X (the program's own exit key) goes to the shell", Ext(key::AltX), "\x1bx", "\x1bx"},
      {"Alt-Z too", Ext(key::AltZ), "\x1bz", "\x1bz"},
  };
  for (const Case& c : cases) {
    terminal::ShellScreen vt;
    vt.Key(c.key);
    // TakeOutput must also empty the buffer: the second check below expects the second key press
    // alone, without the bytes of this one.
    EXPECT_EQ(vt.TakeOutput(), c.normal) << c.what;
    // The mode is switched on by feeding the sequence a program would write, so the test covers
    // both the parsing of ESC[?1h and its effect on the keys.
    const std::string appMode = "\x1b[?1h";
    vt.Feed(reinterpret_cast<const uint8_t*>(appMode.data()), appMode.size());
    vt.Key(c.key);
    EXPECT_EQ(vt.TakeOutput(), c.application) << c.what << " (application cursor keys)";
  }
}

TEST(ShellScreen, AnswersQueriesAndTracksTheCursor) {
  terminal::ShellScreen vt;
  // Moves to row 5, column 10, asks for the cursor position and hides the cursor. The answer comes
  // back through TakeOutput, the same way as typed keys, and counts rows and columns from 1 as
  // CursorRow and CursorCol do.
  const std::string s = "\x1b[5;10H\x1b[6n\x1b[?25l";
  vt.Feed(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  EXPECT_EQ(vt.TakeOutput(), "\x1b[5;10R");
  EXPECT_EQ(vt.CursorRow(), 5);
  EXPECT_EQ(vt.CursorCol(), 10);
  EXPECT_FALSE(vt.CursorVisible());
}

// ---- The interpreter's process -------------------------------------------

TEST(ShellProcess, ProgramsThatCannotStartGiveNoProcess) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory.
  const fs::path dir = fs::temp_directory_path() / ("tavo-shell-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // A file created through a stream gets no execute permission, which is what this case needs. The
  // unnamed stream closes at the end of the statement, so the file is complete before Start sees
  // it.
  std::ofstream(dir / "not-executable") << "#!/bin/sh\n";
  // Five ways to fail: a path that does not exist, a file without execute permission, a directory,
  // a bare name that PATH does not resolve, and an empty name.
  for (const std::string& program :
       {std::string("/nonexistent/shell"), (dir / "not-executable").string(), dir.string(),
        std::string("no-such-program-on-path"), std::string()}) {
    // A null result means that the failure to execute is known by the time Start returns; the
    // caller never holds a process that dies a moment later.
    EXPECT_EQ(platform::ShellProcess::Start(program, 25, 80, "xterm"), nullptr) << program;
  }
  fs::remove_all(dir);
}

TEST(ShellProcess, InterpreterChoiceFollowsComspecThenShell) {
  // The environment belongs to the whole test process, so both values are kept and put back at the
  // end. A variable that was empty or unset needs nothing there, because the test itself leaves
  // both unset.
  const std::string comspec = platform::GetEnv("COMSPEC"), shell = platform::GetEnv("SHELL");
  setenv("COMSPEC", "/x/comspec", 1);
  setenv("SHELL", "/x/shell", 1);
  // The paths do not exist: CommandInterpreter chooses a name and leaves it to the start of the
  // process to find out whether it works. It also reads the environment on each call, as the
  // changes between these checks show.
  EXPECT_EQ(platform::CommandInterpreter(), "/x/comspec");
  unsetenv("COMSPEC");
  EXPECT_EQ(platform::CommandInterpreter(), "/x/shell");
  unsetenv("SHELL");
  EXPECT_EQ(platform::CommandInterpreter(), "/bin/sh");
  if (!comspec.empty()) setenv("COMSPEC", comspec.c_str(), 1);
  if (!shell.empty()) setenv("SHELL", shell.c_str(), 1);
}

// ---- RunDosShell in this process, over a scripted line ---------------------

class DosShell : public ::testing::Test {
 protected:
  // The fake line has to be in place before OpenSession, which opens it once; the counts of opens
  // and closes in the tests start from there. The setup record is shared by the process and is set
  // back to its defaults first.
  void SetUp() override {
    platform::EnableTestClock();  // the port's settling pauses cost nothing
    line_ = tavotest::InstallFakeLine(1);
    platform::ClearKeys();
    comms::Setup() = comms::SetupRecord{};
    comms::OpenSession();
    text::SetTextMode();
    comspec_ = platform::GetEnv("COMSPEC");
    cwd_ = fs::current_path();
  }
  // The session is closed while its line is still installed, and only then is COM1 detached.
  // COMSPEC and the working directory are restored because the tests, or the shell run, may change
  // them for the whole process.
  void TearDown() override {
    platform::DisableTestClock();
    comms::CloseSession();
    platform::serial::SetComLine(1, nullptr);
    platform::ClearKeys();
    if (comspec_.empty()) {
      unsetenv("COMSPEC");
    } else {
      setenv("COMSPEC", comspec_.c_str(), 1);
    }
    fs::current_path(cwd_);
  }
  static void Type(const std::string& s) {
    // Enter is pushed with its scan code, other characters with scan code 0. The cast to uint8_t
    // keeps a char above 0x7F from being sign-extended into the scan code byte.
    for (char c : s) platform::PushKey(c == '\r' ? 0x1C0D : static_cast<uint8_t>(c));
  }
  static text::ScreenImage Screen() {
    text::ScreenImage image;
    text::ReadScreen(image);
    return image;
  }
  tavotest::FakeLine* line_ = nullptr;
  std::string comspec_;
  fs::path cwd_;
};

TEST_F(DosShell, ComspecThatCannotStartComesBackAtOnceWithEverythingRestored) {
  // A window that starts at row 2, and a cursor away from its corner, are states that differ from
  // a fresh text screen, so a restore that merely reset the screen would fail the checks below.
  text::Window(1, 2, 80, 25);
  text::Write("the terminal's screen");
  const text::ScreenImage before = Screen();
  const int col = text::WhereX(), row = text::WhereY();
  setenv("COMSPEC", "/nonexistent/command.com", 1);
  // The fixture has switched the platform to its test clock, so the real clock is needed to show
  // that no actual waiting takes place.
  const uint64_t start = platform::RealNowMs();

  terminal::RunDosShell();

  EXPECT_LT(platform::RealNowMs() - start, 1000u);
  EXPECT_EQ(Screen(), before);
  EXPECT_EQ(text::WhereX(), col);
  EXPECT_EQ(text::WhereY(), row);
  EXPECT_EQ(text::GetWindow().top, 2);
  EXPECT_EQ(fs::current_path(), cwd_);
  // One close for the shell, and two opens: the first by OpenSession in SetUp, the second when the
  // port is taken back. The port is therefore released and reopened even when the interpreter
  // cannot start.
  EXPECT_EQ(line_->closes, 1);
  EXPECT_EQ(line_->opens, 2);
  EXPECT_TRUE(line_->open);
  EXPECT_FALSE(fs::exists("BOGUS.XXX"));
}

TEST_F(DosShell, HostBytesThatArriveMeanwhileAreKeptForTheTerminal) {
  setenv("COMSPEC", "/bin/sh", 1);
  // Bytes already in the port when Alt-Z comes, and bytes that come while
  // the port is closed, are read after the shell, in order.
  line_->input = {'o', 'n', 'e'};
  comms::ByteReady();  // the kit takes them from the line
  // The keys are queued before the call because RunDosShell returns only when the interpreter has
  // ended. Without the typed exit the test would never get past it.
  Type("echo two > /dev/null; exit\r");
  // These bytes sit on the line itself, behind the three already taken into the kit's own buffer.
  // Reopening the port must neither discard them nor let them overtake the earlier ones.
  line_->input.insert(line_->input.end(), {'t', 'w', 'o'});

  terminal::RunDosShell();

  std::string got;
  uint8_t b;
  while (comms::ReceiveByte(b)) got.push_back(static_cast<char>(b));
  EXPECT_EQ(got, "onetwo");
}

// ---- The real program, through its control socket ----------------------------

// The row of the screen that holds text, or -1.
int RowOf(const std::string& screen, const std::string& text) {
  // Rows count from 1 and the first match decides. In "ab\ncd" the text "cd" is found at offset 3
  // with one line break before it, which gives row 2.
  const size_t at = screen.find(text);
  if (at == std::string::npos) return -1;
  int row = 1;
  for (size_t i = 0; i < at; ++i) row += screen[i] == '\n';
  return row;
}

// Starts the program configured for COM1's built-in modem, with /bin/sh as
// the interpreter, and calls the test host (a raw TCP call when raw is set).
void StartAndCall(tavotest::ProgramRunner& program, tavotest::TestServer& bbs, bool raw) {
  // With this file present the program goes straight to the terminal instead of opening the setup
  // screen. Binary mode keeps the CR LF line ends as written, and the stream is closed before the
  // program starts.
  std::ofstream(program.Home() / "TAVOTERM.DEF", std::ios::binary)
      << "1\r\n2400\r\n0\r\n1\r\n1\r\nAT E1 &C1 &D2 X4 S11=55\r\nATDT\r\n\r\n\r\n";
  program.SetEnv("COMSPEC", "/bin/sh");
  // A fixed prompt gives the tests a text to wait for that does not depend on the machine or the
  // user.
  program.SetEnv("PS1", "shell> ");
  // A failed ASSERT leaves this function only, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
  // to stop as well.
  ASSERT_TRUE(program.Start());
  ASSERT_TRUE(program.WaitForScreenText("[INITIALIZING MODEM]", 10s)) << program.Screen();
  const std::string host =
      std::string(raw ? "tcp:" : "") + "127.0.0.1:" + std::to_string(bbs.Port());
  ASSERT_EQ(program.Command("type ATDT " + host), "ok");
  ASSERT_EQ(program.Command("key Enter"), "ok");
  ASSERT_TRUE(bbs.Accept(10s));
  ASSERT_TRUE(program.WaitForScreenText("CONNECT", 10s)) << program.Screen();
}

TEST(DosShellEndToEnd, AltZRunsTheShellAndComesBackToTheCall) {
  tavotest::TestServer bbs;
  tavotest::ProgramRunner program;
  ASSERT_NO_FATAL_FAILURE(StartAndCall(program, bbs, /*raw=*/false));
  bbs.Send("BEFORE-SHELL\r\n");
  ASSERT_TRUE(program.WaitForScreenText("BEFORE-SHELL", 5s)) << program.Screen();
  const std::string before = program.Screen();
  // Both pwd and the /proc link are compared with this path, and the link names the directory with
  // symbolic links resolved, so the home path is resolved too.
  const std::string home = fs::canonical(program.Home()).string();
  const fs::path cwdLink = "/proc/" + std::to_string(program.Pid()) + "/cwd";

  ASSERT_EQ(program.Command("key Alt-Z"), "ok");
  ASSERT_TRUE(program.WaitForScreenText("shell> ", 5s)) << program.Screen();
  std::string screen = program.Screen();
  EXPECT_EQ(RowOf(screen, "TAVO-TERM DOS \"SHELL\"..."), 1) << screen;
  EXPECT_EQ(RowOf(screen, "TYPE \"EXIT\" TO RETURN"), 3) << screen;
  EXPECT_EQ(RowOf(screen, "shell> "), 4) << screen;
  // The reply is the character and the attribute in hex: 54 is the T of TAVO-TERM, 0e is yellow on
  // black.
  EXPECT_EQ(program.Command("cell 1 1"), "54 0e") << "the messages are yellow";

  // The host talks while the port is closed; nothing of it shows in the shell.
  bbs.Send("DURING-SHELL");
  // The shell works out 6*7, so "hello-42" can appear only as output and not as the echo of the
  // typed line. The X is there for Backspace to delete; if the key did not work, the output would
  // be hello-42X and the wait below would fail.
  ASSERT_EQ(program.Command("type echo hello-$((6*7))X"), "ok");
  ASSERT_EQ(program.Command("key Backspace"), "ok");
  ASSERT_EQ(program.Command("key Enter"), "ok");
  EXPECT_TRUE(program.WaitForScreenText("\nhello-42 ", 5s)) << program.Screen();
  ASSERT_EQ(program.Command("type pwd; cd /; pwd"), "ok");
  ASSERT_EQ(program.Command("key Enter"), "ok");
  // The line break before and the space after the slash demand a row that holds just "/", which
  // the typed command line does not match.
  ASSERT_TRUE(program.WaitForScreenText("\n/ ", 5s)) << program.Screen();
  screen = program.Screen();
  EXPECT_NE(screen.find("\n" + home + " "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("DURING-SHELL"), std::string::npos) << screen;

  ASSERT_EQ(program.Command("type exit"), "ok");
  ASSERT_EQ(program.Command("key Enter"), "ok");
  // Back on the terminal's screen, where the host's bytes from meanwhile
  // arrive, on the line after what was there before.
  ASSERT_TRUE(program.WaitForScreenText("DURING-SHELL", 5s)) << program.Screen();
  screen = program.Screen();
  EXPECT_EQ(screen.find("shell> "), std::string::npos) << screen;
  // BEFORE-SHELL ended with a line end, so the restored cursor stands at the start of the next row
  // and the late bytes begin there.
  EXPECT_EQ(RowOf(screen, "DURING-SHELL"), RowOf(before, "BEFORE-SHELL") + 1) << screen;
  // Everything ahead of the late text must equal the same stretch of the earlier screen, which
  // covers the status line and the rows above.
  EXPECT_EQ(screen.substr(0, screen.find("DURING-SHELL")),
            before.substr(0, screen.find("DURING-SHELL")));
  // The cd / changed the directory of the shell's process; the program's own working directory is
  // still its home.
  EXPECT_EQ(fs::read_symlink(cwdLink).string(), home);

  // The call survived: keys reach the host again.
  ASSERT_EQ(program.Command("type after"), "ok");
  EXPECT_NE(bbs.ReadUntil("after", 5s).find("after"), std::string::npos);
}

// An interpreter that writes without end: Ctrl-C still reaches it, and the
// terminal's own end (SIGTERM) still ends the program and the interpreter.
TEST(DosShellEndToEnd, AFloodingInterpreterNeitherHangsTheKeysNorTheExit) {
  tavotest::ProgramRunner program;
  std::ofstream(program.Home() / "TAVOTERM.DEF", std::ios::binary)
      << "1\r\n2400\r\n0\r\n1\r\n1\r\nAT E1 &C1 &D2 X4 S11=55\r\nATDT\r\n\r\n\r\n";
  const fs::path flood = program.Home() / "flood.sh";
  // The script records its process id and then uses exec, so yes takes over that same id. The
  // number in shell.pid is therefore the flooding process itself and not a parent of it. The file
  // name is relative and lands in the directory the interpreter is started in.
  std::ofstream(flood) << "#!/bin/sh\necho $$ > shell.pid\nexec yes FLOODING\n";
  fs::permissions(flood, fs::perms::owner_all);
  program.SetEnv("COMSPEC", flood.string());
  ASSERT_TRUE(program.Start());
  ASSERT_TRUE(program.WaitForScreenText("[INITIALIZING MODEM]", 10s)) << program.Screen();

  ASSERT_EQ(program.Command("key Alt-Z"), "ok");
  ASSERT_TRUE(program.WaitForScreenText("FLOODING", 5s)) << program.Screen();
  ASSERT_EQ(program.Command("key Ctrl-C"), "ok");
  ASSERT_TRUE(program.WaitForScreenText("[INITIALIZING MODEM]", 5s)) << program.Screen();
  // The screen must be free of FLOODING here, for another reason too: the next wait for that word
  // can then be satisfied only by the second run.
  EXPECT_EQ(program.Screen().find("FLOODING"), std::string::npos);

  ASSERT_EQ(program.Command("key Alt-Z"), "ok");
  ASSERT_TRUE(program.WaitForScreenText("FLOODING", 5s)) << program.Screen();
  std::string pidText;
  // The script writes shell.pid before it starts yes, so once the second flood is visible the file
  // holds the second run's id and not the first one's. The loop allows about two seconds for the
  // read to succeed.
  for (int i = 0; i < 100 && pidText.empty(); ++i) {
    std::ifstream(program.Home() / "shell.pid") >> pidText;
    std::this_thread::sleep_for(20ms);
  }
  const pid_t shell = static_cast<pid_t>(std::stoi(pidText));
  // The signal goes to the program alone; the interpreter has to end as a consequence of that.
  ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
  EXPECT_EQ(program.WaitForExit(10s), std::optional<int>(0));
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    // Signal 0 delivers nothing and only asks whether the process exists. A process that has ended
    // still exists until it is reaped, so the check is repeated for about two seconds.
    gone = kill(shell, 0) != 0;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << "the interpreter ends with the terminal";
}

bool WaitForMode(tavotest::ProgramRunner& program, const std::string& mode) {
  // 250 tries with 20 ms between them give the program at least five seconds to change mode.
  for (int i = 0; i < 250; ++i) {
    if (program.Command("mode") == mode) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::optional<tavotest::IndexedPng> Snap(tavotest::ProgramRunner& program, const char* name) {
  const std::string file = (program.Home() / name).string();
  // An empty result covers both a refused snap command and a file that cannot be read as an
  // indexed PNG, so callers have one thing to check.
  if (program.Command("snap " + file) != "ok") return std::nullopt;
  return tavotest::ReadIndexedPng(file);
}

TEST(DosShellEndToEnd, AltZInGraphicsModeComesBackToTheSamePicture) {
  tavotest::TestServer bbs;
  tavotest::ProgramRunner program;
  ASSERT_NO_FATAL_FAILURE(StartAndCall(program, bbs, /*raw=*/true));
  // Byte 0xFF introduces commands in telnet, which is why this test makes a raw call: the byte has
  // to reach the terminal unchanged.
  bbs.Send(std::string("\xff\x07", 2));
  ASSERT_TRUE(WaitForMode(program, "graphics"));
  EXPECT_NE(bbs.ReadUntil("\xff", 5s).find('\xff'), std::string::npos);
  // Two bars: (10, 20)-(200, 100) in colour 4, then (300, 200)-(330, 340)
  // in 14; the drawing rectangle is left at the second.
  const std::string draw(
      "\x01\x00\x0a\x02\x00\x14\x03\x00\xc8\x04\x00\x64\x06\x04\x18\x1b"
      "\x01\x01\x2c\x02\x00\xc8\x03\x01\x4a\x04\x01\x54\x06\x0e\x18\x1b",
      32);
  // Coordinates are two bytes, high byte first: 01 01 2C sets the left edge to 1 * 256 + 44 = 300.
  // The explicit length of 32 is needed because the data contains zero bytes, where a plain string
  // literal would be cut off.
  bbs.Send(draw);
  ASSERT_EQ(program.Command("idle 300"), "ok");
  const auto before = Snap(program, "before.png");
  ASSERT_TRUE(before.has_value());
  ASSERT_EQ(before->pixels.size(), 640u * 350u);
  // Pixels are palette indexes, row by row, so (x, y) is at y * 640 + x. This is the first corner
  // of the first bar, and the next line takes the last corner of the second, which shows that end
  // coordinates are part of the bar.
  ASSERT_EQ(before->pixels[20 * 640 + 10], 4);
  ASSERT_EQ(before->pixels[340 * 640 + 330], 14);

  ASSERT_EQ(program.Command("key Alt-Z"), "ok");
  ASSERT_TRUE(program.WaitForScreenText("shell> ", 5s)) << program.Screen();
  EXPECT_EQ(program.Command("mode"), "text");
  ASSERT_EQ(program.Command("type exit"), "ok");
  ASSERT_EQ(program.Command("key Enter"), "ok");
  ASSERT_TRUE(WaitForMode(program, "graphics"));
  // The host hears Alt-Z once the shell is over.
  EXPECT_NE(bbs.ReadUntil("\x2c", 5s).find('\x2c'), std::string::npos);
  ASSERT_EQ(program.Command("idle 200"), "ok");
  const auto after = Snap(program, "after.png");
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->pixels == before->pixels) << "the picture is back pixel for pixel";
  // Sixteen registers with three bytes each, red, green and blue, make 48; the loop below indexes
  // that far.
  ASSERT_GE(after->palette.size(), 48u);
  for (int reg = 0; reg < 16; ++reg) {
    // The colours are compared with the palette set on return from the shell, not with the earlier
    // snapshot: equal pixels are only equal register numbers and say nothing about the colours
    // shown.
    const platform::Rgb rgb = platform::EgaToRgb(graphics::kShellReturnPalette[reg]);
    EXPECT_EQ(after->palette[reg * 3 + 0], rgb.r) << "register " << reg;
    EXPECT_EQ(after->palette[reg * 3 + 1], rgb.g) << "register " << reg;
    EXPECT_EQ(after->palette[reg * 3 + 2], rgb.b) << "register " << reg;
  }

  // The drawing rectangle is as it was: a bar drawn now covers the second one.
  bbs.Send(std::string("\x06\x05\x18\x1b", 4));
  ASSERT_EQ(program.Command("idle 300"), "ok");
  const auto redrawn = Snap(program, "redrawn.png");
  ASSERT_TRUE(redrawn.has_value());
  EXPECT_EQ(redrawn->pixels[200 * 640 + 300], 5);
  EXPECT_EQ(redrawn->pixels[340 * 640 + 330], 5);
  EXPECT_EQ(redrawn->pixels[20 * 640 + 10], 4);
}

}  // namespace

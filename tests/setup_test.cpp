// TAVOTERM.DEF, the GENERAL SETUP screen and the status line.
#include "comms/setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>

#include "comms/session.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "platform/textscreen.h"
#include "support/fake_line.h"
#include "support/test_clock.h"
#include "textui/ui.h"

namespace {

namespace fs = std::filesystem;
namespace text = platform::text;
using namespace std::chrono_literals;

constexpr uint16_t kEnter = 13, kEsc = 27;
// The scan code goes in the high byte and the low byte stays zero, so an extended key cannot equal
// a character code such as 13 or 27; a scan code of 0x50 gives 0x5000.
constexpr uint16_t Ext(uint8_t scan) {
  return static_cast<uint16_t>(scan << 8);
}
constexpr uint16_t kDown = Ext(platform::key::Down);

// Nine lines ended by CR LF, in file order: port, speed, IRQ, mouse, carrier detect, init string,
// dial prefix, download path and a last one that stays empty. Tests that count lines with FileLine
// depend on this order.
const char* const kDefaultFile =
    "1\r\n2400\r\n0\r\n1\r\n1\r\nAT E1 &C1 &D2 X4 S11=55\r\nATDT\r\n\r\n\r\n";

// Binary mode keeps the CR bytes, which the exact comparisons need. A file that cannot be opened
// reads as an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The unnamed stream closes at the end of the statement, so the content is written out before a
// test goes on to read the file.
void WriteFile(const fs::path& p, const std::string& s) {
  std::ofstream(p, std::ios::binary) << s;
}

// Rows and columns count from 1 and both ends are included. Trailing blanks are cut; for a blank
// row find_last_not_of returns npos, npos + 1 wraps to 0 and the result is empty.
std::string RowText(int row, int from = 1, int to = 80) {
  std::string s;
  for (int c = from; c <= to; ++c) s.push_back(static_cast<char>(text::GetCell(row, c).ch));
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

// Looks at one row at a time, so a text that runs over two rows is not found. As RowText trims the
// row, a needle ending in a blank matches only when something follows it.
bool ScreenShows(const std::string& needle) {
  for (int r = 1; r <= 25; ++r) {
    if (RowText(r).find(needle) != std::string::npos) return true;
  }
  return false;
}

// Runs a screen on a helper thread, as the program thread would, so that the
// test can look at the screen while it waits for keys. Should it still run
// after the limit, Esc and C keys end it and the test fails.
class ProgramRun {
 public:
  // Members are initialised in the order they are declared, so the future is taken from task_
  // before task_ is moved into the thread. Reordering the fields would break this.
  explicit ProgramRun(std::function<void()> body)
      : task_(std::move(body)), done_(task_.get_future()), thread_(std::move(task_)) {}
  // A failed ASSERT returns from the test early; joining here keeps std::thread from being
  // destroyed while joinable, which would end the whole test process.
  ~ProgramRun() { Finish(); }
  // Waits (bounded) until the text is on the screen.
  bool WaitFor(const std::string& needle) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
      if (ScreenShows(needle)) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  void Finish() {
    // Makes a second call harmless: the destructor calls this again after a test has already done
    // so.
    if (!thread_.joinable()) return;
    if (done_.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the screen still waits for keys";
      // Both keys are needed, as Esc leaves the setup screen while C answers the question about an
      // unknown port, and one may lead to the other. They are repeated until the body returns.
      while (done_.wait_for(10ms) != std::future_status::ready) {
        platform::PushKey(kEsc);
        platform::PushKey('C');
      }
    }
    thread_.join();
  }

 private:
  // The task stores an exception thrown by the body in the future, so it makes done_ ready instead
  // of ending the process.
  std::packaged_task<void()> task_;
  std::future<void> done_;
  std::thread thread_;
};

// The settings, session, key queue and screen are shared by the whole process, so each test starts
// and ends with Reset. Each also works in a directory of its own, because TAVOTERM.DEF is opened
// by a relative name.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    // The process number and test name keep test processes running side by side out of each
    // other's files.
    dir_ = fs::temp_directory_path() /
           ("tavo_setup_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    // Must come before the fake lines are installed, since it removes the lines of all four ports.
    Reset();
    // COM1 and COM2 have lines, so the BIOS lists them; COM3 and COM4 do not.
    tavotest::InstallFakeLine(1);
    tavotest::InstallFakeLine(2);
  }
  void TearDown() override {
    Reset();
    // Leaves the directory before deleting it, so that the process is not left with a working
    // directory that is gone.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  void Reset() {
    // The session is closed first, while its line is still installed; the loop below takes the
    // lines away.
    comms::CloseSession();
    comms::InitKit();
    for (int port = 1; port <= 4; ++port) platform::serial::SetComLine(port, nullptr);
    comms::Setup() = comms::SetupRecord{};
    comms::Session() = comms::PortSession{};
    terminal::MenuKey() = 0;
    platform::ClearKeys();
    text::SetTextMode();
  }
  // Runs the setup screen with the keys queued, to its end.
  void RunSetup(std::initializer_list<uint16_t> keys) {
    // The keys are queued before the thread starts and go behind any that a test has pushed
    // already. The list has to bring the screen to its end, or Finish waits ten seconds and
    // reports a failure.
    for (uint16_t k : keys) platform::PushKey(k);
    ProgramRun run(comms::RunSetupScreen);
    run.Finish();
    // A key left in the queue means that the screen closed earlier than the test intended.
    EXPECT_FALSE(platform::KeyPressed()) << "keys left over";
  }
  // Lines count from 1, and the CR is dropped so that callers compare the bare value.
  std::string FileLine(int n) {
    std::istringstream in(ReadFile("TAVOTERM.DEF"));
    std::string line;
    for (int i = 0; i < n; ++i) std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  fs::path old_;
  fs::path dir_;
};

TEST_F(SetupTest, MissingFileIsCreatedWithTheNineDefaultLines) {
  comms::Setup().baudRate = 9600;  // replaced by the file's values
  // False reports that there was no file; the same call has written one, so the second reading
  // below returns true.
  EXPECT_FALSE(comms::ReadConfiguration());
  EXPECT_EQ(ReadFile("TAVOTERM.DEF"), kDefaultFile);
  EXPECT_EQ(comms::Setup().baudRate, 2400);
  EXPECT_EQ(comms::Setup().comPortText, "1");
  EXPECT_EQ(text::Attr(), 0x0B);  // the cleared screen is light cyan on black
  EXPECT_TRUE(comms::ReadConfiguration());
  EXPECT_FALSE(fs::exists("TAVOTERM.TMP"));
}

TEST_F(SetupTest, WrittenSettingsReadBack) {
  comms::SetupRecord& s = comms::Setup();
  // Only the number is set, yet the saved file starts with 3 and comPortText is "3" after reading:
  // the file line comes from comPort, and the text is filled in by the reading.
  s.comPort = 3;
  s.baudRate = 38400;
  s.irq = 7;
  s.mouseOn = 0;
  s.carrierDetect = 0;
  s.initString = "ATZ";
  s.dialPrefix = "ATDP";
  s.downloadPath = "down/";
  ASSERT_TRUE(comms::WriteConfiguration());
  EXPECT_EQ(ReadFile("TAVOTERM.DEF"), "3\r\n38400\r\n7\r\n0\r\n0\r\nATZ\r\nATDP\r\ndown/\r\n\r\n");
  // s refers to the shared record, so this wipes what it shows, and the values checked below can
  // only come from the file.
  comms::Setup() = comms::SetupRecord{};
  EXPECT_TRUE(comms::ReadConfiguration());
  EXPECT_EQ(s.comPortText, "3");
  EXPECT_EQ(s.comPort, 3);
  EXPECT_EQ(s.baudRate, 38400);
  EXPECT_EQ(s.irq, 7);
  EXPECT_EQ(s.mouseOn, 0);
  EXPECT_EQ(s.carrierDetect, 0);
  EXPECT_EQ(s.initString, "ATZ");
  EXPECT_EQ(s.dialPrefix, "ATDP");
  EXPECT_EQ(s.downloadPath, "down/");
}

TEST_F(SetupTest, UnusualFilesGiveSensibleValues) {
  struct Case {
    const char* name;
    std::string file;
    uint16_t comPort;
    int32_t baud;
    uint8_t irq, mouse, carrier;
    std::string init;
  };
  const std::string def = "AT E1 &C1 &D2 X4 S11=55";
  // Numbers may have leading blanks, but "19200 " with a trailing one gives 0, as does a speed too
  // big for 32 bits. The byte fields keep the low 8 bits: 260 - 256 = 4, 257 gives 1 and -1 gives
  // 255. An absent speed line leaves 2400 while an empty one gives 0. The init string is cut at
  // 255 characters. The binary case passes its length, 12, because the zero byte would otherwise
  // end the string.
  const Case cases[] = {
      {"short, LF only", "2\n9600\n", 2, 9600, 0, 1, 1, def},
      {"empty number lines", "1\r\n\r\n\r\n\r\n\r\n", 1, 0, 0, 1, 1, def},
      {"text numbers", "4\r\nfast\r\nx\r\n  0 junk\r\n7\r\n", 4, 0, 0, 0, 7, def},
      {"leading blanks", "1\r\n  19200\r\n\t5\r\n", 1, 19200, 5, 1, 1, def},
      {"trailing blank, negative", "1\r\n19200 \r\n-1\r\n", 1, 0, 255, 1, 1, def},
      {"low 8 bits", "1\r\n2400\r\n260\r\n257\r\n", 1, 2400, 4, 1, 1, def},
      {"overflowing speed", "1\r\n99999999999\r\n", 1, 0, 0, 1, 1, def},
      {"overlong init", "3\r\n2400\r\n0\r\n1\r\n1\r\n" + std::string(300, 'A') + "\r\nX\r\n", 3,
       2400, 0, 1, 1, std::string(255, 'A')},
      {"binary junk", std::string("1\n\0\xFF\x01\n\xFE\xFE\n\r\r\n", 12), 1, 0, 0, 1, 1, def},
      {"empty file", "", 1, 2400, 0, 1, 1, def},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("TAVOTERM.DEF", c.file);
    // Starts each case from the defaults, so that a value left by the case before cannot pass for
    // a result.
    comms::Setup() = comms::SetupRecord{};
    EXPECT_TRUE(comms::ReadConfiguration());
    const comms::SetupRecord& s = comms::Setup();
    EXPECT_EQ(s.comPort, c.comPort);
    EXPECT_EQ(s.baudRate, c.baud);
    EXPECT_EQ(s.irq, c.irq);
    EXPECT_EQ(s.mouseOn, c.mouse);
    EXPECT_EQ(s.carrierDetect, c.carrier);
    EXPECT_EQ(s.initString, c.init);
    // The pure reading agrees with the file reading.
    const comms::ParsedConfiguration p = comms::ParseConfiguration(c.file);
    EXPECT_TRUE(p.comPortValid);
    EXPECT_EQ(p.record.baudRate, c.baud);
    EXPECT_EQ(p.record.initString, c.init);
  }
}

TEST_F(SetupTest, ComPortLineMustBeOneToFour) {
  // The first line must be exactly one digit from 1 to 4: a blank on either side or a leading zero
  // is enough to refuse it.
  for (const char* line : {"1 ", " 1", "0", "5", "01", "", "COM1", "\xFF"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(comms::ParseConfiguration(std::string(line) + "\r\n2400\r\n").comPortValid);
  }
  for (const char* line : {"1", "2", "3", "4"}) {
    EXPECT_TRUE(comms::ParseConfiguration(std::string(line) + "\r\n").comPortValid);
  }
}

TEST_F(SetupTest, InvalidComPortEndsTheProgramWithCodeZero) {
  tavotest::TestClock clock;  // the message's pause costs no time
  // The explicit length of 4 keeps the zero byte and the x after it in the second file.
  for (const std::string& file : {std::string("1 \r\n2400\r\n"), std::string("\x01\xFF\x00x", 4)}) {
    WriteFile("TAVOTERM.DEF", file);
    // Clears the screen for each file, so the message is expected on row 1 both times.
    text::SetTextMode();
    // Starts at a value other than 0, so that a reading which does not end the program fails the
    // check below.
    int code = -1;
    try {
      comms::ReadConfiguration();
    } catch (const platform::ProgramEnded& e) {
      code = e.exitCode;
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(RowText(1), "INVALID COM PORT, VALID COM PORTS ARE 1,2,3 & 4.");
  }
}

TEST_F(SetupTest, StatusLine) {
  comms::Setup().baudRate = 19200;
  comms::Setup().comPortText = "2";
  text::Window(1, 1, 80, 25);
  // An attribute the status line does not use itself, to show further down that the caller's
  // colour is restored.
  text::SetAttr(0x4E);
  comms::DrawStatusLine();
  // Column numbers below follow from this text: the bar is column 1, " SPEED [" fills 2 to 9, the
  // speed 10 to 14, "]  COM [" 15 to 22, and the port is column 23. A speed of another length
  // shifts all that follows it.
  EXPECT_EQ(RowText(1, 1, 79),
            "\xB3 SPEED [19200]  COM [2] \xB3 Press F1 for HELP \xB3 TAVO-TERM 2.70");
  EXPECT_EQ(text::GetCell(1, 80).ch, 0xB3);
  EXPECT_EQ(text::GetCell(1, 80).attr, 0x1E);
  EXPECT_EQ(text::GetCell(1, 1).attr, 0x1E);
  EXPECT_EQ(text::GetCell(1, 2).attr, 0x1A);   // " SPEED ["
  EXPECT_EQ(text::GetCell(1, 10).attr, 0x1E);  // the speed
  EXPECT_EQ(text::GetCell(1, 23).attr, 0x1E);  // the port
  EXPECT_EQ(text::GetCell(1, 24).attr, 0x1A);
  EXPECT_EQ(text::GetCell(1, 26).attr, 0x1E);  // the bar
  EXPECT_EQ(text::GetCell(1, 28).attr, 0x1B);  // " Press F1 for HELP "
  EXPECT_EQ(text::GetCell(1, 70).attr, 0x10);  // cleared to blue
  EXPECT_EQ(text::Attr(), 0x4E);
  EXPECT_EQ(text::WhereY(), 2);  // ends with a line feed

  comms::Session().fifoMode = true;
  comms::DrawStatusLine();
  EXPECT_EQ(RowText(1, 1, 31), "\xB3 SPEED [19200]  COM [2] FIFO \xB3");
  // Column 26 held the bar before; now it is the F of FIFO, and the bar has moved to column 31.
  EXPECT_EQ(text::GetCell(1, 26).attr, 0x1E);
}

TEST_F(SetupTest, EscOnComPortSavesTheSettingsUnchanged) {
  const std::string file = "2\r\n9600\r\n5\r\n0\r\n1\r\nATZ\r\nATDT\r\n\r\n\r\n";
  WriteFile("TAVOTERM.DEF", file);
  comms::Setup().baudRate = 1200;  // a speed set by the dialer gives way to the file's
  ProgramRun run(comms::RunSetupScreen);
  // The cells are checked while the screen waits for a key; none is queued until the checks are
  // done.
  ASSERT_TRUE(run.WaitFor("GENERAL SETUP"));
  EXPECT_EQ(RowText(6, 8, 30), " COM PORT        2");
  EXPECT_EQ(RowText(7, 8, 30), " BAUD RATE       9600");
  EXPECT_EQ(RowText(8, 8, 31), " IRQ NUMBER      5");
  EXPECT_EQ(RowText(9, 25, 27), "OFF");
  EXPECT_EQ(RowText(10, 25, 27), "ON");
  // The edit field is 31 columns wide, 25 to 55: three characters of text and 28 of the filler
  // 0xB0. Column 56 is blank and gets trimmed.
  EXPECT_EQ(RowText(11, 25, 56), "ATZ" + std::string(28, '\xB0'));
  EXPECT_EQ(RowText(14, 8, 20), " EXIT");
  EXPECT_EQ(text::GetCell(6, 25).attr, 0x1E);
  EXPECT_EQ(text::GetCell(11, 25).attr, 0x78);
  EXPECT_EQ(text::GetCell(6, 9).attr, terminal::kAttrHighlight);  // item 1 highlighted
  EXPECT_EQ(text::GetCell(7, 9).attr, 0x1B);
  EXPECT_EQ(RowText(1, 1, 14), "\xB3 SPEED [9600]");
  platform::PushKey(kEsc);
  run.Finish();
  EXPECT_EQ(ReadFile("TAVOTERM.DEF"), file);
  EXPECT_EQ(comms::Setup().baudRate, 9600);
  EXPECT_EQ(text::WhereY(), 1);  // the terminal window, cleared
  // The terminal window starts at row 2, which leaves row 1 to the status line.
  EXPECT_EQ(text::GetWindow().top, 2);
}

TEST_F(SetupTest, ComPortCyclesAndIrqCycles) {
  struct Case {
    std::initializer_list<uint16_t> keys;
    int line;
    const char* want;
  };
  const Case cases[] = {
      {{kEnter, kEsc}, 1, "2"},
      {{kEnter, kEnter, kEnter, kEnter, kEsc}, 1, "1"},
      {{kDown, kDown, kEnter, kEsc}, 3, "3"},
      {{kDown, kDown, kEnter, kEnter, kEsc}, 3, "4"},
      {{kDown, kDown, kEnter, kEnter, kEnter, kEsc}, 3, "5"},
      {{kDown, kDown, kEnter, kEnter, kEnter, kEnter, kEsc}, 3, "7"},
      {{kDown, kDown, kEnter, kEnter, kEnter, kEnter, kEnter, kEsc}, 3, "0"},
      {{kDown, kDown, kDown, kEnter, kEsc}, 4, "0"},
      {{kDown, kDown, kDown, kDown, kEnter, kEnter, kEsc}, 5, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << " want " << c.want);
    // The screen saves on leaving, so without a fresh file each case would go on from the result
    // of the one before.
    WriteFile("TAVOTERM.DEF", kDefaultFile);
    RunSetup(c.keys);
    EXPECT_EQ(FileLine(c.line), c.want);
  }
}

TEST_F(SetupTest, ExitItemAndSpeedList) {
  WriteFile("TAVOTERM.DEF", kDefaultFile);
  // EXIT is the last item: Up wraps to it.
  RunSetup({kEnter, Ext(platform::key::Up), kEnter});
  EXPECT_EQ(FileLine(1), "2");

  // Down in the speed list and Enter picks 4800; Esc in the list takes the
  // highlighted speed and closes the screen.
  RunSetup({kDown, kEnter, kDown, kEnter, kEnter, kDown, kEsc});
  // From 2400, Down and Enter pick 4800; the second Enter opens the list again on 4800, Down moves
  // to 9600, and Esc takes it.
  EXPECT_EQ(FileLine(2), "9600");

  // A speed that is not in the list shows nothing and the list starts on 1200.
  WriteFile("TAVOTERM.DEF", "1\r\n14400\r\n");
  ProgramRun run(comms::RunSetupScreen);
  ASSERT_TRUE(run.WaitFor("GENERAL SETUP"));
  EXPECT_EQ(RowText(7, 25, 40), "");
  platform::PushKey(kDown);
  platform::PushKey(kEnter);
  platform::PushKey(kEsc);
  run.Finish();
  // A single Esc ends both list and screen, and the 1200 it started on replaces 14400 although no
  // speed was chosen.
  EXPECT_EQ(FileLine(2), "1200");
}

TEST_F(SetupTest, EditedStrings) {
  WriteFile("TAVOTERM.DEF", kDefaultFile);
  // Five Downs reach the init string. Editing starts at the end of the old text, so '!' is
  // appended; in the dial prefix, backspace (8) removes the last T of ATDT and P makes it ATDP.
  RunSetup({kDown, kDown, kDown, kDown, kDown, kEnter, '!', kEnter, kDown, kEnter, 8, 'P', kEnter,
            kEsc});
  EXPECT_EQ(FileLine(6), "AT E1 &C1 &D2 X4 S11=55!");
  EXPECT_EQ(FileLine(7), "ATDP");
}

TEST_F(SetupTest, DownloadPathGetsItsSlashOrIsEmptiedWhenMissing) {
  fs::create_directory("dl");
  struct Case {
    std::string typed;
    std::string want;
  };
  const Case cases[] = {{"dl", "dl/"}, {"dl/", "dl/"}, {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    WriteFile("TAVOTERM.DEF", kDefaultFile);
    // Seven Downs reach the download path, which is empty in the default file, so the typed
    // characters make up the whole setting.
    for (int i = 0; i < 7; ++i) platform::PushKey(kDown);
    platform::PushKey(kEnter);
    // The cast keeps a character above 127 from being sign-extended into a different key code.
    for (char ch : c.typed) platform::PushKey(static_cast<uint8_t>(ch));
    RunSetup({kEnter, kEsc});
    EXPECT_EQ(FileLine(8), c.want);
    // The check tries the directory out with a file of this name, which must be gone again
    // afterwards.
    EXPECT_FALSE(fs::exists("dl/TEST.TST"));
  }

  // A directory that does not exist: the error box, then an empty setting.
  WriteFile("TAVOTERM.DEF", kDefaultFile);
  for (int i = 0; i < 7; ++i) platform::PushKey(kDown);
  for (uint16_t k : {kEnter, uint16_t{'n'}, uint16_t{'o'}, kEnter}) platform::PushKey(k);
  ProgramRun run(comms::RunSetupScreen);
  ASSERT_TRUE(run.WaitFor(" The Download path you have specified does not exist."));
  EXPECT_EQ(RowText(9, 4, 56), " The Download path you have specified does not exist.");
  // Masks off the background, so only the yellow foreground is compared.
  EXPECT_EQ(text::GetCell(9, 5).attr & 0x0F, 14);
  EXPECT_EQ(RowText(10, 5, 16), "\xDD \x11\xC4\xD9=EXIT \xDE");
  EXPECT_EQ(text::GetCell(10, 5).attr, 0x4F);
  EXPECT_EQ(text::GetCell(10, 7).attr, 0x4E);
  EXPECT_EQ(text::GetCell(10, 16).attr, 0x4F);
  EXPECT_TRUE(ScreenShows("ERROR"));
  platform::PushKey(kEnter);
  ASSERT_TRUE(run.WaitFor("GENERAL SETUP"));
  platform::PushKey(kEsc);
  run.Finish();
  EXPECT_EQ(FileLine(8), "");
}

TEST_F(SetupTest, ProbeLeavesAnExistingTestFileAlone) {
  fs::create_directory("dl");
  // Content that would be lost if the probe overwrote the file or deleted it after use.
  WriteFile("dl/TEST.TST", "mine");
  comms::Setup().downloadPath = "dl/";
  terminal::MenuKey() = 0;
  comms::TestDownloadPath();
  EXPECT_EQ(terminal::MenuKey(), 0);
  EXPECT_EQ(comms::Setup().downloadPath, "dl/");
  EXPECT_EQ(ReadFile("dl/TEST.TST"), "mine");
}

TEST_F(SetupTest, UnknownPortAsksContinueOrSetup) {
  // COM3 has no fake line in this fixture, which is what makes the port unknown.
  WriteFile("TAVOTERM.DEF", "3\r\n2400\r\n0\r\n1\r\n1\r\nATZ\r\nATDT\r\n\r\n\r\n");
  // Queued in advance, so the setup screen closes at once and the question about the port comes
  // up.
  platform::PushKey(kEsc);
  ProgramRun run(comms::RunSetupScreen);
  ASSERT_TRUE(run.WaitFor("WARNING: COM3"));
  // Window column 2, row 10 of rows 2..25: screen row 11.
  EXPECT_EQ(RowText(11, 2, 80),
            "   WARNING: COM3 is not known by your Bios. This may cause problems!");
  EXPECT_EQ(text::GetCell(11, 5).attr, 0x0E);
  // 21 blanks put the C of Continue in column 22; counting on, Setup starts in 37, (C/S) in 43 and
  // the answer between the brackets is column 52.
  EXPECT_EQ(RowText(13), "                     Continue or do Setup (C/S) : [S]");
  EXPECT_EQ(text::GetCell(13, 22).attr, 0x0B);  // C
  EXPECT_EQ(text::GetCell(13, 23).attr, 0x0E);
  EXPECT_EQ(text::GetCell(13, 37).attr, 0x0B);  // S
  EXPECT_EQ(text::GetCell(13, 44).attr, 0x0C);  // C of (C/S)
  EXPECT_EQ(text::GetCell(13, 45).attr, 0x0E);
  EXPECT_EQ(text::GetCell(13, 46).attr, 0x0C);  // S of (C/S)
  EXPECT_EQ(text::GetCell(13, 52).attr, 0x0F);  // the answer
  EXPECT_EQ(text::WhereX(), 52);                // the cursor on it

  // Other keys, extended ones included, are ignored; Enter means Setup.
  platform::PushKey('x');
  platform::PushKey(Ext(platform::key::F9));
  // Takes the S offered in the brackets. The port is still 3 when setup is left again, so the same
  // question returns, and this time a lower-case c accepts it.
  platform::PushKey(kEnter);
  ASSERT_TRUE(run.WaitFor("GENERAL SETUP"));
  platform::PushKey(kEsc);
  ASSERT_TRUE(run.WaitFor("WARNING: COM3"));
  platform::PushKey('c');
  run.Finish();
  EXPECT_EQ(RowText(13), "");  // the window was cleared
  EXPECT_EQ(comms::Setup().comPort, 3);
}

TEST_F(SetupTest, UnwritableFileKeepsTheSettingsInMemory) {
  WriteFile("TAVOTERM.DEF", kDefaultFile);
  // Saving goes through this temporary name, and a directory in its place makes the creation fail
  // even for root, whom file permissions would not stop.
  fs::create_directory("TAVOTERM.TMP");  // the save cannot create its file
  platform::PushKey(kEnter);
  platform::PushKey(kEsc);
  ProgramRun run(comms::RunSetupScreen);
  ASSERT_TRUE(run.WaitFor("Cannot write TAVOTERM.DEF: "));
  // No key is queued for the message, so it has to go away by itself within the time Finish
  // allows.
  run.Finish();
  EXPECT_EQ(ReadFile("TAVOTERM.DEF"), kDefaultFile);
  // The choice made with Enter, COM2, stays in use although the file still says 1.
  EXPECT_EQ(comms::Setup().comPort, 2);
  EXPECT_EQ(comms::Setup().comPortText, "2");
  EXPECT_FALSE(ScreenShows("Cannot write"));  // the message row was put back
}

TEST_F(SetupTest, ReconfigurePortMovesTheSessionToTheChosenPort) {
  WriteFile("TAVOTERM.DEF", kDefaultFile);
  // Replaces the fixture's lines so that the test holds the objects and can read their counters
  // and output.
  auto com1 = tavotest::InstallFakeLine(1);
  auto com2 = tavotest::InstallFakeLine(2);
  com2->dcd = false;  // no call on the new port: its modem is initialised
  comms::ReadConfiguration();
  comms::OpenSession();
  // The session counts ports from 0, unlike the settings and the fake lines: COM1 is 0 here and
  // COM2 is 1 below.
  ASSERT_EQ(comms::Session().port, 0);
  text::Window(1, 2, 80, 25);

  platform::PushKey(kEnter);  // COM PORT 1 -> 2
  platform::PushKey(kEsc);
  ProgramRun run(comms::ReconfigurePort);
  run.Finish();
  EXPECT_EQ(com1->closes, 1);
  EXPECT_TRUE(com1->dtr);  // the call on the old port is not dropped
  EXPECT_EQ(comms::Session().port, 1);
  EXPECT_EQ(com2->opens, 1);
  EXPECT_EQ(RowText(1, 1, 24), "\xB3 SPEED [2400]  COM [2]");
  EXPECT_EQ(RowText(2), " TAVO-TERM 2.70 - COM2: scripted test line");
  // Sent bytes have to be through before the output is compared, or the string could still be
  // incomplete.
  comms::WaitSendDone();
  EXPECT_EQ(com2->output, "AT E1 &C1 &D2 X4 S11=55\r");
  comms::CloseSession();
}

TEST_F(SetupTest, ReconfigurePortLeavesACallInProgressAsItWas) {
  WriteFile("TAVOTERM.DEF", kDefaultFile);
  auto com1 = tavotest::InstallFakeLine(1);
  comms::ReadConfiguration();
  comms::OpenSession();
  text::Window(1, 2, 80, 25);
  for (bool carrier : {true, false}) {
    SCOPED_TRACE(carrier ? "carrier up" : "carrier down");
    com1->dcd = carrier;
    // Drops what opening the session or the pass before has sent, so the check sees this pass
    // alone.
    com1->output.clear();
    platform::PushKey(kEsc);
    ProgramRun run(comms::ReconfigurePort);
    run.Finish();
    comms::WaitSendDone();
    // With a carrier up, a modem passes text on to the other side as data, so the init string may
    // go out only when there is no call.
    EXPECT_EQ(com1->output, carrier ? "" : "AT E1 &C1 &D2 X4 S11=55\r");
    EXPECT_EQ(ScreenShows("[INITIALIZING MODEM]"), !carrier);
    EXPECT_TRUE(com1->dtr);
  }
  comms::CloseSession();
}

}  // namespace

// The bundled demonstration board, called by the real terminal (headless,
// through its control socket and the built-in modem), screen by screen; and
// the board on its own against callers that misbehave.
//
// With TAVO_DEMO_SNAPS=FOLDER the tour also leaves a picture of each screen
// there (tools/demo-snaps.sh uses this for the README).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "demohost/scenes.h"
#include "platform/video.h"
#include "support/loopback.h"
#include "support/program_runner.h"
#include "terminal/dial_list.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavotest::IndexedPng;
using tavotest::ProgramRunner;
namespace fs = std::filesystem;

// tavo-demohost as a child process, its console read as it goes.
class Board {
 public:
  explicit Board(std::vector<std::string> args) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(out[1], STDERR_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv{const_cast<char*>(TAVO_DEMOHOST_BINARY)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(TAVO_DEMOHOST_BINARY, argv.data());
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
    fcntl(fd_, F_SETFL, O_NONBLOCK);
    // The first line names the port.
    if (WaitForLog("listening on", 1, 10s)) {
      const size_t colon = log_.find(':', log_.find("listening on"));
      port_ = std::atoi(log_.c_str() + colon + 1);
    }
  }
  ~Board() {
    if (pid_ > 0 && !exited_) {
      // SIGTERM lets the board remove its folder of files.
      Stop();
      if (!WaitForExit(std::chrono::seconds(5))) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (fd_ >= 0) close(fd_);
  }
  int Port() const { return port_; }
  const std::string& Log() {
    Read(0);
    return log_;
  }
  // Waits until text has appeared `count` times in the board's console.
  bool WaitForLog(const std::string& text, int count, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (Count(text) >= count) return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      Read(static_cast<int>(std::min<int64_t>(left.count(), 200)));
    }
  }
  int Count(const std::string& text) const {
    int n = 0;
    for (size_t at = log_.find(text); at != std::string::npos; at = log_.find(text, at + 1)) ++n;
    return n;
  }
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      Read(50);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        Read(0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    return std::nullopt;
  }
  void Stop() {
    if (pid_ > 0 && !exited_) kill(pid_, SIGTERM);
  }

 private:
  void Read(int waitMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0) log_.append(buf, static_cast<size_t>(n));
  }
  pid_t pid_ = -1;
  int fd_ = -1;
  int port_ = 0;
  bool exited_ = false;
  std::string log_;
};

// A raw TCP caller, to play a caller who misbehaves.
class RawCaller {
 public:
  explicit RawCaller(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawCaller() { Hangup(); }
  bool Connected() const { return connected_; }
  void Send(const std::string& bytes) { (void)!write(fd_, bytes.data(), bytes.size()); }
  // Everything received until text shows up, the line closes or time runs out.
  std::string ReadUntil(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (received_.find(text) == std::string::npos && Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      received_.append(buf, static_cast<size_t>(n));
    }
    return received_;
  }
  void Hangup() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Runs PROGRAM with the call as its standard input and output, as a
  // caller's transfer program would: telnet commands from the board are
  // dropped, 0xFF doubled on the way out and undoubled on the way in. True
  // when the program ends with status 0.
  bool RunOnLine(const char* program, const fs::path& folder, std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

bool RawCaller::RunOnLine(const char* program, const fs::path& folder,
                          std::chrono::milliseconds timeout) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    if (chdir(folder.c_str()) != 0) _exit(126);
    execlp(program, program, "-b", "-q", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  int iacState = 0;  // 0 data, 1 after IAC, 2 option byte to skip
  const auto deadline = Clock::now() + timeout;
  bool open = true;
  while (open && Clock::now() < deadline) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {out[0], POLLIN, 0}};
    if (poll(p, 2, 100) <= 0) continue;
    char buf[4096];
    if (p[0].revents) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      std::string data;
      for (ssize_t i = 0; i < n; ++i) {
        const uint8_t b = static_cast<uint8_t>(buf[i]);
        if (iacState == 2) {
          iacState = 0;
        } else if (iacState == 1) {
          iacState = b == 255 ? (data.push_back('\xff'), 0) : (b >= 251 ? 2 : 0);
        } else if (b == 255) {
          iacState = 1;
        } else {
          data.push_back(static_cast<char>(b));
        }
      }
      (void)!write(in[1], data.data(), data.size());
    }
    if (p[1].revents) {
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) {
        open = false;
        continue;
      }
      std::string data;
      for (ssize_t i = 0; i < n; ++i) {
        data.push_back(buf[i]);
        if (static_cast<uint8_t>(buf[i]) == 255) data.push_back('\xff');
      }
      Send(data);
    }
  }
  close(in[1]);
  close(out[0]);
  if (open) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class DemoTour : public ::testing::Test {
 protected:
  // The line's speed; with pacing the built-in modem carries bytes at it.
  virtual int Baud() const { return 2400; }
  virtual bool Paced() const { return false; }

  void SetUp() override {
    std::ofstream(program.Home() / "TAVOTERM.DEF", std::ios::binary)
        << "1\r\n"
        << Baud() << "\r\n0\r\n1\r\n1\r\nAT E1 &C1 &D2 X4 S11=55\r\nATDT\r\n\r\n\r\n";
    if (Paced()) program.SetEnv("TAVOTERM_PACE", "1");
    ASSERT_GT(board.Port(), 0) << board.Log();
    // Entry 1 of the dialing directory is the board, with a login to send.
    terminal::DialList list;
    list.fill(terminal::EmptyDialEntry(Baud()));
    list[0] = {std::string(demohost::kBoardName), "127.0.0.1:" + std::to_string(board.Port()),
               Baud(), "Ann Smith", "secret"};
    const std::vector<uint8_t> file = terminal::SavedDialingListFile(list, Baud());
    std::ofstream(program.Home() / "TAVOTERM.LST", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    program.SetEnv("COMSPEC", "/bin/sh");
    program.SetEnv("PS1", "shell> ");
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForScreenText("OK", 10s)) << program.Screen();
  }

  void DialByHand() {
    program.Command("type ATDT 127.0.0.1:" + std::to_string(board.Port()));
    program.Command("key Enter");
  }
  void DialFromDirectory() {
    program.Command("key Alt-D");
    ASSERT_TRUE(program.WaitForScreenText(std::string(demohost::kBoardName), 5s))
        << program.Screen();
    program.Command("key Enter");
  }
  bool WaitForMode(const std::string& mode) {
    for (int i = 0; i < 250; ++i) {
      if (program.Command("mode") == mode) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The displayed page once the terminal has drawn everything it was sent.
  IndexedPng Snap(const std::string& name) {
    EXPECT_EQ(program.Command("idle 300"), "ok");
    const fs::path file = program.Home() / (name + ".png");
    EXPECT_EQ(program.Command("snap " + file.string()), "ok");
    if (const char* keep = std::getenv("TAVO_DEMO_SNAPS"))
      fs::copy_file(file, fs::path(keep) / file.filename(), fs::copy_options::overwrite_existing);
    auto png = tavotest::ReadIndexedPng(file.string());
    return png ? *png : IndexedPng{};
  }
  static int Pixel(const IndexedPng& png, int x, int y) {
    if (png.pixels.empty()) return -1;
    return png.pixels[static_cast<size_t>(y) * png.width + x];
  }
  // Until the mouse service latches presses, a press and release that fall
  // between two looks of the terminal's loop go unseen: hold the button for a
  // moment, and press again if the board heard nothing.
  bool Click(int x, int y, const std::string& expect) {
    const std::string at = std::to_string(x) + " " + std::to_string(y);
    const int before = board.Count(expect);
    for (int attempt = 0; attempt < 3; ++attempt) {
      program.Command("mouse " + at + " 1");
      std::this_thread::sleep_for(50ms);
      program.Command("idle 100");
      program.Command("mouse " + at + " 0");
      if (board.WaitForLog(expect, before + 1, 3s)) return true;
    }
    return false;
  }
  // The first call logs in by itself (the dialing directory's auto-login);
  // the second was dialled by hand and types its name and password.
  void LogIn(int call) {
    ASSERT_TRUE(board.WaitForLog("screen: login name", call, 15s)) << board.Log();
    ASSERT_TRUE(WaitForMode("graphics"));
    if (call == 2) {
      program.Command("type Ann Smith");
      program.Command("key Enter");
    }
    ASSERT_TRUE(board.WaitForLog("screen: login password", call, 10s)) << board.Log();
    if (call == 2) {
      const IndexedPng login = Snap("02-login");
      EXPECT_EQ(Pixel(login, 450, 195), demohost::kFieldFace) << "the name field";
      EXPECT_EQ(Pixel(login, 450, 241), demohost::kFieldFace) << "the password field";
      EXPECT_EQ(Pixel(login, 4, 60), 3) << "the desktop";
      ASSERT_GE(login.palette.size(), 48u);
      for (int reg = 0; reg < 16; ++reg) {
        const platform::Rgb rgb = platform::EgaToRgb(demohost::BoardPalette()[reg]);
        EXPECT_EQ(login.palette[reg * 3 + 0], rgb.r) << "register " << reg;
        EXPECT_EQ(login.palette[reg * 3 + 1], rgb.g) << "register " << reg;
        EXPECT_EQ(login.palette[reg * 3 + 2], rgb.b) << "register " << reg;
      }
      program.Command("type secret");
      program.Command("key Enter");
    }
    ASSERT_TRUE(board.WaitForLog("caller: Ann Smith", call, 10s)) << board.Log();
    ASSERT_TRUE(board.WaitForLog("table checksum matches", 2 * call - 1, 10s)) << board.Log();
    // The icons go across on the first call and stay in the terminal's icon file.
    const std::string icons = call == 1 ? "icons: 8 of 8 sent" : "icons: 0 of 8 sent";
    EXPECT_EQ(board.Count("call " + std::to_string(call) + ": " + icons), 1) << board.Log();
  }

  // The keys the board received in call n, in order.
  std::vector<int> KeysOfCall(int n) {
    std::vector<int> keys;
    const std::string prefix = "call " + std::to_string(n) + ": key ";
    const std::string& log = board.Log();
    for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1))
      keys.push_back(std::atoi(log.c_str() + at + prefix.size()));
    return keys;
  }
  static std::vector<int> KeysOf(const std::string& typed) {
    return std::vector<int>(typed.begin(), typed.end());
  }

  // The board's wait for the graphics answer starts when it writes the
  // request, not when the request reaches the caller: on a paced line, and
  // under the sanitizers, the welcome page ahead of it can take longer than
  // the board's usual 5 s.
  Board board{{"--port", "0", "--calls", "2", "--welcome-ms", "600", "--answer-ms", "3000",
               "--graphics-answer-ms", "30000", "--goodbye-ms", "1500", "--log-keys"}};
  ProgramRunner program;
};

TEST_F(DemoTour, EveryScreenOfTwoCallsWithCleanRepliesAndABusyLine) {
  DialFromDirectory();
  ASSERT_TRUE(program.WaitForScreenText("Welcome to The TAVO-BOARD N1", 15s))
      << program.Screen() << board.Log();
  Snap("01-welcome");
  LogIn(1);

  const IndexedPng main = Snap("03-main");
  EXPECT_EQ(Pixel(main, 4, 60), 3) << "the desktop";
  const demohost::Button& about = demohost::MainButtons()[0];
  EXPECT_EQ(Pixel(main, about.area.x2 - 6, about.area.y2 - 6), 14) << "a button's face";

  // A second caller meanwhile hears that the line is busy.
  {
    RawCaller second(board.Port());
    ASSERT_TRUE(second.Connected());
    EXPECT_NE(second.ReadUntil("busy", 5s).find("The line is busy"), std::string::npos);
  }

  // The pop-up opens over the main screen and puts back what it covered.
  ASSERT_TRUE(Click(about.area.x1 + 20, about.area.y1 + 10, "screen: pop-up")) << board.Log();
  const IndexedPng popup = Snap("04-popup");
  EXPECT_EQ(Pixel(popup, 350, 241), 14) << "the pop-up's OK button";
  EXPECT_EQ(Pixel(popup, 190, 246), 15) << "the pop-up window's body";
  program.Command("key x");
  ASSERT_TRUE(board.WaitForLog("screen: main screen", 2, 10s)) << board.Log();
  const IndexedPng back = Snap("main-after-popup");
  int differing = 0;
  for (int y = 90; y <= 262; ++y)
    for (int x = 150; x <= 490; ++x) differing += Pixel(back, x, y) != Pixel(main, x, y);
  EXPECT_EQ(differing, 0) << "the region under the pop-up is restored";

  // The bird flies over the landscape, every move putting back what it
  // covered, and settles on the hill.
  program.Command("key n");
  ASSERT_TRUE(board.WaitForLog("animation", 1, 10s)) << board.Log();
  const IndexedPng flown = Snap("07-animation");
  int changed = 0, nearPerch = 0;
  for (int y = 168; y <= 290; ++y)
    for (int x = 272; x <= 619; ++x) {
      if (Pixel(flown, x, y) == Pixel(main, x, y)) continue;
      const bool perch = x >= demohost::kPerchX && x < demohost::kPerchX + 32 &&
                         y >= demohost::kPerchY && y < demohost::kPerchY + 32;
      (perch ? nearPerch : changed)++;
    }
  EXPECT_EQ(changed, 0) << "nothing of the flight is left on the sky";
  EXPECT_GT(nearPerch, 50) << "the bird sits on the hill";

  // T-MODEM: the board's file comes down whole, then goes back up and the
  // board finds it unchanged.
  program.Command("key d");
  ASSERT_TRUE(board.WaitForLog("t-modem download done", 1, 20s)) << board.Log();
  std::ifstream got(program.Home() / std::string(demohost::kTmodemFileName), std::ios::binary);
  const std::string downloaded((std::istreambuf_iterator<char>(got)),
                               std::istreambuf_iterator<char>());
  EXPECT_EQ(downloaded, demohost::DemoFileContents());
  program.Command("key u");
  ASSERT_TRUE(board.WaitForLog("t-modem upload done: the file came back unchanged", 1, 20s))
      << board.Log();
  Snap("08-after-transfers");

  // Text mode and back.
  program.Command("key t");
  ASSERT_TRUE(WaitForMode("text"));
  ASSERT_TRUE(program.WaitForScreenText("TEXT MODE", 10s)) << program.Screen();
  Snap("05-text-menu");
  // Z: the board starts its ZMODEM sender, the terminal sees "rz" and receives.
  program.Command("key z");
  ASSERT_TRUE(board.WaitForLog("zmodem download done", 1, 30s)) << board.Log() << program.Screen();
  ASSERT_TRUE(program.WaitForScreenText("Your choice", 10s)) << program.Screen();
  std::ifstream zgot(program.Home() / std::string(demohost::kZmodemFileName), std::ios::binary);
  const std::string zmodem((std::istreambuf_iterator<char>(zgot)),
                           std::istreambuf_iterator<char>());
  EXPECT_EQ(zmodem, demohost::DemoFileContents());
  program.Command("key g");
  ASSERT_TRUE(board.WaitForLog("table checksum matches", 2, 15s)) << board.Log();
  ASSERT_TRUE(WaitForMode("graphics"));

  // The goodbye is drawn in graphics and stays until the board hangs up;
  // only then does the terminal go back to text, where NO CARRIER follows.
  program.Command("key G");
  ASSERT_TRUE(board.WaitForLog("screen: goodbye", 1, 15s)) << board.Log();
  EXPECT_EQ(program.Command("mode"), "graphics");
  const IndexedPng goodbye = Snap("06-goodbye");
  EXPECT_EQ(Pixel(goodbye, 20, 20), 0) << "the goodbye screen's black";
  EXPECT_EQ(Pixel(goodbye, 4, 60), 0) << "no desktop left";
  ASSERT_TRUE(board.WaitForLog("call 1: ended", 1, 15s)) << board.Log();
  ASSERT_TRUE(WaitForMode("text"));
  ASSERT_TRUE(program.WaitForScreenText("NO CARRIER", 10s)) << program.Screen();
  EXPECT_EQ(program.Screen().find("Goodbye"), std::string::npos)
      << "no graphics command is shown as text" << program.Screen();

  // The second call: the board is ready again. Enter tells it the caller is
  // there, rather than waiting out the answer time.
  DialByHand();
  ASSERT_TRUE(program.WaitForScreenText("CONNECT", 10s)) << program.Screen();
  program.Command("key Enter");
  LogIn(2);
  program.Command("key g");
  ASSERT_TRUE(board.WaitForLog("call 2: ended", 1, 15s)) << board.Log();

  // Two calls served, no fault seen on the board's side.
  EXPECT_EQ(board.WaitForExit(10s), std::optional<int>(0)) << board.Log();
  EXPECT_EQ(board.Count("error"), 0) << board.Log();
  EXPECT_EQ(board.Count("ended cleanly"), 2) << board.Log();
}

// A whole call as a new user makes it: the menu, F10 to the terminal's text
// screen, T and G at the board, the setup screen and the shell in the middle
// of the call, and the goodbye. The board hears exactly the keys the user
// typed for it (no F10 code, no modem initialisation, nothing twice), its
// screen comes back in its own colours after the shell, and the call ends
// with its goodbye drawn in graphics.
TEST_F(DemoTour, AWholeCallSendsOnlyWhatTheUserTypedAndEndsWithTheGoodbyeDrawn) {
  DialFromDirectory();
  LogIn(1);
  ASSERT_TRUE(board.WaitForLog("screen: main screen", 1, 10s)) << board.Log();

  // F10: the terminal's text screen, the board still at its main screen.
  program.Command("key F10");
  ASSERT_TRUE(WaitForMode("text"));
  program.Command("key t");
  ASSERT_TRUE(board.WaitForLog("screen: text menu", 1, 10s)) << board.Log();
  ASSERT_TRUE(program.WaitForScreenText("Your choice", 10s)) << program.Screen();
  // The setup screen with the call up: the port opens again on the call and
  // no initialisation string goes into it.
  program.Command("key Alt-S");
  ASSERT_TRUE(program.WaitForScreenText("GENERAL SETUP", 10s)) << program.Screen();
  program.Command("key Esc");
  ASSERT_TRUE(program.WaitForScreenText("UART CHIP", 10s)) << program.Screen();
  EXPECT_EQ(program.Screen().find("INITIALIZING MODEM"), std::string::npos) << program.Screen();
  program.Command("key g");
  ASSERT_TRUE(board.WaitForLog("table checksum matches", 2, 15s)) << board.Log();
  ASSERT_TRUE(WaitForMode("graphics"));

  // In graphics, Alt-S and Esc are keys for the board; Alt-Z runs the shell,
  // and the board redraws its screen in its own palette when told 0x2C.
  program.Command("key Alt-S");
  program.Command("key Esc");
  program.Command("key Alt-Z");
  ASSERT_TRUE(program.WaitForScreenText("shell> ", 10s)) << program.Screen();
  program.Command("type exit");
  program.Command("key Enter");
  ASSERT_TRUE(board.WaitForLog("main screen redrawn after the caller's shell", 1, 15s))
      << board.Log();
  ASSERT_TRUE(WaitForMode("graphics"));
  const IndexedPng back = Snap("after-shell");
  ASSERT_GE(back.palette.size(), 48u);
  for (int reg = 0; reg < 16; ++reg) {
    const platform::Rgb rgb = platform::EgaToRgb(demohost::BoardPalette()[reg]);
    EXPECT_EQ(back.palette[reg * 3 + 0], rgb.r) << "register " << reg;
    EXPECT_EQ(back.palette[reg * 3 + 1], rgb.g) << "register " << reg;
    EXPECT_EQ(back.palette[reg * 3 + 2], rgb.b) << "register " << reg;
  }
  EXPECT_EQ(Pixel(back, 4, 60), 3) << "the desktop";

  program.Command("key G");
  ASSERT_TRUE(board.WaitForLog("screen: goodbye", 1, 15s)) << board.Log();
  EXPECT_EQ(program.Command("mode"), "graphics");
  EXPECT_EQ(Pixel(Snap("goodbye"), 20, 20), 0) << "the goodbye screen";
  ASSERT_TRUE(board.WaitForLog("call 1: ended cleanly", 1, 15s)) << board.Log();
  ASSERT_TRUE(WaitForMode("text"));
  ASSERT_TRUE(program.WaitForScreenText("NO CARRIER", 10s)) << program.Screen();

  std::vector<int> expected = KeysOf("Ann Smith\rsecret\rtg");
  for (int k : {0x1F, 27, 0x2C, int{'G'}}) expected.push_back(k);
  EXPECT_EQ(KeysOfCall(1), expected) << board.Log();
  EXPECT_EQ(board.Count("t-modem"), 0) << board.Log();
}

// A modem line paced at 9600 baud carries the T-MODEM download for longer
// than the board's sender waits for the answer after its last block: the
// file arrives whole, and the board counts the download as finished.
class PacedDemoTour : public DemoTour {
 protected:
  int Baud() const override { return 9600; }
  bool Paced() const override { return true; }
};

// The board's other waits (for the T-MODEM ready byte, for a checksum) count
// from when it writes, as a host's do; a terminal built with AddressSanitizer
// on a 9600-baud paced line is too slow for them. The unpaced tours run there.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVO_TEST_UNDER_ASAN 1
#endif
#endif

TEST_F(PacedDemoTour, ADownloadSlowerThanTheAnswerWaitStillFinishes) {
#ifdef TAVO_TEST_UNDER_ASAN
  GTEST_SKIP() << "too slow for the board's waits under AddressSanitizer";
#endif
  DialFromDirectory();
  LogIn(1);
  // The main screen is still on its way over the slow line: D once it has
  // been drawn, or the board's wait for the ready byte runs out first.
  EXPECT_EQ(program.Command("idle 500"), "ok");
  program.Command("key d");
  ASSERT_TRUE(board.WaitForLog("t-modem download done", 1, 40s)) << board.Log();
  EXPECT_EQ(board.Count("waiting for the caller's end byte"), 1)
      << "the line was slower than the answer wait" << board.Log();
  std::ifstream got(program.Home() / std::string(demohost::kTmodemFileName), std::ios::binary);
  const std::string downloaded((std::istreambuf_iterator<char>(got)),
                               std::istreambuf_iterator<char>());
  EXPECT_EQ(downloaded, demohost::DemoFileContents());
  EXPECT_EQ(board.Count("error"), 0) << board.Log();
}

// A caller without graphics gets the text menu, and Z sends the board's file
// with ZMODEM; lrzsz's rz receives it here as a caller's program would.
TEST(DemoBoard, ZmodemDownloadFromTheTextMenuArrivesWhole) {
  Board board({"--port", "0", "--calls", "1", "--welcome-ms", "0", "--answer-ms", "0",
               "--graphics-answer-ms", "200"});
  ASSERT_GT(board.Port(), 0) << board.Log();
  RawCaller caller(board.Port());
  ASSERT_NE(caller.ReadUntil("Your choice", 5s).find("Your choice"), std::string::npos);
  const fs::path folder = fs::temp_directory_path() / ("tavo-rz-" + std::to_string(getpid()));
  fs::create_directories(folder);
  caller.Send("z");
  EXPECT_TRUE(caller.RunOnLine("rz", folder, 20s));
  std::ifstream got(folder / std::string(demohost::kZmodemFileName), std::ios::binary);
  const std::string received((std::istreambuf_iterator<char>(got)),
                             std::istreambuf_iterator<char>());
  EXPECT_EQ(received, demohost::DemoFileContents());
  fs::remove_all(folder);
  ASSERT_TRUE(board.WaitForLog("zmodem download done", 1, 10s)) << board.Log();
  caller.Send("q");
  EXPECT_NE(caller.ReadUntil("Thank you for calling", 5s).find("Thank you"), std::string::npos);
  caller.Hangup();
  EXPECT_EQ(board.WaitForExit(10s), std::optional<int>(0)) << board.Log();
}

TEST(DemoBoard, CallersWhoDropTheLineOrSendGarbageLeaveItReady) {
  Board board({"--port", "0", "--welcome-ms", "0", "--answer-ms", "0"});
  ASSERT_GT(board.Port(), 0) << board.Log();
  {
    // Gone during the welcome page.
    RawCaller c(board.Port());
    c.ReadUntil("Welcome", 5s);
  }
  ASSERT_TRUE(board.WaitForLog("dropped the line", 1, 5s)) << board.Log();
  {
    // Answers the graphics request, then sends garbage and hangs up mid-login.
    RawCaller c(board.Port());
    c.ReadUntil(std::string(demohost::kGraphicsRequest), 5s);
    std::string junk = "\xff";
    for (int i = 0; i < 2000; ++i) junk.push_back(static_cast<char>((i * 73 + 11) & 0xFF));
    c.Send(junk);
    c.ReadUntil("never", 300ms);
  }
  ASSERT_TRUE(board.WaitForLog("dropped the line", 2, 5s)) << board.Log();
  {
    RawCaller c(board.Port());
    EXPECT_NE(c.ReadUntil("Welcome", 5s).find("Welcome to The TAVO-BOARD N1"), std::string::npos);
  }
  board.Stop();
  EXPECT_TRUE(board.WaitForExit(5s).has_value()) << board.Log();
}

}  // namespace

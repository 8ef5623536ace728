// The machine run headless and driven through its control socket, as the
// end-to-end tests drive the whole program.
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "control_socket.h"
#include "faces/frontend.h"
#include "platform/graph.h"
#include "platform/machine.h"
#include "platform/mouse.h"
#include "platform/system.h"
#include "platform/textscreen.h"
#include "platform/video.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;

// A fresh directory with a short path (socket paths are limited to 107 bytes).
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tavo-fe-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class Client {
 public:
  // Connects, retrying while the machine starts up.
  bool Connect(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    for (int tries = 0; tries < 500; ++tries) {
      fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
      if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
      close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  ~Client() { Close(); }
  int Fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // One line of answer, or "<no answer>" after the time-out.
  std::string ReadLine(int timeoutMs = 12000) {
    for (;;) {
      size_t eol = buffer_.find('\n');
      if (eol != std::string::npos) {
        std::string line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 1);
        return line;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) return "<no answer>";
      char buf[4096];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return "<closed>";
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  std::string Ask(const std::string& command) {
    std::string line = command + "\n";
    if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
      return "<send failed>";
    return ReadLine();
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

struct Png {
  int width = 0, height = 0, colorType = -1;
  std::vector<png_color> palette;
  std::vector<std::vector<uint8_t>> rows;
};

bool ReadPng(const std::string& path, Png& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  out.width = static_cast<int>(png_get_image_width(png, info));
  out.height = static_cast<int>(png_get_image_height(png, info));
  out.colorType = png_get_color_type(png, info);
  png_colorp plte = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &plte, &count)) out.palette.assign(plte, plte + count);
  png_bytepp rows = png_get_rows(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  for (int y = 0; y < out.height; ++y) out.rows.emplace_back(rows[y], rows[y] + rowBytes);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return true;
}

void ResetMachine() {
  ClearKeys();
  machine::ResetExitProceduresForTest();
  machine::ClearQuitRequest();
  {
    auto lock = TheVideo().Lock();
    VideoMemory& m = TheVideo().Mem();
    for (Page& page : m.pages) page.fill(0);
    m.palette = kEgaDefaultPalette;
    m.visiblePage = 0;
  }
  text::SetTextMode();
  mouse::SetPresent(false);
}

// Writes what it reads: characters as themselves, extended keys as <scan>.
void EchoKeysUntil(uint8_t last) {
  for (;;) {
    const uint8_t ch = ReadKey();
    if (ch == last) return;
    if (ch != 0) {
      text::WriteGlyph(ch);
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "<%02x>", ReadKey());
    text::Write(buf);
  }
}

void ShowGraphicsPage() {
  {
    auto lock = TheVideo().Lock();
    VideoMemory& m = TheVideo().Mem();
    m.mode = VideoMode::Graphics;
    m.palette = kEgaDefaultPalette;
    m.palette[5] = 20;
    m.pages[0].fill(0);
    m.pages[1].fill(9);  // not shown
    m.pages[0][50 * kScreenWidth + 100] = 5;
    m.pages[0][349 * kScreenWidth + 639] = 15;
    m.visiblePage = 0;
  }
  TheVideo().MarkDirty();
}

// Runs RunMachine on its own thread; if it does not end in time the program is
// told to quit, so a failing test still ends.
int RunAndWait(std::future<int>& done) {
  if (done.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
    ADD_FAILURE() << "the machine did not end";
    machine::RequestQuit();
  }
  return done.get();
}

TEST(ControlSocket, DrivesAHeadlessMachineEndToEnd) {
  ResetMachine();
  TempDir dir;
  const std::string socketPath = dir / "control";
  setenv("TAVOTERM_VIDEO", "headless", 1);
  setenv("TAVOTERM_CONTROL", socketPath.c_str(), 1);
  bool exitProcRan = false;

  std::future<int> machine = std::async(std::launch::async, [&] {
    return RunMachine([&] {
      AddExitProcedure([&] { exitProcRan = true; });
      text::Write("READY");
      text::PutCell(1, 80, 0x01, 0x1F);
      text::GotoXY(1, 2);
      EchoKeysUntil('.');
      // Count a long run of typed keys: none may be lost.
      int count = 0;
      while (ReadKey() != '.') ++count;
      text::GotoXY(1, 3);
      text::Write(std::to_string(count));
      EchoKeysUntil('.');
      ShowGraphicsPage();
      ReadKey();
      Halt(3);
    });
  });

  Client c;
  ASSERT_TRUE(c.Connect(socketPath));
  EXPECT_EQ(c.Ask("mode"), "text");
  EXPECT_EQ(c.Ask("idle 30"), "ok");
  EXPECT_EQ(c.Ask("cell 1 1"), "52 07");
  EXPECT_EQ(c.Ask("cell 1 80"), "01 1f");
  EXPECT_EQ(c.Ask("cell 26 1"), "error cell outside 1..25 x 1..80");
  EXPECT_EQ(c.Ask("bogus"), "error unknown command");

  EXPECT_EQ(c.Ask("key F1"), "ok");
  EXPECT_EQ(c.Ask("key Alt-X"), "ok");
  EXPECT_EQ(c.Ask("key Ctrl-C"), "ok");
  EXPECT_EQ(c.Ask("key Shift-Tab"), "ok");
  EXPECT_EQ(c.Ask("type hé "), "ok");
  EXPECT_EQ(c.Ask("key ."), "ok");
  std::string longText(150, 'x');
  EXPECT_EQ(c.Ask("type " + longText + "."), "ok");
  EXPECT_EQ(c.Ask("idle 30"), "ok");

  std::vector<std::string> screen;
  for (std::string line = c.Ask("screen"); line != "end" && screen.size() < 30; line = c.ReadLine())
    screen.push_back(line);
  ASSERT_EQ(screen.size(), 25u);
  EXPECT_EQ(screen[0], "READY" + std::string(73, ' ') + " ☺");
  EXPECT_EQ(screen[1], "<3b><2d>♥<0f>hé" + std::string(65, ' '));
  EXPECT_EQ(screen[2], "150" + std::string(77, ' '));
  EXPECT_EQ(c.Ask("cell 2 9"), "03 07");
  EXPECT_EQ(c.Ask("cell 2 15"), "82 07");

  EXPECT_EQ(c.Ask("snap " + (dir / "text.png")), "ok");
  Png text;
  ASSERT_TRUE(ReadPng(dir / "text.png", text));
  EXPECT_EQ(text.width, 640);
  EXPECT_EQ(text.height, 350);
  EXPECT_EQ(text.colorType, PNG_COLOR_TYPE_RGB);
  // Cell (1, 80) is blue behind its glyph; a blank cell is black.
  const std::vector<uint8_t>& top = text.rows[0];
  EXPECT_EQ(top[79 * 8 * 3 + 2], 0xAA);
  EXPECT_EQ(text.rows[300][300 * 3 + 2], 0x00);

  // The pointer is present while a client is connected, clamped to the screen.
  EXPECT_TRUE(mouse::Reset());
  EXPECT_EQ(c.Ask("mouse 700 400 1"), "ok");
  mouse::Status st = mouse::GetStatus();
  EXPECT_EQ(st.x, 639);
  EXPECT_EQ(st.y, 349);
  EXPECT_EQ(st.buttons, 1);
  EXPECT_EQ(c.Ask("mouse -3 20 0"), "ok");
  EXPECT_EQ(mouse::GetStatus().x, 0);

  EXPECT_EQ(c.Ask("key ."), "ok");
  EXPECT_EQ(c.Ask("idle 30"), "ok");
  EXPECT_EQ(c.Ask("mode"), "graphics");
  EXPECT_EQ(c.Ask("snap " + (dir / "graphics.png")), "ok");
  Png g;
  ASSERT_TRUE(ReadPng(dir / "graphics.png", g));
  EXPECT_EQ(g.colorType, PNG_COLOR_TYPE_PALETTE);
  ASSERT_EQ(g.rows.size(), 350u);
  ASSERT_EQ(g.rows[0].size(), 640u);
  ASSERT_EQ(g.palette.size(), 16u);
  EXPECT_EQ(g.palette[5].red, 0xAA);
  EXPECT_EQ(g.palette[5].green, 0x55);
  EXPECT_EQ(g.palette[5].blue, 0x00);
  EXPECT_EQ(g.palette[9].blue, 0xFF);
  EXPECT_EQ(g.palette[9].red, 0x55);
  EXPECT_EQ(g.rows[50][100], 5);
  EXPECT_EQ(g.rows[349][639], 15);
  EXPECT_EQ(g.rows[0][0], 0);  // page 0 shown, not page 1
  EXPECT_EQ(c.Ask("snap /nonexistent-dir/x.png").rfind("error cannot create", 0), 0u);

  EXPECT_EQ(c.Ask("key Esc"), "ok");
  EXPECT_EQ(RunAndWait(machine), 3);
  EXPECT_TRUE(exitProcRan);
  EXPECT_EQ(c.ReadLine(2000), "<closed>");
  EXPECT_FALSE(fs::exists(socketPath));
  EXPECT_FALSE(mouse::Reset());  // no client, no pointer

  unsetenv("TAVOTERM_CONTROL");
  unsetenv("TAVOTERM_VIDEO");
  ResetMachine();
}

// Commands that each draw with many separate locks (a row at a time, as a
// long string draws glyph by glyph) while snapshots are taken over and over:
// every snapshot shows whole commands only, one colour from edge to edge.
TEST(ControlSocket, SnapshotsAreNeverTakenInTheMiddleOfACommand) {
  ResetMachine();
  TempDir dir;
  const std::string socketPath = dir / "control";
  setenv("TAVOTERM_VIDEO", "headless", 1);
  setenv("TAVOTERM_CONTROL", socketPath.c_str(), 1);
  std::atomic<bool> stop{false};
  std::atomic<int> commands{0};

  std::future<int> machine = std::async(std::launch::async, [&] {
    return RunMachine([&] {
      ASSERT_EQ(graph::InitGraph(), graph::grOk);
      TheVideo().CommandDone();
      for (uint8_t colour = 1; !stop.load(); colour = colour % 15 + 1) {
        graph::SetFillColor(colour);
        for (int y = 0; y < kScreenHeight; ++y) graph::Bar(0, y, kScreenWidth - 1, y);
        TheVideo().CommandDone();  // as the graphics loop marks each command
        commands.fetch_add(1);
      }
      Halt(0);
    });
  });

  Client c;
  ASSERT_TRUE(c.Connect(socketPath));
  constexpr int kSnaps = 40;
  int mixed = 0;
  for (int i = 0; i < kSnaps; ++i) {
    const std::string file = dir / ("s" + std::to_string(i) + ".png");
    ASSERT_EQ(c.Ask("snap " + file), "ok");
    Png png;
    ASSERT_TRUE(ReadPng(file, png));
    ASSERT_EQ(png.rows.size(), 350u);
    const uint8_t first = png.rows[0][0];
    bool uniform = true;
    for (const std::vector<uint8_t>& row : png.rows)
      uniform =
          uniform && std::all_of(row.begin(), row.end(), [&](uint8_t p) { return p == first; });
    if (!uniform) ++mixed;
  }
  // The program drew on meanwhile: the snapshots fell between its commands.
  EXPECT_GT(commands.load(), kSnaps);
  EXPECT_EQ(mixed, 0);
  stop.store(true);
  EXPECT_EQ(RunAndWait(machine), 0);

  unsetenv("TAVOTERM_CONTROL");
  unsetenv("TAVOTERM_VIDEO");
  ResetMachine();
}

TEST(ControlSocket, ReplacesAStaleSocketButNoOtherFile) {
  TempDir dir;
  const std::string path = dir / "control";
  {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  control::Server server;
  auto why = server.Start(path, false);
  ASSERT_TRUE(why.has_value());
  EXPECT_EQ(*why, path + " exists and is not a socket");
  EXPECT_TRUE(fs::is_regular_file(path));

  fs::remove(path);
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);  // the file stays behind, as after a crash
  }
  ASSERT_FALSE(server.Start(path, false).has_value());
  Client c;
  ASSERT_TRUE(c.Connect(path));
  EXPECT_EQ(c.Ask(std::string(5000, 'a')), "error line too long");
  EXPECT_EQ(c.Ask("mode"), "text");
  // Clients that come while one is served are told so at once, however many.
  for (int i = 0; i < 20; ++i) {
    Client other;
    ASSERT_TRUE(other.Connect(path));
    EXPECT_EQ(other.ReadLine(), "error busy");
    EXPECT_EQ(other.ReadLine(), "<closed>");
  }
  EXPECT_EQ(c.Ask("mode"), "text");
  c.Close();
  // Once the first has gone (the server may take a moment to see it), the
  // next is served.
  std::string answer;
  for (int tries = 0; tries < 100 && answer != "text"; ++tries) {
    Client next;
    ASSERT_TRUE(next.Connect(path));
    answer = next.Ask("mode");
    if (answer != "text") std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(answer, "text");
  server.Stop();
  EXPECT_FALSE(fs::exists(path));
}

TEST(RunMachine, AQuitRequestEndsTheWaitingProgramThroughItsExitProcedures) {
  ResetMachine();
  setenv("TAVOTERM_VIDEO", "headless", 1);
  std::atomic<int> exitProcRuns{0};
  std::future<int> machine = std::async(std::launch::async, [&] {
    return RunMachine([&] {
      AddExitProcedure([&] {
        Delay(1);  // waits inside the exit procedures still work
        ++exitProcRuns;
      });
      for (;;) ReadKey();
    });
  });
  for (int i = 0; i < 1000 && IdleForMs() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  machine::RequestQuit();
  EXPECT_EQ(RunAndWait(machine), 0);
  EXPECT_EQ(exitProcRuns.load(), 1);
  unsetenv("TAVOTERM_VIDEO");
  ResetMachine();
}

}  // namespace

namespace {

// A program that never waits (a host streaming text) still ends on a quit
// request: its loops look at the keyboard on every pass.
TEST(RunMachine, AQuitRequestEndsABusyProgram) {
  ResetMachine();
  setenv("TAVOTERM_VIDEO", "headless", 1);
  std::atomic<bool> looping{false};
  std::future<int> machine = std::async(std::launch::async, [&] {
    return RunMachine([&] {
      for (;;) {
        looping.store(true);
        KeyPressed();
      }
    });
  });
  while (!looping.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  machine::RequestQuit();
  EXPECT_EQ(RunAndWait(machine), 0);
  unsetenv("TAVOTERM_VIDEO");
  ResetMachine();
}

// The control socket's "idle" asks IdleForMs; the program's loops wake on
// their own every so often to look at the line and must still count as idle.
TEST(IdleTracking, WaitsThatTimeOutOneAfterAnotherAreOneIdleStretch) {
  ResetMachine();
  std::atomic<bool> stop{false};
  std::atomic<int> keys{0};
  std::thread program([&] {
    while (!stop) {
      if (KeyPressed()) {
        ReadKey();
        ++keys;
        Delay(300);  // the key's work
      }
      WaitEvent(20);
    }
  });
  auto waitFor = [](auto condition) {
    for (int i = 0; i < 400 && !condition(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return condition();
  };
  EXPECT_TRUE(waitFor([] { return IdleForMs() >= 200; }));
  PushKey('a');
  ASSERT_TRUE(waitFor([&] { return keys.load() == 1; }));
  EXPECT_LT(IdleForMs(), 150u);  // busy with the key
  EXPECT_TRUE(waitFor([] { return IdleForMs() >= 200; }));
  stop = true;
  Wake();
  program.join();
  ResetMachine();
}

}  // namespace

// Session capture, replay and picture export.
#include "platform/capture.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "support/loopback.h"
#include "support/program_runner.h"
#include "support/tmodem_peer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::capture::Record;
using tavotest::ProgramRunner;
using tavotest::TestServer;

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteSetup(const fs::path& home) {
  std::ofstream(home / "TAVOTERM.DEF", std::ios::binary)
      << "1\r\n38400\r\n0\r\n1\r\n1\r\nAT E1 &C1 &D2 X4 S11=55\r\nATDT\r\n\r\n\r\n";
}

TEST(CaptureFormat, RecordsRoundTripAndACutOrDamagedFileEndsAtTheDamage) {
  std::vector<uint8_t> file;
  const std::vector<uint8_t> a = {'h', 'i', 0xFF, 0x07}, b = {'k', 'e', 'y'}, c(3000, 0xFF);
  platform::capture::AppendRecord(file, 0, false, a.data(), a.size());
  platform::capture::AppendRecord(file, 1'500'250, true, b.data(), b.size());
  platform::capture::AppendRecord(file, 61'000'001, false, c.data(), c.size());

  bool complete = false;
  auto all = platform::capture::ParseAll(file.data(), file.size(), &complete);
  EXPECT_TRUE(complete);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].data, a);
  EXPECT_FALSE(all[0].fromTerminal);
  EXPECT_EQ(all[1].timeUs, 1'500'250u);
  EXPECT_TRUE(all[1].fromTerminal);
  EXPECT_EQ(all[1].data, b);
  EXPECT_EQ(all[2].timeUs, 61'000'001u);
  EXPECT_EQ(all[2].data, c);

  // The host-side records are plain ttyrec: seconds, microseconds, length.
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 12),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0}));

  // Cut anywhere: the whole records before the cut, no more.
  const size_t ends[] = {16, 16 + 15, file.size()};
  for (size_t cut = 0; cut < file.size(); ++cut) {
    const auto some = platform::capture::ParseAll(file.data(), cut, &complete);
    const size_t whole = static_cast<size_t>(
        std::upper_bound(std::begin(ends), std::end(ends), cut) - std::begin(ends));
    ASSERT_EQ(some.size(), whole) << "cut at " << cut;
    EXPECT_EQ(complete, cut == 0 || cut == ends[0] || cut == ends[1]) << "cut at " << cut;
  }

  // Damage: microseconds out of range, an absurd length.
  for (size_t field : {size_t{4}, size_t{8}}) {
    auto bad = file;
    bad[16 + field + 2] = 0x7F;  // inside the second record's header
    const auto some = platform::capture::ParseAll(bad.data(), bad.size(), &complete);
    EXPECT_EQ(some.size(), 1u) << "field " << field;
    EXPECT_FALSE(complete);
  }
}

// The host's side of a short session: ANSI text, graphics and back.
struct Script {
  tavotest::SocketHostLine& line;
  ProgramRunner& program;
  void Send(const std::string& bytes) {
    for (char c : bytes) line.Write(static_cast<uint8_t>(c));
    line.Push();
  }
  void Text(const std::string& bytes, const std::string& shows) {
    Send(bytes);
    ASSERT_TRUE(program.WaitForScreenText(shows, 5s)) << program.Screen();
  }
  void Mode(const std::string& bytes, const std::string& mode) {
    Send(bytes);
    for (int i = 0; i < 250 && program.Command("mode") != mode; ++i)
      std::this_thread::sleep_for(20ms);
    ASSERT_EQ(program.Command("mode"), mode);
    ASSERT_EQ(program.Command("idle 100"), "ok");
  }
  // What the terminal sends, until `text` has been seen.
  std::string ReadUntil(const std::string& text) {
    std::string got;
    while (got.find(text) == std::string::npos) {
      const auto b = line.Read(5.0);
      if (!b) break;
      got += static_cast<char>(*b);
    }
    return got;
  }
};

std::optional<tavotest::IndexedPng> Snap(ProgramRunner& program, const std::string& name) {
  const std::string path = (program.Home() / name).string();
  if (program.Command("snap " + path) != "ok") return std::nullopt;
  return tavotest::ReadIndexedPng(path);
}

TEST(Capture, LiveSessionReplaysAndExportsToTheSameScreens) {
  const fs::path work = fs::temp_directory_path() / ("tavo-capture-" + std::to_string(getpid()));
  fs::create_directories(work);
  const fs::path capture = work / "session.cap";

  std::string liveFinal;
  std::optional<tavotest::IndexedPng> liveSwitch, liveBar;
  const auto file = tavotest::TestFile(100 * 1024);
  {
    tavotest::LoopbackListener listener;
    ProgramRunner live;
    WriteSetup(live.Home());
    live.SetEnv("TAVOTERM_COM1", "tcp:127.0.0.1:" + std::to_string(listener.port));
    live.SetEnv("TAVOTERM_CAPTURE", capture.string());
    live.SetEnv("TAVOTERM_CAPTURE_KEYS", "1");
    ASSERT_TRUE(live.Start());
    const int fd = listener.Accept(15000);
    ASSERT_GE(fd, 0);
    auto line = std::make_unique<tavotest::SocketHostLine>(fd);
    Script host{*line, live};
    host.Text("\x1b[2J\x1b[1;33;44mCAPTURED SESSION\x1b[0m\r\n\xc9\xcd\xbb", "CAPTURED SESSION");
    host.Mode(std::string("\xff\x07", 2), "graphics");
    liveSwitch = Snap(live, "switch.png");
    ASSERT_TRUE(liveSwitch.has_value());
    // The modem's init string, then the answer to the graphics request: read
    // them, so that the transfer below starts on a clean line.
    EXPECT_NE(host.ReadUntil("\xff").find('\xff'), std::string::npos);
    // X1 10, Y1 20, X2 100, Y2 50, colour 4, drawing colour, bar.
    host.Send(std::string("\x01\x00\x0a\x02\x00\x14\x03\x00\x64\x04\x00\x32\x06\x04\x18\x1b", 16));
    // A T-MODEM download: the file's name, then the terminal receives (45, guard).
    host.Send(std::string("\x0aGET.BIN\xff\x2d\xff", 11));
    const tavotest::PeerLog sent = tavotest::PeerSendFile(*line, file);
    EXPECT_EQ(sent.answer, std::optional<uint8_t>(0xFE));
    ASSERT_EQ(live.Command("idle 200"), "ok");
    EXPECT_TRUE(ReadFile(live.Home() / "GET.BIN") == file);
    liveBar = Snap(live, "bar.png");
    ASSERT_TRUE(liveBar.has_value());
    ASSERT_EQ(liveBar->pixels[20 * 640 + 10], 4) << "the bar is drawn";
    std::this_thread::sleep_for(1200ms);  // long enough for an exported frame
    host.Mode(std::string("\xfe\xff", 2), "text");
    host.Text("\x1b[32mback in text\x1b[0m\r\n", "back in text");
    ASSERT_EQ(live.Command("type hi"), "ok");
    EXPECT_NE(host.ReadUntil("hi").find("hi"), std::string::npos);
    std::this_thread::sleep_for(1200ms);  // a second between the last two records
    host.Text("the end\r\n", "the end");
    line.reset();  // the host hangs up
    ASSERT_EQ(live.Command("idle 300"), "ok");
    liveFinal = live.Screen();
    ASSERT_EQ(live.Command("key Alt-X"), "ok");
    ASSERT_TRUE(live.WaitForScreenText("Exit Tavo-Term now?", 5s));
    ASSERT_EQ(live.Command("key Y"), "ok");
    ASSERT_EQ(live.WaitForExit(10s), std::optional<int>(0));
  }

  struct stat st {};
  ASSERT_EQ(stat(capture.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "keys can hold passwords";
  const auto bytes = ReadFile(capture);
  bool complete = false;
  const auto records = platform::capture::ParseAll(bytes.data(), bytes.size(), &complete);
  EXPECT_TRUE(complete);
  std::string host, sent;
  for (const Record& r : records)
    (r.fromTerminal ? sent : host).append(r.data.begin(), r.data.end());
  EXPECT_NE(host.find("CAPTURED SESSION"), std::string::npos);
  EXPECT_NE(host.find("the end"), std::string::npos);
  EXPECT_NE(sent.find("hi"), std::string::npos);
  EXPECT_NE(sent.find('\xff'), std::string::npos) << "the answer to the graphics request";
  EXPECT_GE(records.back().timeUs - records.front().timeUs, 1'000'000u);

  {
    // Played back as fast as the terminal takes it, then the carrier drops
    // at the end as the host's did: the same final screen.
    ProgramRunner replay;
    WriteSetup(replay.Home());
    replay.SetEnv("TAVOTERM_COM1", "replay:" + capture.string() + "@max");
    ASSERT_TRUE(replay.Start());
    ASSERT_TRUE(replay.WaitForScreenText("the end", 15s)) << replay.Screen();
    ASSERT_EQ(replay.Command("idle 300"), "ok");
    EXPECT_EQ(replay.Screen(), liveFinal);
    EXPECT_TRUE(ReadFile(replay.Home() / "GET.BIN") == file) << "the download replayed too";
  }

  // The export tool: a picture at each change of mode, frames, a GIF.
  const fs::path out = work / "export";
  const std::string command = std::string(TAVO_EXPORT_TOOL) + " --interval 0.5 " +
                              capture.string() + " " + out.string() + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The picture of the graphics mode is of its first screen once drawn (the
  // bar and the download, then a pause), not of the screen cleared at the switch.
  const auto exported = tavotest::ReadIndexedPng((out / "mode-01-graphics.png").string());
  ASSERT_TRUE(exported.has_value());
  EXPECT_NE(exported->pixels, liveSwitch->pixels);
  EXPECT_EQ(exported->pixels, liveBar->pixels);
  EXPECT_EQ(exported->palette, liveBar->palette);
  // The last picture in graphics mode shows the bar, as the live one did.
  std::optional<tavotest::IndexedPng> lastGraphics;
  for (int i = 0; fs::exists(out / ("frame-" + std::string(4 - std::to_string(i).size(), '0') +
                                    std::to_string(i) + ".png"));
       ++i) {
    const std::string name = std::to_string(i);
    auto frame = tavotest::ReadIndexedPng(
        (out / ("frame-" + std::string(4 - name.size(), '0') + name + ".png")).string());
    if (frame) lastGraphics = std::move(frame);
  }
  ASSERT_TRUE(lastGraphics.has_value());
  EXPECT_EQ(lastGraphics->pixels, liveBar->pixels);
  EXPECT_TRUE(fs::exists(out / "mode-00-text.png"));
  EXPECT_TRUE(fs::exists(out / "mode-02-text.png"));
  EXPECT_TRUE(fs::exists(out / "frame-0002.png")) << "the session lasted over a second";
  const auto gif = ReadFile(out / "session.gif");
  ASSERT_GE(gif.size(), 6u);
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");

  std::error_code ec;
  fs::remove_all(work, ec);
}

// A board sends only the icons the caller lacks: a capture then draws icons
// from the terminal's icon file that the capture does not hold. The export
// draws them when given that file, and leaves black squares without it.
TEST(Capture, ExportDrawsCachedIconsFromTheIconFileItIsGiven) {
  const fs::path work = fs::temp_directory_path() / ("tavo-icons-" + std::to_string(getpid()));
  fs::create_directories(work);
  constexpr uint8_t kYellow = 14;
  {
    // Record 0 is a placeholder; record 1 a yellow square.
    std::vector<uint8_t> icons(2 * 900, 0);
    std::fill(icons.begin() + 900, icons.end(), kYellow);
    std::ofstream(work / "T.ICN", std::ios::binary)
        .write(reinterpret_cast<const char*>(icons.data()),
               static_cast<std::streamsize>(icons.size()));
  }
  // Graphics; the icon file T.ICN (10), loaded (47); record 1 (9) drawn at
  // (100, 50) (42); then, after a pause, the host goes on.
  std::vector<uint8_t> file;
  auto record = [&](uint64_t timeUs, const std::string& bytes) {
    platform::capture::AppendRecord(file, timeUs, false,
                                    reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  };
  record(0, "\xff\x07");
  record(400'000, std::string("\x0aT.ICN\xff\x2f\xff\x09\x01\x01\x00\x64\x02\x00\x32\x2a", 18));
  record(1'500'000, std::string("\x01\x00\x00", 3));
  std::ofstream(work / "icons.cap", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));

  for (const bool given : {false, true}) {
    const fs::path out = work / (given ? "with" : "without");
    // Relative names, as a user types them in the capture's folder.
    const std::string command = "cd " + work.string() + " && " + TAVO_EXPORT_TOOL +
                                (given ? " --icons T.ICN" : "") + " icons.cap " +
                                out.filename().string() + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto picture = tavotest::ReadIndexedPng((out / "mode-01-graphics.png").string());
    ASSERT_TRUE(picture.has_value());
    const int inside = 60 * 640 + 110;
    EXPECT_EQ(picture->pixels[inside], given ? kYellow : 0) << (given ? "with" : "without");
  }
  std::error_code ec;
  fs::remove_all(work, ec);
}

TEST(Capture, AFullDiskEndsTheCaptureNotTheSession) {
  const fs::path work = fs::temp_directory_path() / ("tavo-fulldisk-" + std::to_string(getpid()));
  fs::create_directories(work);
  const fs::path capture = work / "session.cap";
  constexpr rlim_t kLimit = 20000;  // stands in for a full disk
  {
    TestServer bbs;
    ProgramRunner program;
    WriteSetup(program.Home());
    program.SetEnv("TAVOTERM_COM1", "tcp:127.0.0.1:" + std::to_string(bbs.Port()));
    program.SetEnv("TAVOTERM_CAPTURE", capture.string());
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = kLimit;
    setrlimit(RLIMIT_FSIZE, &small);
    const bool started = program.Start();
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(started);
    ASSERT_TRUE(bbs.Accept(15s));
    std::string flood;
    for (int i = 0; i < 3000; ++i) flood += "a line to fill the disk " + std::to_string(i) + "\r\n";
    bbs.Send(flood);
    bbs.Send("STILL TALKING\r\n");
    ASSERT_TRUE(program.WaitForScreenText("STILL TALKING", 10s)) << program.Screen();
    ASSERT_EQ(program.Command("type ok"), "ok");
    EXPECT_NE(bbs.ReadUntil("ok", 5s).find("ok"), std::string::npos);
    ASSERT_EQ(program.Command("key Alt-X"), "ok");
    ASSERT_TRUE(program.WaitForScreenText("Exit Tavo-Term now?", 5s));
    ASSERT_EQ(program.Command("key Y"), "ok");
    ASSERT_EQ(program.WaitForExit(10s), std::optional<int>(0));
    EXPECT_NE(program.Stdout().find("capture to " + capture.string() + " stopped"),
              std::string::npos)
        << program.Stdout();
  }
  const auto bytes = ReadFile(capture);
  EXPECT_LE(bytes.size(), kLimit);
  const auto records = platform::capture::ParseAll(bytes.data(), bytes.size());
  ASSERT_FALSE(records.empty());
  for (const Record& r : records) EXPECT_FALSE(r.fromTerminal) << "keys were not asked for";
  std::error_code ec;
  fs::remove_all(work, ec);
}

}  // namespace

// The text path from the line to the screen in the real terminal loop (tcp
// line, kit, loop, emulator, text screen), beside the emulator alone on the
// same bytes and beside a plain socket feeding libvterm, all in the same run.
// The whole path runs with the scrollback off and on (10,000 lines), and the
// store's memory is set against the cells it keeps. Then ordinary text with
// many letters r, and text with 0xFF bytes, against the same text without
// them. Rates are wall time, best of a few runs.
//
// With --callgrind <emulator|path> it feeds the corpus once (no anchors), for
//   valgrind --tool=callgrind --toggle-collect='terminal::FeedEmulator*' ...
//   valgrind --tool=callgrind --toggle-collect='terminal::RunTextTerminal()' ...
// whose instruction total over the corpus size gives instructions per byte.
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "ansi_corpus.h"
#include "bench_util.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "platform/scrollback.h"
#include "platform/textscreen.h"
#include "support/loopback.h"
#include "terminal/terminal.h"
#include "textui/emulator.h"

namespace {

using benchutil::Clock;
constexpr size_t kReadSize = 4096;
constexpr int kRuns = 3;

using benchutil::Seconds;
using benchutil::WriteAll;

// Ordinary English lines; with letters false every "r" is an "R".
std::string EnglishText(size_t bytes, bool letters) {
  static const char* kLines[] = {
      "The sysop reports three new files in the upload area for registered callers.\r\n",
      "Your ratio stays fair: read the rules, then reply to the message from Robert.\r\n",
      "There are four doors open tonight: trivia, trade wars, the barren realms, lord.\r\n",
  };
  std::string out;
  for (size_t i = 0; out.size() < bytes; ++i) out += kLines[i % 3];
  if (!letters) std::replace(out.begin(), out.end(), 'r', 'R');
  return out;
}

// The text with a 255 and a letter after it every 64 bytes, or with a 254 in
// the 255's place (the same screen work without the graphics check).
std::string WithFf(const std::string& text, bool ff) {
  std::string out;
  for (size_t at = 0; at < text.size(); at += 64) {
    out += text.substr(at, 64);
    out += ff ? '\xff' : '\xfe';
    out += 'x';
  }
  return out;
}

void ResetEmulator() {
  platform::text::SetTextMode();
  platform::text::Window(1, 2, 80, 25);
  terminal::InitEmulator();
}

double EmulatorAlone(const std::string& input) {
  double best = 0;
  for (int run = 0; run < kRuns; ++run) {
    ResetEmulator();
    const auto* p = reinterpret_cast<const uint8_t*>(input.data());
    const auto t0 = Clock::now();
    for (size_t at = 0; at < input.size(); at += kReadSize)
      terminal::FeedEmulator(p + at, std::min(kReadSize, input.size() - at));
    best = std::max(best, input.size() / Seconds(Clock::now() - t0) / 1e6);
  }
  return best;
}

// A host writes the bytes into a loopback socket; the reader takes them in
// reads of 4 KB into libvterm.
double SocketLibvterm(const std::string& input) {
  double best = 0;
  VTerm* vt = vterm_new(24, 80);
  vterm_set_utf8(vt, 0);
  VTermScreen* screen = vterm_obtain_screen(vt);
  for (int run = 0; run < kRuns; ++run) {
    vterm_screen_reset(screen, 1);
    tavotest::LoopbackListener listener;
    const int client = listener.Connect();
    if (client < 0) return 0;
    const int host = listener.Accept();
    const auto t0 = Clock::now();
    std::thread sender([&] { WriteAll(host, input); });
    char buf[kReadSize];
    size_t got = 0;
    while (got < input.size()) {
      const ssize_t n = read(client, buf, sizeof buf);
      if (n <= 0) break;
      vterm_input_write(vt, buf, static_cast<size_t>(n));
      got += static_cast<size_t>(n);
    }
    const double s = Seconds(Clock::now() - t0);
    sender.join();
    close(host);
    close(client);
    best = std::max(best, input.size() / s / 1e6);
  }
  vterm_free(vt);
  return best;
}

// The real text terminal on a tcp line, on a thread of its own as in the
// program; each stream ends with the graphics request, which ends the loop,
// and the thread runs it again until told to stop.
class TerminalOnLine {
 public:
  TerminalOnLine() {
    const std::string line = "tcp:127.0.0.1:" + std::to_string(listener_.port);
    setenv("TAVOTERM_COM1", line.c_str(), 1);
    const auto home = std::filesystem::temp_directory_path() / "tavoterm-text-path";
    std::filesystem::create_directories(home);
    std::filesystem::current_path(home);
    program_ = std::thread([this] {
      comms::Setup() = comms::SetupRecord{};
      comms::OpenSession();
      terminal::InitEmulator();
      while (!stop_.load()) {
        terminal::GraphicsRequested() = true;  // no banner, no modem initialisation
        terminal::RunTextTerminal();
      }
      comms::CloseSession();
    });
    host_ = listener_.Accept(5000);
  }
  ~TerminalOnLine() {
    stop_.store(true);
    if (host_ >= 0) WriteAll(host_, "\xff\x07");
    program_.join();
    if (host_ >= 0) close(host_);
  }
  bool Connected() const { return host_ >= 0; }
  // Sends the stream (plus the request) and times it to the terminal's answer.
  double Rate(const std::string& input, int runs) {
    const std::string stream = input + "\xff\x07";
    double best = 0;
    for (int run = 0; run < runs; ++run) {
      const auto t0 = Clock::now();
      if (!WriteAll(host_, stream)) break;
      pollfd p{host_, POLLIN, 0};
      uint8_t ack = 0;
      if (poll(&p, 1, 60000) != 1 || read(host_, &ack, 1) != 1 || ack != 0xFF) {
        std::fprintf(stderr, "no answer to the graphics request\n");
        break;
      }
      best = std::max(best, input.size() / Seconds(Clock::now() - t0) / 1e6);
    }
    return best;
  }

  // The same, rated by the CPU time the terminal's own thread spent on the
  // stream (user and system): what a shared machine's other work does not
  // change, for comparing two settings of the terminal.
  double CpuRate(const std::string& input) {
    clockid_t clock;
    if (pthread_getcpuclockid(program_.native_handle(), &clock) != 0) return 0;
    auto cpuSeconds = [clock] {
      timespec ts{};
      clock_gettime(clock, &ts);
      return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    };
    const double c0 = cpuSeconds();
    if (Rate(input, 1) == 0) return 0;
    return input.size() / (cpuSeconds() - c0) / 1e6;
  }

 private:
  tavotest::LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::thread program_;
  int host_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string ansi = benchcorpus::GenerateBbsAnsi(8u << 20);
  if (argc > 2 && std::strcmp(argv[1], "--callgrind") == 0) {
    const std::string small = ansi.substr(0, 1u << 20);
    if (std::strcmp(argv[2], "emulator") == 0) {
      ResetEmulator();
      const auto* p = reinterpret_cast<const uint8_t*>(small.data());
      for (size_t at = 0; at < small.size(); at += kReadSize)
        terminal::FeedEmulator(p + at, std::min(kReadSize, small.size() - at));
    } else {
      TerminalOnLine().Rate(small, 1);
    }
    std::printf("%zu bytes\n", small.size());
    return 0;
  }

  const double emulator = EmulatorAlone(ansi);
  const double anchor = SocketLibvterm(ansi);
  TerminalOnLine terminal;
  if (!terminal.Connected()) return std::fprintf(stderr, "the line never connected\n"), 1;
  // The scrollback off and on (10,000 lines), each first in turn; rated by
  // wall time and by the terminal thread's CPU time. More turns than
  // elsewhere: the two differ by little, and a shared machine's noise is not.
  constexpr int kTurns = 7;
  double pathOff = 0, pathOn = 0, cpuOff = 0, cpuOn = 0;
  for (int run = 0; run < kTurns; ++run) {
    for (const bool on : {run % 2 == 0, run % 2 != 0}) {
      platform::text::SetScrollbackLines(on ? platform::text::kDefaultScrollbackLines : 0);
      (on ? pathOn : pathOff) = std::max(on ? pathOn : pathOff, terminal.Rate(ansi, 1));
      (on ? cpuOn : cpuOff) = std::max(on ? cpuOn : cpuOff, terminal.CpuRate(ansi));
    }
  }
  platform::text::SetScrollbackLines(platform::text::kDefaultScrollbackLines);
  terminal.Rate(ansi, 1);  // the store full, for its size below
  const double path = pathOn;
  const size_t kept = platform::text::ScrollbackSize();
  const size_t keptBytes = platform::text::ScrollbackBytes();
  const std::string withR = EnglishText(4u << 20, true);
  const std::string withoutR = EnglishText(4u << 20, false);
  const double rateWithR = terminal.Rate(withR, kRuns);
  const double rateWithoutR = terminal.Rate(withoutR, kRuns);
  const double rateWithFf = terminal.Rate(WithFf(withoutR, true), kRuns);
  const double rateWithFe = terminal.Rate(WithFf(withoutR, false), kRuns);

  std::printf("ANSI corpus %.1f MB, 4 KB reads, wall time, best of %d\n", ansi.size() / 1e6, kRuns);
  std::printf("emulator alone             %8.1f MB/s\n", emulator);
  std::printf("socket + libvterm          %8.1f MB/s\n", anchor);
  std::printf("line -> loop -> screen     %8.1f MB/s\n", path);
  std::printf("  / emulator alone         %8.2f\n", path / emulator);
  std::printf("  / socket + libvterm      %8.2f\n", path / anchor);
  std::printf("  scrollback off           %8.1f MB/s\n", pathOff);
  std::printf("  scrollback on / off      %8.2f  (at least 0.95)\n", pathOn / pathOff);
  std::printf("  by the loop's CPU time   %8.1f MB/s on, %.1f MB/s off, on / off %.2f\n", cpuOn,
              cpuOff, cpuOn / cpuOff);
  std::printf(
      "scrollback memory          %8zu bytes for %zu lines, %.3f x the cells  (at most 1.2)\n",
      keptBytes, kept, keptBytes / static_cast<double>(kept * platform::text::kLineBytes));
  std::printf("text with r                %8.1f MB/s\n", rateWithR);
  std::printf("text without r             %8.1f MB/s\n", rateWithoutR);
  std::printf("  with / without           %8.2f\n", rateWithR / rateWithoutR);
  std::printf("text with 0xFF every 64    %8.1f MB/s\n", rateWithFf);
  std::printf("text with 0xFE in its place%8.1f MB/s\n", rateWithFe);
  std::printf("  with / without           %8.2f\n", rateWithFf / rateWithFe);
  return 0;
}

// Time from a key press, delivered as the window delivers it, to its byte on
// the line, with the text terminal otherwise idle. Prints median, 99th
// percentile and worst case over a few hundred presses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "comms/session.h"
#include "comms/setup.h"
#include "platform/system.h"
#include "support/loopback.h"
#include "terminal/terminal.h"
#include "textui/emulator.h"

namespace {

using Clock = std::chrono::steady_clock;

bool ReadByte(int fd, int timeoutMs, uint8_t& b) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1 && read(fd, &b, 1) == 1;
}

}  // namespace

int main() {
  tavotest::LoopbackListener listener;
  const std::string line = "tcp:127.0.0.1:" + std::to_string(listener.port);
  setenv("TAVOTERM_COM1", line.c_str(), 1);
  const auto home = std::filesystem::temp_directory_path() / "tavoterm-key-latency";
  std::filesystem::create_directories(home);
  std::filesystem::current_path(home);

  std::thread program([] {
    comms::Setup() = comms::SetupRecord{};
    comms::OpenSession();
    terminal::InitEmulator();
    terminal::GraphicsRequested() = true;  // no banner, no modem initialisation
    terminal::RunTextTerminal();           // until the host asks for graphics
    comms::CloseSession();
  });

  const int host = listener.Accept(5000);
  if (host < 0) {
    std::fprintf(stderr, "the line never connected\n");
    return 1;
  }

  constexpr int kPresses = 300;
  std::vector<double> micros;
  for (int i = 0; i < kPresses; ++i) {
    // Let the terminal fall asleep in its wait before each press.
    const auto settle = Clock::now() + std::chrono::seconds(2);
    while (platform::IdleForMs() < 5 && Clock::now() < settle)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = Clock::now();
    platform::PushKey(0x1E61);  // 'a'
    uint8_t b = 0;
    if (!ReadByte(host, 2000, b) || b != 'a') {
      std::fprintf(stderr, "press %d: no byte on the line\n", i);
      return 1;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }

  // Then a long BBS-like screen stream, timed from its first byte until the
  // terminal has shown it all and answered the graphics request after it.
  std::string stream;
  for (int i = 0; stream.size() < (8u << 20); ++i) {
    stream += "\x1b[" + std::to_string(30 + i % 8) + ";" + std::to_string(40 + i % 8) + "m";
    stream += "Message " + std::to_string(i) + " of the day \xb0\xb1\xb2\xdb\xdb\r\n";
    if (i % 24 == 0) stream += "\x1b[2J\x1b[H";
  }
  stream += "\xff\x07";
  const auto streamStart = Clock::now();
  std::thread sender([&] {
    size_t done = 0;
    while (done < stream.size()) {
      const ssize_t n = write(host, stream.data() + done, stream.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  });
  uint8_t ack = 0;
  const bool answered = ReadByte(host, 60000, ack) && ack == 0xFF;
  const double seconds = std::chrono::duration<double>(Clock::now() - streamStart).count();
  sender.join();
  program.join();
  close(host);

  std::sort(micros.begin(), micros.end());
  std::printf("key press to byte on the line, idle terminal, %d presses:\n", kPresses);
  std::printf("  median %.0f us, 99th percentile %.0f us, worst %.0f us\n", micros[kPresses / 2],
              micros[kPresses * 99 / 100], micros.back());
  if (!answered) {
    std::fprintf(stderr, "the terminal never answered after the stream\n");
    return 1;
  }
  std::printf(
      "host stream through line, kit, terminal loop and emulator: %.1f MB in %.2f s = "
      "%.1f MB/s\n",
      stream.size() / 1e6, seconds, stream.size() / 1e6 / seconds);
  return 0;
}

// All-0xFF data (each byte doubled by telnet) into the graphics command loop
// over a real telnet line, timed from the first byte sent to the answer of a
// checksum request sent after them; beside the same bytes read from a plain
// socket in the same run.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/startup.h"
#include "bench_util.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "support/loopback.h"

namespace {

using benchutil::Clock;
constexpr int kRuns = 3;
constexpr size_t kDataBytes = 16u << 20;  // 0xFF bytes after telnet's undoubling

using benchutil::Seconds;
using benchutil::WriteAll;

// Reads whatever has come within ms; returns the count.
size_t Drain(int fd, int ms) {
  size_t total = 0;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, ms) == 1) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  return total;
}

// Processor time of one thread of this process so far, from the scheduler.
double ThreadProcessorSeconds(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  double ns = 0;
  f >> ns;
  return ns / 1e9;
}

double PlainSocket(const std::string& wire) {
  double best = 0;
  for (int run = 0; run < kRuns; ++run) {
    tavotest::LoopbackListener listener;
    const int client = listener.Connect();
    if (client < 0) return 0;
    const int host = listener.Accept();
    const auto t0 = Clock::now();
    std::thread sender([&] { WriteAll(host, wire); });
    char buf[4096];
    size_t got = 0;
    while (got < wire.size()) {
      const ssize_t n = read(client, buf, sizeof buf);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    best = std::max(best, kDataBytes / Seconds(Clock::now() - t0) / 1e6);
    sender.join();
    close(host);
    close(client);
  }
  return best;
}

}  // namespace

int main() {
  tavotest::LoopbackListener listener;
  const std::string line = "telnet:127.0.0.1:" + std::to_string(listener.port);
  setenv("TAVOTERM_COM1", line.c_str(), 1);
  const auto home = std::filesystem::temp_directory_path() / "tavoterm-graphics-telnet";
  std::filesystem::create_directories(home);
  std::filesystem::current_path(home);

  std::atomic<bool> stop{false};
  std::atomic<pid_t> programTid{0};
  std::thread program([&] {
    programTid.store(gettid());
    comms::Setup() = comms::SetupRecord{};
    comms::OpenSession();
    while (!stop.load()) {
      if (!app::GraphicsLoopPass()) app::WaitForGraphicsInput();
    }
    comms::CloseSession();
  });
  const int host = listener.Accept(5000);
  if (host < 0) return std::fprintf(stderr, "the line never connected\n"), 1;
  Drain(host, 200);  // the terminal's telnet negotiation

  // 0xFF data doubled on the wire, then the checksum request (56, guard 255).
  const std::string wire = std::string(kDataBytes * 2, '\xff') + "\x38\xff\xff";
  double best = 0, bestByProcessor = 0;
  for (int run = 0; run < kRuns; ++run) {
    const double cpu0 = ThreadProcessorSeconds(programTid.load());
    const auto t0 = Clock::now();
    if (!WriteAll(host, wire)) break;
    pollfd p{host, POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) return std::fprintf(stderr, "no checksum answer\n"), 1;
    best = std::max(best, kDataBytes / Seconds(Clock::now() - t0) / 1e6);
    // The loop thread sleeps once the answer is out, so its count is whole.
    Drain(host, 50);
    bestByProcessor = std::max(
        bestByProcessor, kDataBytes / (ThreadProcessorSeconds(programTid.load()) - cpu0) / 1e6);
  }
  stop.store(true);
  WriteAll(host, std::string(1, '\0'));  // wakes the loop to see the stop
  program.join();
  close(host);

  const double anchor = PlainSocket(wire);
  std::printf("all-0xFF telnet data, %.1f MB after undoubling, best of %d\n", kDataBytes / 1e6,
              kRuns);
  std::printf("telnet line -> graphics loop   %8.1f MB/s\n", best);
  std::printf("  by the loop thread's processor time %8.1f MB/s\n", bestByProcessor);
  std::printf("plain socket read (anchor)     %8.1f MB/s\n", anchor);
  std::printf("  ratio                        %8.2f\n", best / anchor);
  return 0;
}

// T-MODEM throughput over a loopback tcp line, both ways, beside the same
// bytes copied plainly over the same line (the ceiling); and on a line paced
// at 38400 baud, the share of the line that carries file data.
#include "graphics/tmodem.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "../platform/src/serial/lines.h"
#include "bench_util.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "graphics/font.h"
#include "graphics/regions.h"
#include "graphics/state.h"
#include "platform/graph.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "support/loopback.h"
#include "support/tmodem_peer.h"

namespace fs = std::filesystem;

namespace {

using benchutil::SecondsSince;

// One tcp line from the terminal's COM1 to a socket of ours.
class Line {
 public:
  // The variable belongs to the process and outlives this object, so the unpaced case has to clear
  // it; otherwise a paced Line would leave its setting to the next one.
  explicit Line(bool paced) {
    if (paced)
      setenv("TAVOTERM_PACE", "1", 1);
    else
      unsetenv("TAVOTERM_PACE");
    platform::serial::SetComLine(1, platform::serial::MakeLineFromSetting(
                                        "tcp:127.0.0.1:" + std::to_string(listener_.port)));
    comms::OpenSession();
    // Accepting comes last, since this same thread has to make the connection first; the listener
    // has been open since before the constructor body ran.
    host_ = std::make_unique<tavotest::SocketHostLine>(listener_.Accept());
  }
  ~Line() {
    // The session closes before its line is taken away. Only after this body are the members
    // destroyed, host_ first and listener_ last.
    comms::CloseSession();
    platform::serial::SetComLine(1, nullptr);
  }
  tavotest::SocketHostLine& host() { return *host_; }

 private:
  tavotest::LoopbackListener listener_;
  std::unique_ptr<tavotest::SocketHostLine> host_;
};

// Seconds for n bytes written by the host and read by the terminal one by one.
double PlainCopy(bool paced, size_t n) {
  Line line(paced);
  const auto data = tavotest::TestFile(n);
  const auto start = std::chrono::steady_clock::now();
  // The host writes on its own thread so that the terminal can drain the line meanwhile; one
  // thread doing both could block once the socket buffers were full.
  auto host = std::async(std::launch::async, [&] {
    for (uint8_t b : data) line.host().Write(b);
    line.host().Push();
  });
  size_t got = 0;
  while (got < n) {
    uint8_t b = 0;
    // A failed read adds nothing to got; the loop then waits on the line instead of spinning.
    if (comms::ReceiveByte(b))
      ++got;
    else
      comms::WaitForHostOrKey(1000);
  }
  host.get();
  return SecondsSince(start);
}

double Receive(bool paced, size_t n) {
  Line line(paced);
  const auto data = tavotest::TestFile(n);
  graphics::HostFileName() = "BENCH.BIN";
  // The clock starts with the line already connected and the test data built, so neither counts
  // towards the rate.
  const auto start = std::chrono::steady_clock::now();
  auto host =
      std::async(std::launch::async, [&] { return tavotest::PeerSendFile(line.host(), data); });
  graphics::TmodemReceive();
  // The peer's result comes first: get() waits for its thread, and the file's size is looked up
  // only after the right answer, as file_size throws when the file is missing. The size is
  // compared here, not the contents.
  const bool ok = host.get().answer == 0xFE && fs::file_size("dl/BENCH.BIN") == n;
  const double s = SecondsSince(start);
  if (!ok) std::printf("  (receive did not complete)\n");
  // A file left behind could satisfy the size check of a later run.
  fs::remove("dl/BENCH.BIN");
  return s;
}

double Send(bool paced, size_t n) {
  Line line(paced);
  const auto data = tavotest::TestFile(n);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before TmodemSend needs it.
  std::ofstream("dl/SEND.BIN", std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(n));
  graphics::Draw().Text = "dl/SEND.BIN";
  graphics::HostFileName() = "SEND.BIN";
  const auto start = std::chrono::steady_clock::now();
  auto host =
      std::async(std::launch::async, [&] { return tavotest::PeerReceiveFile(line.host()); });
  graphics::TmodemSend();
  // Here the peer holds the received bytes, so the whole contents are compared.
  const bool ok = host.get().received == data;
  const double s = SecondsSince(start);
  if (!ok) std::printf("  (send did not complete)\n");
  return s;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/tavo-bench-tmodem-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path home = fs::current_path();
  // The relative paths used from here on, dl/ and the font's, resolve inside this scratch
  // directory.
  fs::current_path(tmpl);
  fs::copy_file(fs::path(TAVO_DATA_DIR) / "MAINFONT.FNT", "MAINFONT.FNT");
  fs::create_directory("dl");
  graphics::OpenFontFile();
  comms::Setup().downloadPath = "dl/";
  comms::Setup().baudRate = 38400;
  platform::graph::InitGraph();
  graphics::InitRegionStore();

  constexpr size_t kUnpaced = 16 << 20;
  const double plain = PlainCopy(false, kUnpaced);
  const double receive = Receive(false, kUnpaced);
  const double send = Send(false, kUnpaced);
  // All three runs move the same bytes, so a ratio of times is a ratio of rates: with 0.25 s plain
  // and 0.5 s to receive, 16.8 MB gives 33.6 MB/s, 50% of the ceiling.
  const double mb = kUnpaced / 1e6;
  std::printf("Unpaced loopback, %zu MiB:\n", kUnpaced >> 20);
  std::printf("  plain copy        %8.1f MB/s (ceiling)\n", mb / plain);
  std::printf("  T-MODEM receive   %8.1f MB/s  %5.1f%% of the ceiling\n", mb / receive,
              100 * plain / receive);
  std::printf("  T-MODEM send      %8.1f MB/s  %5.1f%% of the ceiling\n", mb / send,
              100 * plain / send);

  // 38400 baud, 10 bits a byte: 3840 bytes a second at most.
  constexpr size_t kPaced = 24 << 10;
  // 24 KiB is 24576 bytes, at least 6.4 s at this rate; a run of 8 s carries 3072 bytes a second
  // and prints 80%.
  constexpr double kLineBytesPerSecond = 3840;
  const double pacedPlain = PlainCopy(true, kPaced);
  const double pacedReceive = Receive(true, kPaced);
  const double pacedSend = Send(true, kPaced);
  std::printf("Paced at 38400 baud, %zu KiB (file bytes a second / 3840):\n", kPaced >> 10);
  std::printf("  plain copy        %5.1f%% of the line\n",
              100 * kPaced / pacedPlain / kLineBytesPerSecond);
  std::printf("  T-MODEM receive   %5.1f%% of the line\n",
              100 * kPaced / pacedReceive / kLineBytesPerSecond);
  std::printf("  T-MODEM send      %5.1f%% of the line\n",
              100 * kPaced / pacedSend / kLineBytesPerSecond);

  graphics::ClearRegionStore();
  platform::graph::CloseGraph();
  // The process leaves the scratch directory before it is deleted.
  fs::current_path(home);
  fs::remove_all(tmpl);
  return 0;
}

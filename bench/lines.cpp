// Throughput of the network connections over loopback (raw TCP and telnet,
// random data and all-0xFF data, both directions) and the accuracy of a
// paced line at 2400, 9600 and 38400 baud.
#include "../platform/src/serial/lines.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "../platform/src/serial/connection.h"
#include "platform/system.h"
#include "support/loopback.h"

namespace serial = platform::serial;

namespace {

constexpr uint8_t kIac = 255, kWill = 251, kDo = 253, kBinary = 0;
constexpr size_t kChunk = 1 << 20;

enum class Data { Random, AllFF };
enum class Direction { Receive, Send };

std::vector<uint8_t> MakeData(Data kind) {
  std::vector<uint8_t> b(kChunk, 0xFF);
  if (kind == Data::Random) {
    std::mt19937 rng(7);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
  }
  return b;
}

// A loopback peer on its own thread: it sends the wire form of the data
// without end (Receive) or reads and drops everything (Send).
class Peer {
 public:
  // wire_ is complete before the thread starts and is not changed afterwards, so Run reads it
  // without a lock.
  Peer(bool telnet, Direction direction, const std::vector<uint8_t>& data) {
    for (uint8_t b : data) {
      wire_.push_back(b);
      if (telnet && b == kIac) wire_.push_back(kIac);
    }
    thread_ = std::thread([this, telnet, direction] { Run(telnet, direction); });
  }
  // Once connected, Run waits at most 50 ms at a time before it looks at stop_ again, so the join
  // returns soon without the socket being shut down from here.
  ~Peer() {
    stop_ = true;
    thread_.join();
  }
  uint16_t Port() const { return listener_.port; }

 private:
  void Run(bool telnet, Direction direction) {
    const int fd = listener_.Accept(5000);
    if (fd < 0) return;
    if (telnet) {
      const uint8_t agree[] = {kIac, kWill, kBinary, kIac, kDo, kBinary};
      // Binary mode is offered both ways ahead of the data. MSG_NOSIGNAL makes a closed connection
      // an error return; otherwise SIGPIPE would end the whole benchmark.
      send(fd, agree, sizeof agree, MSG_NOSIGNAL);
    }
    std::vector<uint8_t> sink(1 << 16);
    while (!stop_) {
      // Only the measured direction is polled, so when sending, the peer leaves whatever the other
      // side writes unread.
      pollfd q{fd, static_cast<short>(direction == Direction::Receive ? POLLOUT : POLLIN), 0};
      if (poll(&q, 1, 50) <= 0) continue;
      // With MSG_DONTWAIT, send takes what fits and returns. A blocking send of the whole 1 MiB or
      // more could hold the thread past a stop request.
      const ssize_t n = direction == Direction::Receive
                            ? send(fd, wire_.data(), wire_.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                            : recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
      // Zero from recv means the other side has closed. EAGAIN and EINTR are passing conditions
      // and lead back to the poll.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
    close(fd);
  }

  tavotest::LoopbackListener listener_;
  std::vector<uint8_t> wire_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

// One turn of the connection's work: waits for the events it asks for, then services it. Service
// runs after a timeout too, and the 100 ms limit lets the callers look at the state again.
void Pump(serial::Connection& c) {
  pollfd p{c.Fd(),
           static_cast<short>((c.WantsRead() ? POLLIN : 0) | (c.WantsWrite() ? POLLOUT : 0)), 0};
  poll(&p, 1, 100);
  c.Service();
}

void BM_Connection(benchmark::State& state, bool telnet, Data kind, Direction direction) {
  const std::vector<uint8_t> data = MakeData(kind);
  // Declared before the connection, so it is destroyed after it: the connection closes first, and
  // then the peer is stopped and joined.
  Peer peer(telnet, direction, data);
  // The connection is pumped until it leaves Connecting. A failed attempt is not reported there;
  // the loop below then moves nothing and ends in the error after it.
  auto c = serial::Connect("127.0.0.1", peer.Port(), telnet);
  while (c->GetState() == serial::Connection::State::Connecting) Pump(*c);
  std::vector<uint8_t> buf(1 << 16);
  for (auto _ : state) {
    size_t moved = 0;
    while (moved < kChunk && c->GetState() == serial::Connection::State::Open) {
      // Wait only when there is nothing to take or no room to give.
      if (direction == Direction::Receive) {
        // The read is capped at what the iteration still lacks, so each full one moves exactly
        // kChunk bytes and any surplus stays queued for the next.
        moved += c->Read(buf.data(), std::min(buf.size(), kChunk - moved));
        if (moved < kChunk && c->InputQueued() == 0) Pump(*c);
      } else {
        const size_t want = kChunk - moved;
        // Write may take only part: with 1,000,000 bytes moved, want is 48,576, and a smaller
        // result means there is no more room until Pump has run. Bytes count once accepted, even
        // if they have not yet left.
        const size_t accepted = c->Write(data.data() + moved, want);
        moved += accepted;
        if (accepted < want) Pump(*c);
      }
    }
    if (moved < kChunk) state.SkipWithError("the connection closed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

BENCHMARK_CAPTURE(BM_Connection, tcp_receive_random, false, Data::Random, Direction::Receive)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Connection, tcp_send_random, false, Data::Random, Direction::Send)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Connection, tcp_receive_allFF, false, Data::AllFF, Direction::Receive)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Connection, telnet_receive_random, true, Data::Random, Direction::Receive)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Connection, telnet_send_random, true, Data::Random, Direction::Send)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Connection, telnet_receive_allFF, true, Data::AllFF, Direction::Receive)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Connection, telnet_send_allFF, true, Data::AllFF, Direction::Send)
    ->UseRealTime();

// A paced tcp line at the given baud: the rate achieved against the
// nominal baud / 10 bytes a second, after the opening burst.
void BM_PacedLine(benchmark::State& state, Direction direction) {
  const uint32_t baud = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> data = MakeData(Data::Random);
  Peer peer(false, direction, data);
  setenv("TAVOTERM_PACE", "1", 1);
  auto line = serial::MakeNetworkLine("127.0.0.1", peer.Port(), false);
  const bool opened = line->Open(baud);
  // Unset before the result is checked, so that neither way out leaves pacing switched on for a
  // later line.
  unsetenv("TAVOTERM_PACE");
  if (!opened) {
    state.SkipWithError("the line did not open");
    return;
  }
  // At 2400 baud this is 480 bytes, at 38400 it is 7680.
  const size_t bytes = baud / 10 * 2;  // two seconds' worth
  std::vector<uint8_t> buf(4096);
  // Moves exactly want bytes in pieces of at most 4096, sleeping only when still short. Each write
  // starts again at the front of data, which is far longer than one piece.
  auto move = [&](size_t want) {
    size_t moved = 0;
    while (moved < want) {
      const size_t room = std::min(buf.size(), want - moved);
      moved += direction == Direction::Receive ? line->Read(buf.data(), room)
                                               : line->Write(data.data(), room);
      if (moved < want) platform::WaitEvent(1000);
    }
  };
  double errorPercent = 0;
  for (auto _ : state) {
    // A tenth of a second's bytes, 24 at 2400 baud, pass before the clock starts; counted in, the
    // burst would make the line look too fast.
    move(baud / 10 / 10);  // past the opening burst
    const uint64_t start = serial::Pacer::NowNs();
    move(bytes);
    const double seconds = static_cast<double>(serial::Pacer::NowNs() - start) / 1e9;
    const double rate = static_cast<double>(bytes) / seconds;
    // Ten bits go to a byte, so 2400 baud should give 240 bytes a second. If 480 bytes took 2.5 s,
    // the rate would be 192 and the error -20 percent.
    errorPercent = (rate / (baud / 10.0) - 1.0) * 100.0;
    state.counters["bytes_per_s"] = rate;
  }
  state.counters["error_pct"] = errorPercent;
  line->Close();
}

// One iteration is enough, since it already spans about two seconds of line time. The argument is
// the baud rate read through state.range(0).
BENCHMARK_CAPTURE(BM_PacedLine, receive, Direction::Receive)
    ->Arg(2400)
    ->Arg(9600)
    ->Arg(38400)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PacedLine, send, Direction::Send)
    ->Arg(2400)
    ->Arg(9600)
    ->Arg(38400)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Bytes per second through the serial kit over loopback lines: a tcp line on
// COM2 and a telnet line on COM3, each talking to a peer thread here. Random
// data and all-0xFF data (which telnet doubles on the wire) both ways.
#include "comms/kit.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace {

constexpr size_t kBlock = 1 << 20;  // bytes per iteration
constexpr uint8_t kIac = 255;

enum class Data { Random, AllFF };

// The fixed seed gives each run the same bytes, so figures from two runs can be compared. For
// AllFF the initial fill is already the result.
std::vector<uint8_t> MakeData(Data kind) {
  std::vector<uint8_t> d(kBlock, 0xFF);
  if (kind == Data::Random) {
    std::mt19937 rng(42);
    for (uint8_t& b : d) b = static_cast<uint8_t>(rng());
  }
  return d;
}

// The far end of one line: sends blocks on request, or counts the data bytes
// it receives (telnet commands skipped, doubled 0xFF counted once).
class Peer {
 public:
  // The thread starts in the body, when the members declared after thread_ exist too. Started from
  // the initialiser list, Run could lock m_ before it was constructed.
  explicit Peer(bool telnet) : telnet_(telnet) {
    thread_ = std::thread([this] { Run(); });
  }
  // quit_ is set under the lock so that a sender about to wait cannot miss it. The shutdowns then
  // release a thread blocked in accept, read or write, and fd_ is closed only after the join, so
  // its number cannot be reused while Run or the sender still holds it.
  ~Peer() {
    {
      std::lock_guard<std::mutex> lock(m_);
      quit_ = true;
    }
    cv_.notify_all();
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    shutdown(listener_.fd, SHUT_RDWR);
    thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  uint16_t Port() const { return listener_.port; }

  // Hands one block to the sender thread, replacing a block not yet taken, so a caller must have
  // received the last one before it sends again. The wire form is built before locking: on telnet
  // the bytes 41 FF become 41 FF FF, and the reserve covers the worst case of every byte doubled.
  void Send(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> wire;
    wire.reserve(data.size() * 2);
    for (uint8_t b : data) {
      wire.push_back(b);
      if (telnet_ && b == kIac) wire.push_back(kIac);
    }
    std::lock_guard<std::mutex> lock(m_);
    toSend_ = std::move(wire);
    cv_.notify_all();
  }
  // Waits until the peer has received n data bytes since the last call.
  bool WaitReceived(size_t n) {
    std::unique_lock<std::mutex> lock(m_);
    bool ok = cv_.wait_for(lock, std::chrono::seconds(30), [&] { return received_ >= n; });
    // Takes off only what was asked for, so a surplus counts towards the next call: 300 received
    // with n = 255 leaves 45. After a timeout with 100 received, min brings the count to 0 instead
    // of letting the unsigned value wrap.
    received_ -= std::min(received_, n);
    return ok;
  }

 private:
  void Run() {
    fd_ = accept(listener_.fd, nullptr, nullptr);
    if (fd_ < 0) return;
    if (telnet_) {
      // Binary both ways, offered before any data so no reply can split it.
      const uint8_t binary[] = {kIac, 251, 0, kIac, 253, 0};
      if (write(fd_, binary, sizeof binary) != sizeof binary) return;
    }
    // Writing has its own thread so that a write blocked on a full socket never stops the reading
    // below. fd_ is set before this thread starts and not changed afterwards.
    std::thread sender([this] {
      for (;;) {
        std::vector<uint8_t> wire;
        {
          std::unique_lock<std::mutex> lock(m_);
          cv_.wait(lock, [&] { return quit_ || !toSend_.empty(); });
          if (quit_) return;
          // The swap leaves toSend_ empty, which marks the block as taken, and lets the slow
          // writes run without the lock.
          wire.swap(toSend_);
        }
        for (size_t off = 0; off < wire.size();) {
          ssize_t n = write(fd_, wire.data() + off, wire.size() - off);
          if (n <= 0) return;
          off += static_cast<size_t>(n);
        }
      }
    });
    std::vector<uint8_t> buf(65536);
    // skip and iac live outside the read loop because a command or a doubled 0xFF can be split
    // between two reads.
    int skip = 0;  // bytes of a telnet command still to skip
    bool iac = false;
    for (;;) {
      ssize_t n = read(fd_, buf.data(), buf.size());
      if (n <= 0) break;
      size_t data = 0;
      // On telnet, FF FB 00 41 FF FF counts as two data bytes: FF FB sets skip to 1, 00 is
      // skipped, 41 counts, and the last pair counts once.
      for (ssize_t i = 0; i < n; ++i) {
        const uint8_t b = buf[static_cast<size_t>(i)];
        if (!telnet_) {
          ++data;
        } else if (skip > 0) {
          --skip;
        } else if (iac) {
          iac = false;
          if (b == kIac) {
            ++data;
          } else if (b >= 251) {
            skip = 1;  // WILL, WONT, DO, DONT and their option
          }
        } else if (b == kIac) {
          iac = true;
        } else {
          ++data;
        }
      }
      std::lock_guard<std::mutex> lock(m_);
      received_ += data;
      cv_.notify_all();
    }
    sender.join();
  }

  bool telnet_;
  tavotest::LoopbackListener listener_;
  int fd_ = -1;
  std::thread thread_;
  // Guards toSend_, received_ and quit_. The sender and WaitReceived both wait on cv_ for
  // different conditions, hence notify_all and a predicate in each wait.
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<uint8_t> toSend_;
  size_t received_ = 0;
  bool quit_ = false;
};

struct Line {
  Peer* peer;
  comms::PortHandle port;
};

// Sets up both lines on the first call and shares them among all the benchmarks. The peers come
// first because their ports go into the variables, which must be set before InitKit. They are
// never deleted, so the connections last until the process ends.
Line& TheLine(bool telnet) {
  static Peer* tcpPeer = nullptr;
  static Peer* telnetPeer = nullptr;
  static Line tcp{}, tel{};
  if (!tcpPeer) {
    // The lines are made from the environment on first use.
    tcpPeer = new Peer(false);
    telnetPeer = new Peer(true);
    setenv("TAVOTERM_COM2", ("tcp:127.0.0.1:" + std::to_string(tcpPeer->Port())).c_str(), 1);
    setenv("TAVOTERM_COM3", ("telnet:127.0.0.1:" + std::to_string(telnetPeer->Port())).c_str(), 1);
    comms::InitKit();
    // Port numbers count from 0 here: 1 is COM2 and 2 is COM3.
    tcp = {tcpPeer, comms::OpenPort(1, 38400)};
    tel = {telnetPeer, comms::OpenPort(2, 38400)};
    if (tcp.port == comms::kNoPort || tel.port == comms::kNoPort) {
      std::fprintf(stderr, "the loopback lines did not open\n");
      std::exit(1);
    }
  }
  return telnet ? tel : tcp;
}

void Receive(benchmark::State& state, bool telnet, Data kind) {
  Line& line = TheLine(telnet);
  const std::vector<uint8_t> data = MakeData(kind);
  for (auto _ : state) {
    line.peer->Send(data);
    size_t got = 0;
    bool same = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got < kBlock) {
      const uint8_t b = comms::ReadByte(line.port);
      // The status must be looked at straight after the read, since it alone tells a received byte
      // from an empty line; with nothing waiting, b is dropped. The clock is read only in that
      // case, which keeps it out of the path of each byte.
      if (comms::KitStatus() == comms::kKitNothingWaiting) {
        if (std::chrono::steady_clock::now() > deadline) break;
        comms::WaitForInput(line.port, 1000);
        continue;
      }
      // A mismatch is only noted, and reading goes on to the end of the block, so that its
      // remainder is not left on the shared line for the next benchmark.
      same = same && b == data[got];
      ++got;
    }
    if (got < kBlock) {
      state.SkipWithError("the block did not arrive");
      break;
    }
    if (!same) state.SkipWithError("received bytes differ from those sent");
  }
  // Counts data bytes, not wire bytes: an all-0xFF telnet block is 1 MiB here though 2 MiB crossed
  // the socket.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}

void Send(benchmark::State& state, bool telnet, Data kind) {
  Line& line = TheLine(telnet);
  const std::vector<uint8_t> data = MakeData(kind);
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  constexpr size_t kChunk = 255;  // the session's longest string
  for (auto _ : state) {
    // substr shortens the last piece by itself: 1,048,576 bytes make 4112 pieces of 255 and one of
    // 16.
    for (size_t off = 0; off < text.size(); off += kChunk)
      comms::WriteTextWait(line.port, text.substr(off, kChunk), 182);
    comms::DrainOutput(line.port, 1192);
    // The iteration ends only when the far end has counted the block, so bytes still in a buffer
    // are not credited as sent.
    if (!line.peer->WaitReceived(kBlock)) state.SkipWithError("the peer did not get every byte");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}

// Real time is used in all these because much of the work is done in the peer's threads or spent
// waiting, which this thread's processor time would leave out.
BENCHMARK_CAPTURE(Receive, tcp_random, false, Data::Random)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Receive, tcp_all_ff, false, Data::AllFF)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Receive, telnet_random, true, Data::Random)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Receive, telnet_all_ff, true, Data::AllFF)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Send, tcp_random, false, Data::Random)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Send, tcp_all_ff, false, Data::AllFF)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Send, telnet_random, true, Data::Random)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Send, telnet_all_ff, true, Data::AllFF)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// X/Y/ZMODEM against lrzsz, with lrzsz against itself as the anchor in the
// same run:
//   speed    ZMODEM, 16 MiB of random data over a pseudo-terminal: ours to rz,
//            sz to ours, and sz to rz on one pseudo-terminal pair; each the
//            median of five runs, ours as a ratio of the anchor's rate.
//   paced    a line of 38400 baud with 2 ms of latency each way (a relay
//            between the two ends, and TAVOTERM_PACE=1 on our side): the
//            share of the line's capacity that carries file data, for ZMODEM
//            (random data and text) and YMODEM-1K, both ways, beside lrzsz
//            to lrzsz. BENCH_NO_OWN_PACE=1 leaves the pacing to the relay.
//   hangs    XMODEM-1K and YMODEM on a pseudo-terminal at full speed, 100
//            runs each way: how many ended well, failed, or hung (did not end
//            within a minute).
// Pick sections by name on the command line (all by default). Sizes:
// BENCH_SPEED_MIB (16), BENCH_PACED_KIB (128), BENCH_HANG_RUNS (100).
//
// The same binary is the relay: "transfers line BAUD LATENCY_MS A [B]" runs
// command A (and B) on pseudo-terminals and carries bytes between them, or
// between A and its own standard input and output when B is absent.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "comms/kit.h"
#include "comms/transfer.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "serial/lines.h"

namespace {

namespace fs = std::filesystem;
using benchutil::Clock;
using benchutil::SecondsSince;

constexpr int kCom = 3;
constexpr comms::PortHandle kPort = kCom - 1;
constexpr uint32_t kPacedBaud = 38400;
constexpr int kLatencyMs = 2;

size_t EnvSize(const char* name, size_t fallback) {
  const char* v = getenv(name);
  return v && atol(v) > 0 ? static_cast<size_t>(atol(v)) : fallback;
}

std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteRandom(const fs::path& p, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  std::ofstream(p, std::ios::binary) << s;
}

// ---------------------------------------------------------------- the relay

// A command on its own pseudo-terminal, in raw mode.
struct PtyChild {
  pid_t pid = -1;
  int fd = -1;
};

// In a child: the command runs with fd as its standard input and output.
[[noreturn]] void ExecOn(int fd, const std::string& command) {
  dup2(fd, 0);
  dup2(fd, 1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  for (int f = 3; f < 256; ++f) close(f);
  execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

PtyChild Spawn(const std::string& command) {
  PtyChild c;
  int slave = -1;
  termios raw{};
  cfmakeraw(&raw);
  if (openpty(&c.fd, &slave, nullptr, &raw, nullptr) != 0) return c;
  c.pid = fork();
  if (c.pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    ExecOn(slave, command);
  }
  close(slave);
  fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) | O_NONBLOCK);
  return c;
}

// One direction of the line: bytes leave at the baud rate, each no sooner
// than the latency after it came in. The relay reads no more than a UART's
// and a driver's worth ahead, so a writer feels the line's speed.
struct Direction {
  Direction(int f, int t) : from(f), to(t) {}
  int from = -1, to = -1;
  bool fromOpen = true;
  std::deque<std::pair<uint8_t, double>> queue;  // byte, time it may leave
  double freeAt = 0;                             // when the line is free again
  static constexpr size_t kAhead = 4096;

  void Read(double now, double latency, double byteTime) {
    uint8_t buf[4096];
    while (fromOpen && queue.size() < kAhead) {
      const ssize_t n = read(from, buf, std::min(sizeof buf, kAhead - queue.size()));
      if (n > 0) {
        for (ssize_t i = 0; i < n; ++i) {
          freeAt = std::max(freeAt, now + latency) + byteTime;
          queue.emplace_back(buf[i], freeAt);
        }
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
      } else {
        fromOpen = false;  // the command has gone (EIO on a pseudo-terminal)
      }
    }
  }
  // Seconds until the next byte may leave, or -1 when none waits.
  double Write(double now) {
    uint8_t buf[4096];
    size_t n = 0;
    while (n < sizeof buf && n < queue.size() && queue[n].second <= now) {
      buf[n] = queue[n].first;
      ++n;
    }
    if (n > 0) {
      const ssize_t put = write(to, buf, n);
      if (put > 0) queue.erase(queue.begin(), queue.begin() + put);
      if (put < 0 && errno != EAGAIN && errno != EINTR) queue.clear();
    }
    if (queue.empty()) return -1;
    return std::max(0.0, queue.front().second - now);
  }
};

int RelayMain(uint32_t baud, double latencyMs, const std::string& a, const std::string& b) {
  signal(SIGPIPE, SIG_IGN);
  const double byteTime = baud ? 10.0 / baud : 0, latency = latencyMs / 1000;
  PtyChild first = Spawn(a), second;
  int inFd = 0, outFd = 1;
  if (!b.empty()) {
    second = Spawn(b);
    inFd = outFd = second.fd;
  } else {
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
  }
  if (first.pid < 0 || (!b.empty() && second.pid < 0)) return 2;
  Direction toFirst{inFd, first.fd}, fromFirst{first.fd, outFd};
  const auto start = Clock::now();
  for (;;) {
    const double now = SecondsSince(start);
    toFirst.Read(now, latency, byteTime);
    fromFirst.Read(now, latency, byteTime);
    double wait = -1;
    for (Direction* d : {&toFirst, &fromFirst}) {
      const double w = d->Write(SecondsSince(start));
      if (w >= 0 && (wait < 0 || w < wait)) wait = w;
    }
    // Done when a command has gone and what it said has been delivered.
    const bool firstGone = !fromFirst.fromOpen && fromFirst.queue.empty();
    const bool secondGone = !b.empty() && !toFirst.fromOpen && toFirst.queue.empty();
    if (firstGone || secondGone || (b.empty() && !toFirst.fromOpen)) break;
    std::vector<pollfd> fds;
    for (Direction* d : {&toFirst, &fromFirst}) {
      if (d->fromOpen && d->queue.size() < Direction::kAhead) fds.push_back({d->from, POLLIN, 0});
      if (!d->queue.empty() && wait == 0) fds.push_back({d->to, POLLOUT, 0});
    }
    const timespec ts{static_cast<time_t>(wait),
                      static_cast<long>((wait - static_cast<long>(wait)) * 1e9)};
    ppoll(fds.data(), fds.size(), wait < 0 ? nullptr : &ts, nullptr);
  }
  // The other command has lost its line: hang it up, as a modem would.
  for (const PtyChild* c : {&first, &second}) {
    if (c->pid < 0) continue;
    close(c->fd);
    const auto end = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(c->pid, &status, WNOHANG) == 0) {
      if (Clock::now() > end) {
        kill(c->pid, SIGKILL);
        waitpid(c->pid, &status, 0);
        break;
      }
      usleep(1000);
    }
  }
  return 0;
}

// ------------------------------------------------------------ the two sides

std::string self;  // this binary, to run the relay

struct Dirs {
  fs::path root, ours, theirs;
};

std::string InDir(const fs::path& dir, const std::string& command) {
  return "cd " + Quote(dir.string()) + " && exec " + command;
}

// Opens our port on a command (behind the relay when paced).
void OpenOn(const std::string& command, bool paced) {
  std::string line = command;
  if (paced) {
    if (!getenv("BENCH_NO_OWN_PACE")) setenv("TAVOTERM_PACE", "1", 1);
    line = Quote(self) + " line " + std::to_string(kPacedBaud) + " " + std::to_string(kLatencyMs) +
           " " + Quote(command);
  } else {
    unsetenv("TAVOTERM_PACE");
  }
  platform::serial::SetComLine(kCom, platform::serial::MakeLineFromSetting("exec:" + line));
  comms::OpenPort(kPort, paced ? kPacedBaud : 115200);
  comms::SetWaitHook(kPort, [] { return !comms::CarrierPresent(kPort); });
}

void ClosePort() {
  for (int i = 0; i < 1000 && comms::CarrierPresent(kPort); ++i) platform::Delay(10);
  comms::ClosePort(kPort);
  platform::serial::SetComLine(kCom, nullptr);
}

struct Outcome {
  bool ok = false;
  double seconds = 0;
};

enum class Proto { Zmodem, Ymodem1K, Xmodem1K, Ymodem };

comms::Transfer* Make(Proto p) {
  switch (p) {
    case Proto::Zmodem:
      return comms::NewZmodem(kPort);
    case Proto::Ymodem1K:
      return comms::NewYmodem(kPort, true, false);
    case Proto::Xmodem1K:
      return comms::NewXmodem(kPort, true, false);
    case Proto::Ymodem:
      return comms::NewYmodem(kPort, false, false);
  }
  return nullptr;
}

bool IsX(Proto p) {
  return p == Proto::Xmodem1K;
}

// lrzsz's receiver and sender for a protocol.
const char* TheirReceiver(Proto p) {
  return p == Proto::Zmodem ? "rz -b -y" : IsX(p) ? "rx -b -c" : "rb -b -y";
}
const char* TheirSender(Proto p) {
  return p == Proto::Zmodem     ? "sz -b"
         : IsX(p)               ? "sx -b -k"
         : p == Proto::Ymodem1K ? "sb -b -k"
                                : "sb -b";
}

// XMODEM pads to its block with ^Z.
bool Same(const std::string& sent, const std::string& got, Proto p) {
  if (!IsX(p)) return sent == got;
  return got.size() >= sent.size() && got.compare(0, sent.size(), sent) == 0 &&
         got.find_first_not_of('\x1A', sent.size()) == std::string::npos;
}

// Ours sends file (in dirs.ours) to lrzsz; the time runs from the port's
// opening (the peer's start) to the end of our transfer.
Outcome OursSends(const Dirs& d, Proto p, const std::string& name, bool paced) {
  fs::remove(d.theirs / name);
  const auto start = Clock::now();
  OpenOn(InDir(d.theirs, std::string(TheirReceiver(p)) + (IsX(p) ? " " + Quote(name) : "")), paced);
  comms::Transfer* t = Make(p);
  comms::SetSendName(t, (d.ours / name).string());
  comms::RunSend(t);
  Outcome o{comms::TransferSucceeded(*t), SecondsSince(start)};
  comms::FreeTransfer(t);
  ClosePort();
  o.ok = o.ok && Same(ReadFile(d.ours / name), ReadFile(d.theirs / name), p);
  return o;
}

Outcome OursReceives(const Dirs& d, Proto p, const std::string& name, bool paced) {
  fs::remove(d.ours / name);
  const auto start = Clock::now();
  OpenOn(InDir(d.theirs, std::string(TheirSender(p)) + " " + Quote(name)), paced);
  comms::Transfer* t = Make(p);
  comms::SetReceiveDirectory(t, d.ours.string());
  comms::SetReceiveName(t, name);
  comms::SetExistingFileAction(t, comms::kExistingOverwrite);
  comms::RunReceive(t);
  Outcome o{comms::TransferSucceeded(*t), SecondsSince(start)};
  comms::FreeTransfer(t);
  ClosePort();
  o.ok = o.ok && Same(ReadFile(d.theirs / name), ReadFile(d.ours / name), p);
  return o;
}

// lrzsz to lrzsz: sz in "theirs" to rz in "ours", through the relay when
// paced, else on the two ends of one pseudo-terminal pair. The time runs
// until both have exited; a run is cut after limit seconds.
Outcome LrzszPair(const Dirs& d, Proto p, const std::string& name, bool paced, double limit = 600) {
  fs::remove(d.ours / name);
  const std::string send = InDir(d.theirs, std::string(TheirSender(p)) + " " + Quote(name));
  const std::string receive =
      InDir(d.ours, std::string(TheirReceiver(p)) + (IsX(p) ? " " + Quote(name) : ""));
  const auto start = Clock::now();
  std::vector<pid_t> pids;
  if (paced) {
    const pid_t pid = fork();
    if (pid == 0) {
      execl(self.c_str(), self.c_str(), "line", std::to_string(kPacedBaud).c_str(),
            std::to_string(kLatencyMs).c_str(), send.c_str(), receive.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    pids.push_back(pid);
  } else {
    // One pair: the sender on the terminal side, the receiver on the master.
    int master = -1, slave = -1;
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return {};
    for (int side = 0; side < 2; ++side) {
      const pid_t pid = fork();
      if (pid == 0) {
        if (side == 0) setsid();
        ExecOn(side == 0 ? slave : master, side == 0 ? send : receive);
      }
      pids.push_back(pid);
    }
    close(master);
    close(slave);
  }
  bool ok = true;
  for (pid_t pid : pids) {
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (SecondsSince(start) > limit) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ok = false;
        break;
      }
      usleep(2000);
    }
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  Outcome o{ok, SecondsSince(start)};
  o.ok = o.ok && Same(ReadFile(d.theirs / name), ReadFile(d.ours / name), p);
  return o;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ---------------------------------------------------------------- sections

int Speed(const Dirs& d) {
  const size_t size = EnvSize("BENCH_SPEED_MIB", 16) << 20;
  const double mb = size / 1e6;
  WriteRandom(d.ours / "big.bin", size, 1);
  WriteRandom(d.theirs / "big.bin", size, 1);
  std::vector<double> anchor, send, receive;
  int failures = 0;
  for (int run = 0; run < 5; ++run) {
    for (int which = 0; which < 3; ++which) {
      const Outcome o = which == 0   ? LrzszPair(d, Proto::Zmodem, "big.bin", false, 120)
                        : which == 1 ? OursSends(d, Proto::Zmodem, "big.bin", false)
                                     : OursReceives(d, Proto::Zmodem, "big.bin", false);
      if (!o.ok) ++failures;
      (which == 0 ? anchor : which == 1 ? send : receive).push_back(o.seconds);
    }
  }
  auto list = [](const std::vector<double>& v) {
    std::string s;
    for (double x : v) s += (s.empty() ? "" : " ") + std::to_string(x).substr(0, 5);
    return s;
  };
  const double a = Median(anchor);
  std::printf("ZMODEM, %zu MiB of random data over a pseudo-terminal (median of 5; runs in s)\n",
              size >> 20);
  std::printf("  lrzsz sz -> lrzsz rz : %8.2f MB/s  (anchor)       [%s]\n", mb / a,
              list(anchor).c_str());
  std::printf("  ours     -> lrzsz rz : %8.2f MB/s  ratio %6.2f   [%s]\n", mb / Median(send),
              a / Median(send), list(send).c_str());
  std::printf("  lrzsz sz -> ours     : %8.2f MB/s  ratio %6.2f   [%s]\n", mb / Median(receive),
              a / Median(receive), list(receive).c_str());
  if (failures) std::printf("  %d runs FAILED\n", failures);
  return failures;
}

// Text of words and CR LF line ends: next to nothing in it needs escaping.
void WriteText(const fs::path& p, size_t n, uint32_t seed) {
  static const char* const kWords[] = {"the",   "caller", "board", "file", "area",  "message",
                                       "sysop", "upload", "new",   "of",   "baud",  "and",
                                       "menu",  "door",   "game",  "to",   "ZMODEM"};
  std::mt19937 rng(seed);
  std::string s;
  size_t column = 0;
  while (s.size() < n) {
    const std::string w = kWords[rng() % std::size(kWords)];
    if (column + w.size() > 72) {
      s += "\r\n";
      column = 0;
    }
    s += w + " ";
    column += w.size() + 1;
  }
  s.resize(n);
  std::ofstream(p, std::ios::binary) << s;
}

int Paced(const Dirs& d) {
  const size_t size = EnvSize("BENCH_PACED_KIB", 128) << 10;
  const double capacity = kPacedBaud / 10.0;  // bytes a second
  std::printf("%u baud, %d ms latency each way, %zu KiB: file bytes / line capacity%s\n",
              kPacedBaud, kLatencyMs, size >> 10,
              getenv("BENCH_NO_OWN_PACE") ? " (our side not paced itself)" : "");
  int failures = 0;
  const struct {
    Proto proto;
    bool text;
    const char* name;
  } kCases[] = {{Proto::Zmodem, false, "ZMODEM    random"},
                {Proto::Zmodem, true, "ZMODEM    text  "},
                {Proto::Ymodem1K, false, "YMODEM-1K random"}};
  for (const auto& c : kCases) {
    for (const fs::path& dir : {d.ours, d.theirs}) {
      if (c.text) {
        WriteText(dir / "paced.bin", size, 2);
      } else {
        WriteRandom(dir / "paced.bin", size, 2);
      }
    }
    const Outcome anchor = LrzszPair(d, c.proto, "paced.bin", true);
    const Outcome send = OursSends(d, c.proto, "paced.bin", true);
    const Outcome receive = OursReceives(d, c.proto, "paced.bin", true);
    auto share = [&](const Outcome& o) { return 100.0 * size / (o.seconds * capacity); };
    std::printf("  %s lrzsz -> lrzsz %5.1f%%   ours -> lrzsz %5.1f%%   lrzsz -> ours %5.1f%%%s\n",
                c.name, share(anchor), share(send), share(receive),
                anchor.ok && send.ok && receive.ok ? "" : "   (a run FAILED)");
    std::fflush(stdout);
    failures += !anchor.ok + !send.ok + !receive.ok;
  }
  return failures;
}

int Hangs(const Dirs& d) {
  const int runs = static_cast<int>(EnvSize("BENCH_HANG_RUNS", 100));
  const size_t size = 20000;
  WriteRandom(d.ours / "small.bin", size, 3);
  WriteRandom(d.theirs / "small.bin", size, 3);
  std::printf(
      "%d runs each, %zu bytes, pseudo-terminal at full speed: ok / failed / hung, longest run\n",
      runs, size);
  int bad = 0;
  for (Proto p : {Proto::Xmodem1K, Proto::Ymodem}) {
    for (bool send : {true, false}) {
      int ok = 0, failed = 0, hung = 0;
      double longest = 0;
      for (int i = 0; i < runs; ++i) {
        const Outcome o =
            send ? OursSends(d, p, "small.bin", false) : OursReceives(d, p, "small.bin", false);
        longest = std::max(longest, o.seconds);
        if (o.seconds > 60)
          ++hung;
        else if (o.ok)
          ++ok;
        else
          ++failed;
      }
      std::printf("  %s %s : %3d / %3d / %3d   %.2f s\n", IsX(p) ? "XMODEM-1K" : "YMODEM   ",
                  send ? "ours -> lrzsz" : "lrzsz -> ours", ok, failed, hung, longest);
      bad += failed + hung;
    }
  }
  // lrzsz against itself, for comparison; a run is cut after 20 s.
  const int theirRuns = std::min(runs, 20);
  std::fflush(stdout);
  for (Proto p : {Proto::Xmodem1K, Proto::Ymodem}) {
    int ok = 0, stuck = 0;
    for (int i = 0; i < theirRuns; ++i) {
      const Outcome o = LrzszPair(d, p, "small.bin", false, 20);
      if (o.ok) ++ok;
      if (o.seconds >= 20) ++stuck;
    }
    std::printf("  %s lrzsz -> lrzsz: %d of %d ended well, %d cut after 20 s\n",
                IsX(p) ? "XMODEM-1K" : "YMODEM   ", ok, theirRuns, stuck);
  }
  return bad;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "line") == 0) {
    return RelayMain(static_cast<uint32_t>(atol(argv[2])), atof(argv[3]), argv[4],
                     argc >= 6 ? argv[5] : "");
  }
  self = fs::canonical("/proc/self/exe").string();
  std::vector<std::string> sections(argv + 1, argv + argc);
  if (sections.empty()) sections = {"speed", "paced", "hangs"};
  comms::InitKit();
  char tmpl[] = "/tmp/tavo-xbench-XXXXXX";
  Dirs d;
  d.root = mkdtemp(tmpl);
  d.ours = d.root / "ours";
  d.theirs = d.root / "theirs";
  fs::create_directories(d.ours);
  fs::create_directories(d.theirs);
  int failures = 0;
  for (const std::string& s : sections) {
    if (s == "speed") failures += Speed(d);
    if (s == "paced") failures += Paced(d);
    if (s == "hangs") failures += Hangs(d);
    std::fflush(stdout);
  }
  std::error_code ec;
  fs::remove_all(d.root, ec);
  return failures == 0 ? 0 : 1;
}

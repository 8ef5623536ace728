// The canonical heavy scene (tools/gfxscene) end to end: sent over a loopback
// TCP line into the real program running headless, timed from the first byte
// sent to the reply of a table checksum (56, 255) put after the last scene.
// The scene asks for checksums of its own, so the clock stops when the reply
// count of the whole stream is in: the last reply can only come from the last
// command. The anchor, in rounds interleaved with it, is the same bytes
// through the command loop from memory in this process, which also says which
// replies to expect. Then the program's wake-ups while idle in graphics mode.
//
// TAVO_BENCH_RUNS rounds (5), TAVO_E2E_SCENES scenes a round (20),
// TAVO_IDLE_SECONDS of idle watched (10).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "bench_util.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "graphics/font.h"
#include "graphics/regions.h"
#include "graphics/state.h"
#include "platform/graph.h"
#include "platform/serial.h"
#include "support/headless_graphics.h"
#include "support/loopback.h"
#include "support/program_runner.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using benchutil::Clock;
using benchutil::SecondsSince;

// The host reads eight replies at a time (see Host::Exchange).
constexpr size_t kReadBatch = 24;

const std::string kChecksum("\x38\xff", 2);  // opcode 56 and its guard byte
constexpr char kChecksumReply = '\x8e';      // 142, then the sum high and low

int EnvInt(const char* name, int fallback) {
  const char* v = getenv(name);
  return v && atoi(v) > 0 ? atoi(v) : fallback;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// The memory line, keeping what the program sends: the replies to expect.
class RecordingLine : public tavotest::MemoryLine {
 public:
  size_t Write(const uint8_t* data, size_t n) override {
    sent.append(reinterpret_cast<const char*>(data), n);
    return n;
  }
  std::string sent;
};

// The program's graphics side in this process, as the headless graphics
// support sets it up, but on a line that records the replies.
RecordingLine* StartInProcess() {
  RecordingLine* recording = tavotest::StartHeadlessGraphics<RecordingLine>();
  if (!recording) return nullptr;
  platform::graph::InitGraph();
  graphics::ClearTables();
  graphics::ResetDrawState();
  graphics::ClearRegionStore();
  return recording;
}

// Seconds the loop takes for the bytes; their replies are left in the line.
double FromMemory(RecordingLine& line, const std::string& bytes) {
  line.sent.clear();
  line.Feed(bytes);
  const auto start = Clock::now();
  while (app::GraphicsLoopPass()) {
  }
  return SecondsSince(start);
}

// The host's side of the TCP line.
class Host {
 public:
  bool Accept(const tavotest::LoopbackListener& listener) {
    fd_ = listener.Accept(15000);
    if (fd_ < 0) return false;
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    return true;
  }
  ~Host() {
    if (fd_ >= 0) close(fd_);
  }
  // Sends out (may be empty) while reading, until all is sent and `want`
  // bytes have come in, or `timeout` has passed. Everything read, from the
  // first byte of this call.
  //
  // The socket is not readable before kReadBatch bytes are there
  // (SO_RCVLOWAT): a host woken by each of the scene's 3-byte replies takes
  // the processor from the program some 600 times a round on a busy 2-core
  // machine. The batch stays under TCP's first congestion window (10
  // segments): replies the host has not read are acknowledged only by the
  // delayed-ACK timer, and the program's later replies, each a segment, then
  // wait for it, the last one too. TAVO_E2E_EAGER_READ=1 reads each reply as
  // it comes.
  std::string Exchange(const std::string& out, size_t want, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string in;
    size_t sent = 0;
    char buf[65536];
    while (in.size() < want || sent < out.size()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      LowWater(eagerRead_ ? 1 : std::min(want - in.size(), kReadBatch));
      pollfd p{fd_, static_cast<short>(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      if ((p.revents & POLLOUT) && sent < out.size()) {
        const ssize_t n = write(fd_, out.data() + sent, out.size() - sent);
        if (n > 0) sent += static_cast<size_t>(n);
      }
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n == 0) break;
        if (n > 0) in.append(buf, static_cast<size_t>(n));
      }
    }
    LowWater(1);
    return in;
  }
  bool EagerRead() const { return eagerRead_; }
  // Reads until text has come in (or the time-out); everything read.
  std::string ReadUntil(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string in;
    while (in.find(text) == std::string::npos && Clock::now() < deadline)
      in += Exchange({}, 1, 50ms);
    return in;
  }

 private:
  void LowWater(size_t bytes) {
    const int v = static_cast<int>(std::min<size_t>(bytes, 1 << 20));
    if (v != lowWater_) setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &v, sizeof v);
    lowWater_ = v;
  }
  int fd_ = -1;
  int lowWater_ = 1;
  const bool eagerRead_ = getenv("TAVO_E2E_EAGER_READ") != nullptr;
};

// Brings the headless program into graphics mode on the host's line: the
// modem's start-up answered, the graphics request 255 7 (answered 255), then
// a checksum request, answered only once the graphics loop runs: the program
// pauses after entering graphics mode, and a clock started before the loop
// reads would count that pause.
bool EnterGraphics(tavotest::ProgramRunner& program, const tavotest::LoopbackListener& listener,
                   Host& host, std::string& why) {
  {
    // COM1, 38400, IRQ 4, mouse on, carrier detect on.
    std::ofstream def(program.Home() / "TAVOTERM.DEF", std::ios::binary);
    def << "1\r\n38400\r\n4\r\n1\r\n1\r\nATZ\r\nATDT\r\n\r\n\r\n";
  }
  if (!program.Start()) return why = "the program did not start", false;
  if (!host.Accept(listener)) return why = "the program never opened the line", false;
  if (host.ReadUntil("ATZ\r", 15s).find("ATZ\r") == std::string::npos)
    return why = "no modem initialisation on the line", false;
  host.Exchange("OK\r\n", 0, 1s);
  if (host.Exchange("\xff\x07", 1, 5s) != "\xff") return why = "no 255 after 255 7", false;
  const std::string pong = host.Exchange(kChecksum, 3, 5s);
  if (pong.size() != 3 || pong[0] != kChecksumReply)
    return why = "no checksum reply in graphics mode", false;
  if (program.Command("mode") != "graphics") return why = "mode is not graphics", false;
  return true;
}

// Time on a processor and time waiting for one (ready to run), in seconds,
// and the times they were put on one, of the given threads together, from
// the scheduler's own counts.
struct CpuTimes {
  double run = 0, ready = 0, slices = 0;
};
CpuTimes SchedTimes(const std::vector<fs::path>& tasks) {
  CpuTimes t;
  for (const fs::path& task : tasks) {
    std::ifstream f(task / "schedstat");
    double run = 0, ready = 0, slices = 0;
    f >> run >> ready >> slices;
    t.run += run / 1e9;
    t.ready += ready / 1e9;
    t.slices += slices;
  }
  return t;
}
std::vector<fs::path> Tasks(pid_t pid) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
    out.push_back(task.path());
  return out;
}

// Times the given threads gave up the processor by themselves (slept).
double Sleeps(const std::vector<fs::path>& tasks) {
  double n = 0;
  for (const fs::path& task : tasks) {
    std::ifstream status(task / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) n += std::stod(line.substr(24));
  }
  return n;
}

// Context switches of all the program's threads so far, by thread name.
std::vector<std::pair<std::string, long>> Switches(pid_t pid) {
  std::vector<std::pair<std::string, long>> out;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::ifstream status(task.path() / "status");
    std::string line, name;
    long total = 0;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.find("ctxt_switches:") != std::string::npos)
        total += std::stol(line.substr(line.find(':') + 1));
    }
    out.emplace_back(name + "/" + task.path().filename().string(), total);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

int main() {
  std::ifstream in(TAVO_HEAVY_SCENE, std::ios::binary);
  const std::string scene((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (scene.empty()) return std::fprintf(stderr, "no scene at %s\n", TAVO_HEAVY_SCENE), 1;
  const int rounds = EnvInt("TAVO_BENCH_RUNS", 5);
  const int scenes = EnvInt("TAVO_E2E_SCENES", 20);
  const int idleSeconds = EnvInt("TAVO_IDLE_SECONDS", 10);
  std::string stream;
  for (int i = 0; i < scenes; ++i) stream += scene;
  stream += kChecksum;
  const std::string loadBefore = LoadAverage();

  // The in-process loop keeps its font and swap files in a folder of its own.
  const fs::path dir = fs::temp_directory_path() / ("tavo-bench-e2e-" + std::to_string(getpid()));
  fs::create_directories(dir);
  struct RemoveDir {  // on every way out
    fs::path dir;
    ~RemoveDir() {
      std::error_code ec;
      fs::current_path(fs::temp_directory_path(), ec);
      fs::remove_all(dir, ec);
    }
  } removeDir{dir};
  fs::copy_file(fs::path(TAVO_DATA_DIR) / "MAINFONT.FNT", dir / "MAINFONT.FNT");
  fs::current_path(dir);
  RecordingLine* memory = StartInProcess();
  if (!memory) return std::fprintf(stderr, "cannot open the font in %s\n", dir.c_str()), 1;

  tavotest::LoopbackListener listener;
  tavotest::ProgramRunner program;
  program.SetEnv("TAVOTERM_COM1", "tcp:127.0.0.1:" + std::to_string(listener.port));
  Host host;
  std::string why;
  if (!EnterGraphics(program, listener, host, why)) {
    std::printf("end to end: %s\n", why.c_str());
    return 1;
  }
  // The program has answered one checksum since entering graphics; so does
  // the loop here, and both then take the same bytes round after round.
  FromMemory(*memory, kChecksum);

  std::vector<double> memorySeconds, e2eSeconds, ratios;
  // Where the time goes: processor time and time ready but not running, of
  // this thread for the loop from memory and of all the program's threads.
  const std::vector<fs::path> self{"/proc/self/task/" + std::to_string(gettid())};
  const std::vector<fs::path> programTasks = Tasks(program.Pid());
  std::vector<double> memoryRun, memoryReady, memorySlices, e2eRun, e2eReady, e2eSlices, e2eAsleep,
      hostRun, hostReady, memoryAsleep, e2eSleeps;
  int sameReplies = 0;
  auto runFromMemory = [&] {
    const CpuTimes before = SchedTimes(self);
    memorySeconds.push_back(FromMemory(*memory, stream));
    const CpuTimes after = SchedTimes(self);
    memoryRun.push_back(after.run - before.run);
    memoryReady.push_back(after.ready - before.ready);
    memorySlices.push_back(after.slices - before.slices);
    memoryAsleep.push_back(memorySeconds.back() - memoryRun.back() - memoryReady.back());
    const std::string& replies = memory->sent;
    return !replies.empty() && replies.size() % 3 == 0 &&
           replies[replies.size() - 3] == kChecksumReply;
  };
  // A round for warming up, on both sides, untimed: every round's stream asks
  // for as many replies, and this one from memory says how many.
  if (!runFromMemory())
    return std::fprintf(stderr, "the loop from memory did not answer the end marker\n"), 1;
  const size_t replyBytes = memory->sent.size();
  for (auto* v : {&memorySeconds, &memoryRun, &memoryReady, &memorySlices, &memoryAsleep})
    v->clear();
  if (host.Exchange(stream, replyBytes, 60s) != memory->sent) {
    std::printf("end to end: the program's replies differ from the loop's from memory\n");
    return 1;
  }
  for (int round = 0; round < rounds; ++round) {
    // Which side goes first alternates, so neither always finds the other's
    // leftovers in the caches.
    if (round % 2 == 0 && !runFromMemory()) return 1;
    const CpuTimes programBefore = SchedTimes(programTasks), hostBefore = SchedTimes(self);
    const double sleepsBefore = Sleeps(programTasks);
    const auto start = Clock::now();
    const std::string got = host.Exchange(stream, replyBytes, 60s);
    e2eSeconds.push_back(SecondsSince(start));
    const CpuTimes programAfter = SchedTimes(programTasks), hostAfter = SchedTimes(self);
    hostRun.push_back(hostAfter.run - hostBefore.run);
    e2eSleeps.push_back(Sleeps(programTasks) - sleepsBefore);
    hostReady.push_back(hostAfter.ready - hostBefore.ready);
    e2eRun.push_back(programAfter.run - programBefore.run);
    e2eReady.push_back(programAfter.ready - programBefore.ready);
    e2eSlices.push_back(programAfter.slices - programBefore.slices);
    e2eAsleep.push_back(e2eSeconds.back() - e2eRun.back() - e2eReady.back());
    if (got.size() != replyBytes) {
      std::printf("end to end: %zu of %zu reply bytes came\n", got.size(), replyBytes);
      return 1;
    }
    if (round % 2 == 1 && !runFromMemory()) return 1;
    if (got == memory->sent) ++sameReplies;
    ratios.push_back(memorySeconds.back() / e2eSeconds.back());
  }

  const double mb = stream.size() / 1e6;
  const double memoryMbs = mb / Median(memorySeconds), e2eMbs = mb / Median(e2eSeconds);
  std::printf("heavy scene x %d + end marker: %zu bytes, %zu replies a round\n", scenes,
              stream.size(), memory->sent.size() / 3);
  std::printf("medians of %d interleaved rounds (host reads %s):\n", rounds,
              host.EagerRead() ? "each reply as it comes" : "every eight replies");
  std::printf("  from memory (anchor):            %8.2f MB/s  %8.2f ms\n", memoryMbs,
              1e3 * Median(memorySeconds));
  std::printf("  end to end, TCP into headless:   %8.2f MB/s  %8.2f ms\n", e2eMbs,
              1e3 * Median(e2eSeconds));
  std::printf("  end to end / memory:             %8.3f (median of the rounds' ratios %.3f)\n",
              e2eMbs / memoryMbs, Median(ratios));
  std::printf("  processor time: memory %.2f ms, the program (all threads) %.2f ms, ratio %.3f\n",
              1e3 * Median(memoryRun), 1e3 * Median(e2eRun), Median(memoryRun) / Median(e2eRun));
  std::printf(
      "  by processor time (what a load-free machine would approach): memory %.2f MB/s, "
      "end to end %.2f MB/s\n",
      mb / Median(memoryRun), mb / Median(e2eRun));
  std::printf("  ready but not running: memory %.2f ms, the program %.2f ms\n",
              1e3 * Median(memoryReady), 1e3 * Median(e2eReady));
  std::printf("  neither running nor ready: memory %.2f ms, the program %.2f ms\n",
              1e3 * Median(memoryAsleep), 1e3 * Median(e2eAsleep));
  std::printf("  the host meanwhile: processor %.2f ms, ready but not running %.2f ms\n",
              1e3 * Median(hostRun), 1e3 * Median(hostReady));
  std::printf("  times put on a processor: memory %.0f, the program %.0f (%.0f after a sleep)\n",
              Median(memorySlices), Median(e2eSlices), Median(e2eSleeps));
  std::printf("  rounds whose replies matched the memory run byte for byte: %d of %d\n",
              sameReplies, rounds);
  std::printf("target end to end >= 10 MB/s: %s; >= 0.8 of memory: %s\n",
              e2eMbs >= 10 ? "met" : "NOT met", e2eMbs / memoryMbs >= 0.8 ? "met" : "NOT met");

  // Idle in graphics mode: nothing sent, nothing asked on the control socket.
  std::this_thread::sleep_for(1s);  // the last frame after the burst
  const auto before = Switches(program.Pid());
  const CpuTimes idleBefore = SchedTimes(programTasks);
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const CpuTimes idleAfter = SchedTimes(programTasks);
  const auto after = Switches(program.Pid());
  long total = 0;
  std::printf("idle in graphics mode, %d s: context switches a second by thread:", idleSeconds);
  for (const auto& [name, count] : after) {
    long was = count;
    for (const auto& [n, c] : before)
      if (n == name) was = c;
    total += count - was;
    std::printf(" %s %.1f", name.c_str(), static_cast<double>(count - was) / idleSeconds);
  }
  std::printf("\n  all threads: %.1f wake-ups a second (target 0), %.4f%% of a core\n",
              static_cast<double>(total) / idleSeconds,
              100 * (idleAfter.run - idleBefore.run) / idleSeconds);
  std::printf("load average before: %s, after: %s\n", loadBefore.c_str(), LoadAverage().c_str());

  comms::CloseSession();
  platform::serial::SetComLine(1, nullptr);
  return 0;
}

// The graphics command stream: the canonical heavy scene (written by
// tools/gfxscene) fed into the command reader, the interpreter and the
// drawing, first from memory (the reader and the session fed the bytes
// directly, and the command loop on a serial line that hands out bytes from a
// buffer), then end to end over a TCP line into the real program running
// headless. Prints bytes and commands per second; the anchors are the memory
// floor (the scene's pixels written with memset and memcpy) and the same
// bytes taken from the line through the kit without being interpreted.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "graphics/command_reader.h"
#include "graphics/font.h"
#include "graphics/interpreter.h"
#include "graphics/regions.h"
#include "graphics/session.h"
#include "graphics/state.h"
#include "platform/graph.h"
#include "platform/serial.h"
#include "scene_replay.h"
#include "support/headless_graphics.h"
#include "support/program_runner.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void FreshScreen() {
  platform::graph::InitGraph();
  graphics::ClearTables();
  graphics::ResetDrawState();
  graphics::ClearRegionStore();
}

// The real program, headless, on a TCP line to us: the scene sent `times`
// times, timed until the program has been idle for a moment. Seconds, or a
// negative value when the program could not be brought into graphics mode.
// CPU time (user + system) of a process so far, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  double ticks = 0;
  // Fields 14 and 15 (utime, stime); the name in field 2 has no spaces here.
  for (int i = 1; i <= 15 && stat >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double g_idleShare = -1;  // of one core, measured after the end-to-end run

double EndToEndSeconds(const std::string& scene, int times) {
  using namespace std::chrono_literals;
  tavotest::TestServer host;
  tavotest::ProgramRunner program;
  program.SetEnv("TAVOTERM_COM1", "tcp:127.0.0.1:" + std::to_string(host.Port()));
  {
    std::ofstream def(program.Home() / "TAVOTERM.DEF", std::ios::binary);
    def << "1\r\n38400\r\n4\r\n1\r\n1\r\nATZ\r\nATDT\r\n\r\n\r\n";
  }
  if (!program.Start() || !host.Accept(15s)) return -1;
  if (!program.WaitForScreenText("[INITIALIZING MODEM]", 15s)) return -1;
  host.ReadUntil("ATZ\r", 5s);
  host.Send("OK\r\n");
  program.Command("idle 300");
  host.Send("\xff\x07");
  if (host.ReadUntil("\xff", 5s).find('\xff') == std::string::npos) return -1;
  program.Command("idle 300");
  std::string all;
  for (int i = 0; i < times; ++i) all += scene;
  constexpr int kSettleMs = 50;
  const auto start = Clock::now();
  host.Send(all);
  if (program.Command("idle " + std::to_string(kSettleMs)) != "ok") return -1;
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count() - kSettleMs / 1000.0;
  // Idle in graphics mode: the program's processor time over two quiet seconds.
  const double before = CpuSeconds(program.Pid());
  std::this_thread::sleep_for(2s);
  g_idleShare = (CpuSeconds(program.Pid()) - before) / 2.0;
  return seconds;
}

// The scene through the reader and the session, one command a step.
class ReaderDriver {
 public:
  explicit ReaderDriver(const std::string& scene)
      : rest_(reinterpret_cast<const uint8_t*>(scene.data()), scene.size()) {}
  bool Step() {
    graphics::Session& s = graphics::ActiveSession();
    while (!rest_.empty()) {
      rest_ = rest_.subspan(reader_.Feed(rest_, 0));
      if (graphics::ActOn(s, reader_) == graphics::Acted::Command) {
        s.replies.clear();  // the scene's checksum answers go nowhere
        return true;
      }
    }
    return false;
  }

 private:
  std::span<const uint8_t> rest_;
  graphics::CommandReader reader_;
};

long RunFromMemory(const std::string& scene) {
  ReaderDriver driver(scene);
  long commands = 0;
  while (driver.Step()) ++commands;
  return commands;
}

}  // namespace

int main() {
  std::ifstream in(TAVO_HEAVY_SCENE, std::ios::binary);
  const std::string scene((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (scene.empty()) {
    std::fprintf(stderr, "no scene at %s\n", TAVO_HEAVY_SCENE);
    return 1;
  }
  // Swap files of the regions stay in a folder of the benchmark's own.
  const fs::path dir = fs::temp_directory_path() / ("tavo-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::copy_file(fs::path(TAVO_DATA_DIR) / "MAINFONT.FNT", dir / "MAINFONT.FNT");
  fs::current_path(dir);
  tavotest::MemoryLine* memory = tavotest::StartHeadlessGraphics();
  if (!memory) {
    std::fprintf(stderr, "cannot open the font in %s\n", dir.c_str());
    return 1;
  }

  const int kRuns = getenv("TAVO_BENCH_RUNS") ? atoi(getenv("TAVO_BENCH_RUNS")) : 5;
  double best = 1e30, bestLoop = 1e30;
  long commands = 0;
  for (int run = 0; run < kRuns; ++run) {
    FreshScreen();
    auto start = Clock::now();
    commands = RunFromMemory(scene);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    // The same through the loop, reading in place from the port's buffer.
    FreshScreen();
    memory->Feed(scene);
    start = Clock::now();
    while (app::GraphicsLoopPass()) {
    }
    bestLoop = std::min(bestLoop, std::chrono::duration<double>(Clock::now() - start).count());
  }

  double anchor = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    memory->Feed(scene);
    const auto start = Clock::now();
    size_t taken = 0;
    uint8_t byte = 0;
    while (comms::ReceiveByte(byte)) ++taken;
    anchor = std::min(anchor, std::chrono::duration<double>(Clock::now() - start).count());
    if (taken != scene.size()) std::fprintf(stderr, "anchor took %zu bytes\n", taken);
  }

  // The memory floor: the same pixels written with memset and memcpy, timed
  // in rounds interleaved with the scene itself; medians of the rounds.
  tavobench::SceneReplay replay;
  FreshScreen();
  {
    ReaderDriver driver(scene);
    replay.Record([&driver] { return driver.Step(); });
  }
  std::vector<double> sceneSeconds, floorSeconds, ratios;
  for (int run = 0; run < kRuns; ++run) {
    FreshScreen();
    const auto start = Clock::now();
    RunFromMemory(scene);
    sceneSeconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    floorSeconds.push_back(replay.ReplaySeconds());
    ratios.push_back(sceneSeconds.back() / floorSeconds.back());
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };

  const double mb = scene.size() / 1e6;
  std::printf("heavy scene: %zu bytes, %ld commands\n", scene.size(), commands);
  std::printf("memory floor: %zu changed pixels in %zu row runs, %zu saved pixels\n",
              replay.ChangedPixels(), replay.Runs(), replay.SavedPixels());
  std::printf("final picture digest: %016llx\n",
              static_cast<unsigned long long>(replay.FinalDigest()));
  std::printf("median of %d rounds: scene %.3f ms (%.2f MB/s), floor %.3f ms, scene / floor %.2f\n",
              kRuns, 1e3 * median(sceneSeconds), mb / median(sceneSeconds),
              1e3 * median(floorSeconds), median(ratios));
  std::printf("reader + interpreter + drawing:       %8.2f MB/s  %10.0f commands/s\n", mb / best,
              commands / best);
  std::printf("the same through the command loop:    %8.2f MB/s\n", mb / bestLoop);
  std::printf("anchor, the bytes through the kit:    %8.2f MB/s\n", mb / anchor);
  std::printf("ratio (interpreted / anchor):         %8.3f\n", anchor / best);
  std::printf("ratio (interpreted / 38400-baud line): %7.0f\n", (scene.size() / best) / 3840.0);
  std::printf("target 4 MB/s: %s\n", mb / best >= 4.0 ? "met" : "NOT met");

  comms::CloseSession();
  platform::serial::SetComLine(1, nullptr);
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);

  if (getenv("TAVO_BENCH_MEMORY_ONLY")) return 0;
  constexpr int kTimes = 20;
  const double e2e = EndToEndSeconds(scene, kTimes);
  if (e2e <= 0) {
    std::printf("end to end: the program did not reach graphics mode\n");
    return 1;
  }
  const double e2eMb = kTimes * mb / e2e;
  std::printf("end to end, TCP line into the headless program: %8.2f MB/s (%d scenes)\n", e2eMb,
              kTimes);
  std::printf("ratio (end to end / from memory):     %8.3f\n", e2eMb / (mb / best));
  std::printf("target 4 MB/s end to end: %s\n", e2eMb >= 4.0 ? "met" : "NOT met");
  std::printf("idle in graphics mode: %.2f%% of a core (target under 1%%)\n", 100 * g_idleShare);
  return 0;
}

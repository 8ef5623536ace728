// The graphics command stream: the canonical heavy scene (written by
// tools/gfxscene) fed into the command reader, the interpreter and the
// drawing from memory: the reader and the session fed the bytes directly, and
// the command loop on a serial line that hands out bytes from a buffer. Prints
// bytes and commands per second; the anchors are the memory floor (the
// scene's pixels written with memset and memcpy) and the same bytes taken from
// the line through the kit without being interpreted. The same scene end to
// end, into the real program over a TCP line, is bench_graphics_e2e.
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

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void FreshScreen() {
  platform::graph::InitGraph();
  graphics::ClearTables();
  graphics::ResetDrawState();
  graphics::ClearRegionStore();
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

  return 0;
}

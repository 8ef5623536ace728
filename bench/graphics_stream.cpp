// The graphics command stream: the canonical heavy scene (written by
// tools/gfxscene) fed into the command loop, the interpreter and the drawing,
// from memory (a serial line that hands out bytes from a buffer). Prints
// bytes and commands per second; the anchor is the same bytes taken from the
// same line through the kit without being interpreted. The same scene end to
// end, into the real program over a TCP line, is bench_graphics_e2e.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/startup.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "graphics/font.h"
#include "graphics/host_reader.h"
#include "graphics/regions.h"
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
  double best = 1e30;
  long commands = 0;
  for (int run = 0; run < kRuns; ++run) {
    FreshScreen();
    memory->Feed(scene);
    long passes = 0;
    const auto start = Clock::now();
    while (app::GraphicsLoopPass()) ++passes;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    commands = passes;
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
  memory->Feed(scene);
  replay.Record([] { return app::GraphicsLoopPass(); });
  std::vector<double> sceneSeconds, floorSeconds, ratios;
  for (int run = 0; run < kRuns; ++run) {
    FreshScreen();
    memory->Feed(scene);
    const auto start = Clock::now();
    while (app::GraphicsLoopPass()) {
    }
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
  std::printf("command loop + interpreter + drawing: %8.2f MB/s  %10.0f commands/s\n", mb / best,
              commands / best);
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

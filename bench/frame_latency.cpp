// How soon the picture of a long graphics burst reaches a window, and how
// often one is shown during it. The canonical heavy scene, repeated, is fed
// from memory into the command loop on this thread; a presenter thread does
// what the window does (sleeps until the change hook rings; while the program
// draws on, at most one frame each 16 ms; copies the frame under the video
// lock at a command boundary and converts it). Prints the time
// from the last command's end to the end of the first frame copied after it,
// the longest gap between frames during the burst, and the burst's speed with
// and without the presenter (the anchor: what watching costs the program).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "comms/session.h"
#include "faces/render.h"
#include "graphics/regions.h"
#include "graphics/state.h"
#include "platform/graph.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "platform/video.h"
#include "support/headless_graphics.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto kFrame = std::chrono::milliseconds(16);

std::mutex g_mutex;
std::condition_variable g_ring;
bool g_rung = false;

std::atomic<bool> g_ringing{false};

// As the window's doorbell: one ring until the presenter has looked.
void Ring() {
  if (g_ringing.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_rung = true;
  }
  g_ring.notify_one();
}

void WaitRing() {
  { std::lock_guard<std::mutex> lock(g_mutex); }
  g_ring.notify_one();
}

void FreshScreen() {
  platform::graph::InitGraph();
  graphics::ClearTables();
  graphics::ResetDrawState();
  graphics::ClearRegionStore();
#ifndef FRAME_LATENCY_BEFORE
  platform::TheVideo().CommandDone();
#endif
}

struct Result {
  double burstMs = 0;
  double lastFrameMs = 0;  // last command's end to the end of the next frame copied
  double longestGapMs = 0;
  int frames = 0;
  int notWhole = 0;
};

Result Burst(tavotest::MemoryLine* memory, const std::string& bytes, bool watched) {
  FreshScreen();
  std::atomic<bool> stop{false};
  std::vector<std::pair<Clock::time_point, Clock::time_point>> frames;
  int notWhole = 0;
  std::thread presenter;
  if (watched) {
    presenter = std::thread([&] {
      auto in = std::make_unique<platform::render::FrameInput>();
      auto out = std::make_unique<platform::render::Frame>();
      Clock::time_point frameAt{};
      for (;;) {
        {
          std::unique_lock<std::mutex> lock(g_mutex);
          g_ring.wait(lock, [&] { return g_rung || stop.load(); });
          if (!g_rung) return;
          g_rung = false;
          g_ringing.store(false);
#ifndef FRAME_LATENCY_BEFORE
          // The window's pace: a frame each 16 ms unless the program waits.
          // Changes meanwhile do not ring (g_ringing stays set); the
          // program entering a wait does, through the wait hook.
          while (!platform::TheVideo().ProgramWaiting() && Clock::now() < frameAt + kFrame)
            g_ring.wait_until(lock, frameAt + kFrame);
          g_rung = false;
          g_ringing.store(false);
#endif
        }
        const auto start = Clock::now();
        frameAt = start;
#ifdef FRAME_LATENCY_BEFORE
        platform::render::Capture(platform::TheVideo(), *in);
#else
        if (!platform::render::CaptureWhole(platform::TheVideo(), *in,
                                            platform::render::kLongestCommandMs))
          ++notWhole;
#endif
        const auto end = Clock::now();
        platform::render::Render(*in, platform::render::FrameOptions{}, *out);
        frames.emplace_back(start, end);
      }
    });
    platform::TheVideo().SetChangeHook(&Ring);
#ifndef FRAME_LATENCY_BEFORE
    platform::TheVideo().SetWaitHook(&WaitRing);
#endif
  }
  memory->Feed(bytes);
  const auto start = Clock::now();
  while (app::GraphicsLoopPass()) {
  }
  const auto done = Clock::now();
  // Waits for input, as the loop does when the line is quiet.
  platform::WaitEvent(200);
  Result r;
  r.burstMs = std::chrono::duration<double, std::milli>(done - start).count();
  if (watched) {
    platform::TheVideo().SetChangeHook(nullptr);
#ifndef FRAME_LATENCY_BEFORE
    platform::TheVideo().SetWaitHook(nullptr);
#endif
    stop.store(true);
    { std::lock_guard<std::mutex> lock(g_mutex); }
    g_ring.notify_one();
    presenter.join();
    r.lastFrameMs = -1;
    auto previous = start;
    for (const auto& [from, to] : frames) {
      if (from < done) {
        r.longestGapMs = std::max(r.longestGapMs,
                                  std::chrono::duration<double, std::milli>(to - previous).count());
        previous = to;
        ++r.frames;
      } else if (r.lastFrameMs < 0) {
        r.lastFrameMs = std::chrono::duration<double, std::milli>(to - done).count();
      }
    }
    r.longestGapMs = std::max(r.longestGapMs,
                              std::chrono::duration<double, std::milli>(done - previous).count());
    r.notWhole = notWhole;
  }
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  std::ifstream in(TAVO_HEAVY_SCENE, std::ios::binary);
  const std::string scene((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (scene.empty()) {
    std::fprintf(stderr, "no scene at %s\n", TAVO_HEAVY_SCENE);
    return 1;
  }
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
  const int kScenes = 20;  // a burst of about 0.75 MB
  std::string burst;
  for (int i = 0; i < kScenes; ++i) burst += scene;

  std::vector<double> last, gap, frames, watchedMs, aloneMs;
  int notWhole = 0, missing = 0;
  for (int run = 0; run < kRuns; ++run) {
    aloneMs.push_back(Burst(memory, burst, false).burstMs);
    const Result r = Burst(memory, burst, true);
    watchedMs.push_back(r.burstMs);
    if (r.lastFrameMs < 0) ++missing;
    last.push_back(r.lastFrameMs);
    gap.push_back(r.longestGapMs);
    frames.push_back(r.frames);
    notWhole += r.notWhole;
  }
  std::printf("burst: %d heavy scenes, %zu bytes; medians of %d interleaved rounds\n", kScenes,
              burst.size(), kRuns);
  std::printf("burst alone (anchor): %.1f ms; watched by a presenter: %.1f ms\n", Median(aloneMs),
              Median(watchedMs));
  std::printf("frames during the burst: %.0f; longest gap between frames: %.2f ms\n",
              Median(frames), Median(gap));
  std::printf(
      "last command's end to its frame copied: median %.3f ms, worst %.3f ms "
      "(target 16 ms)\n",
      Median(last), *std::max_element(last.begin(), last.end()));
  std::printf("frames not at a command boundary: %d; bursts with no frame after: %d\n", notWhole,
              missing);

  comms::CloseSession();
  platform::serial::SetComLine(1, nullptr);
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  return 0;
}

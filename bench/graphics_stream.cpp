// The graphics command stream from memory: the canonical heavy scene (written
// by tools/gfxscene) fed through a serial line that hands out bytes from a
// buffer, into the command loop, the interpreter and the drawing. Prints bytes
// and commands per second; the anchor is the same bytes taken from the same
// line through the kit without being interpreted.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/startup.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "graphics/font.h"
#include "graphics/host_reader.h"
#include "graphics/regions.h"
#include "graphics/state.h"
#include "platform/graph.h"
#include "platform/serial.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A line whose input is a buffer in memory; what the program sends is dropped.
class MemoryLine : public platform::serial::Line {
 public:
  bool Open(uint32_t) override { return open_ = true; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  size_t Read(uint8_t* buf, size_t max) override {
    const size_t n = std::min(max, data_.size() - at_);
    std::copy_n(data_.data() + at_, n, buf);
    at_ += n;
    return n;
  }
  size_t Write(const uint8_t*, size_t n) override { return n; }
  size_t OutputQueued() const override { return 0; }
  void SetDtr(bool) override {}
  void SetRts(bool) override {}
  bool Dcd() override { return true; }
  bool Cts() override { return true; }
  std::string Describe() const override { return "memory"; }
  void AddPollFds(std::vector<pollfd>&) override {}
  void Service() override {}

  void Feed(const std::string& data) {
    data_ = data;
    at_ = 0;
  }

 private:
  bool open_ = false;
  std::string data_;
  size_t at_ = 0;
};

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
  graphics::OpenFontFile();
  graphics::InitRegionStore();

  auto line = std::make_unique<MemoryLine>();
  MemoryLine* memory = line.get();
  platform::serial::SetComLine(1, std::move(line));
  comms::Setup() = comms::SetupRecord{};
  comms::OpenSession();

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

  const double mb = scene.size() / 1e6;
  std::printf("heavy scene: %zu bytes, %ld commands\n", scene.size(), commands);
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

// Any byte stream from the host, in graphics mode: through the command loop
// into the interpreter, the drawing, the text, the regions and the mouse, on
// a line that hands out the bytes from memory and on the test clock, so
// parameter time-outs, tones and pauses cost nothing. No input may crash,
// write outside the screen or a table, or hang.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/startup.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "graphics/font.h"
#include "graphics/regions.h"
#include "graphics/state.h"
#include "platform/graph.h"
#include "platform/serial.h"
#include "platform/system.h"

namespace {

class MemoryLine : public platform::serial::Line {
 public:
  bool Open(uint32_t) override { return open_ = true; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  size_t Read(uint8_t* buf, size_t max) override {
    const size_t n = std::min(max, size_ - at_);
    std::copy_n(data_ + at_, n, buf);
    at_ += n;
    return n;
  }
  size_t Write(const uint8_t*, size_t n) override { return n; }
  size_t OutputQueued() const override { return 0; }
  void SetDtr(bool) override {}
  void SetRts(bool) override {}
  bool Dcd() override { return true; }
  bool Cts() override { return true; }
  std::string Describe() const override { return "fuzz input"; }
  void AddPollFds(std::vector<pollfd>&) override {}
  void Service() override {}
  void Feed(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    at_ = 0;
  }

 private:
  bool open_ = false;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0, at_ = 0;
};

MemoryLine* g_line = nullptr;
std::filesystem::path g_dir;

// Swap files and whatever the host names are made in a folder of our own,
// for the time of one input: libFuzzer reads and writes its files relative to
// where it was started.
struct InOurFolder {
  std::filesystem::path back = std::filesystem::current_path();
  InOurFolder() { std::filesystem::current_path(g_dir); }
  ~InOurFolder() { std::filesystem::current_path(back); }
};

bool Start() {
  platform::EnableTestClock();
  g_dir = std::filesystem::temp_directory_path() / ("tavo-fuzz-gfx-" + std::to_string(getpid()));
  std::filesystem::create_directories(g_dir);
  InOurFolder here;
  // A font whose glyphs have bits in every row, so text draws.
  std::vector<uint8_t> font(graphics::kFontRecords * graphics::kFontRecordSize);
  for (size_t i = 0; i < font.size(); ++i) font[i] = static_cast<uint8_t>(i * 37);
  std::FILE* f = std::fopen("MAINFONT.FNT", "wb");
  if (!f) return false;
  std::fwrite(font.data(), 1, font.size(), f);
  std::fclose(f);
  if (!graphics::OpenFontFile()) return false;
  graphics::InitRegionStore();
  // A small budget sends most regions through the swap files.
  graphics::SetRegionMemoryBudget(64 * 1024);
  auto line = std::make_unique<MemoryLine>();
  g_line = line.get();
  platform::serial::SetComLine(1, std::move(line));
  comms::Setup() = comms::SetupRecord{};
  comms::OpenSession();
  unsetenv("TAVOTERM_FAIL_GRAPHICS");
  return platform::graph::InitGraph() == platform::graph::grOk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Start();
  if (!ready) return 0;
  InOurFolder here;
  platform::graph::InitGraph();
  graphics::ClearTables();
  graphics::ResetDrawState();
  g_line->Feed(data, size);
  while (app::GraphicsLoopPass()) {
  }
  graphics::ClearRegionStore();
  return 0;
}

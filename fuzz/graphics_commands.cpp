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

#include "comms/session.h"
#include "comms/setup.h"
#include "graphics/font.h"
#include "graphics/loop.h"
#include "graphics/regions.h"
#include "graphics/state.h"
#include "platform/graph.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "support/headless_graphics.h"

namespace {

tavotest::MemoryLine* g_line = nullptr;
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
  g_line = tavotest::StartHeadlessGraphics();
  if (!g_line) return false;
  // A small budget sends most regions through the swap files.
  graphics::SetRegionMemoryBudget(64 * 1024);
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
  // The loop alone, without the program's way back to text: a host's 254 255
  // would otherwise start the text terminal, which waits for its user. The
  // rest of the input stays graphics, so it is still read as commands.
  graphics::LoopEnd end = graphics::LoopEnd::None;
  while (graphics::GraphicsLoopPass(end)) {
    if (end == graphics::LoopEnd::HostLeave) {
      end = graphics::LoopEnd::None;
      continue;
    }
    if (end != graphics::LoopEnd::None) break;
  }
  graphics::ClearRegionStore();
  return 0;
}

// Any byte stream from the host, in graphics mode: through the command reader
// into the interpreter, the drawing, the text, the regions and the mouse, on
// one session, cut into pieces the input itself chooses and with parameter
// time-outs at chosen moments, on the test clock, so tones and pauses cost
// nothing. A T-MODEM transfer reads what follows its command from a line
// that hands out the bytes from memory. No input may crash, write outside the
// screen or a table, or hang.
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
#include "graphics/command_reader.h"
#include "graphics/font.h"
#include "graphics/interpreter.h"
#include "graphics/regions.h"
#include "graphics/session.h"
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
  graphics::Session& session = graphics::ActiveSession();
  graphics::CommandReader reader;
  using Step = graphics::CommandReader::Step;
  uint64_t now = platform::NowMs();
  uint32_t seed = size > 0 ? data[0] : 0;
  size_t at = 0;
  auto act = [&] {
    graphics::ActOn(session, reader);
    session.replies.clear();
    graphics::TakeLeaveRequest();  // the loop's business: the rest stays graphics
    graphics::TakeF10Request();
  };
  while (at < size) {
    seed = seed * 1103515245u + 12345u;
    const size_t piece = std::min<size_t>(1 + (seed >> 16) % 64, size - at);
    const size_t used = reader.Feed({data + at, piece}, now);
    at += used;
    if (reader.Ready() == Step::Command) {
      const uint8_t op = reader.Current().opcode;
      if (op == 45 || op == 46) {
        // The rest of the input is the transfer's, read from the line.
        g_line->Feed(data + at, size - at);
        at = size;
      }
    }
    act();
    // Now and then the host falls silent for the awaited byte.
    if ((seed >> 9) % 4 == 0 && reader.Partial()) {
      reader.Feed({}, now);
      now = reader.NextWait();
      reader.Expire(now);
      act();
    }
  }
  while (reader.Partial()) {
    reader.Feed({}, now);
    now = reader.NextWait();
    reader.Expire(now);
    act();
  }
  // The line must not keep this input, which goes when we return.
  g_line->Feed(data, 0);
  comms::FlushReceive();
  graphics::ClearRegionStore();
  return 0;
}

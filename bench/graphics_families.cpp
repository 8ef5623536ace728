// Instructions (under callgrind) and time per pixel of each drawing family,
// with shapes of the sizes the canonical heavy scene draws:
//   bench_graphics_families [FAMILY]      all families, or one
//   valgrind --tool=callgrind --collect-atstart=no bench_graphics_families FAMILY
// Only the drawing call itself is collected (the client requests toggle
// collection around it); clearing the screen, setting up the outline a fill
// needs and counting the pixels are not. A pixel is one whose colour the call
// changed on a black screen (a region save counts its rectangle, a restore the
// pixels it puts back).
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/drawing.h"
#include "graphics/font.h"
#include "graphics/planar.h"
#include "graphics/regions.h"
#include "graphics/state.h"
#include "platform/graph.h"
#include "platform/video.h"

namespace {

namespace graph = platform::graph;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The scene generator's own sequence, so the sizes match its shapes.
class Lcg {
 public:
  int Next(int n) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state_ >> 33) % static_cast<uint64_t>(n));
  }

 private:
  uint64_t state_ = 0x7A40;
};

platform::Page Snapshot() {
  auto lock = platform::TheVideo().Lock();
  return platform::TheVideo().Mem().pages[0];
}

// Of every picture drawn: two builds that draw the same pixels agree on it.
uint64_t g_digest = 0xcbf29ce484222325ull;

long Changed(const platform::Page& before) {
  const platform::Page after = Snapshot();
  long n = 0;
  for (size_t i = 0; i < after.size(); ++i) n += after[i] != before[i];
  // Not under callgrind, where it would only cost time.
  if (!RUNNING_ON_VALGRIND)
    for (uint8_t b : after) g_digest = (g_digest ^ b) * 0x100000001b3ull;
  return n;
}

void Clear() {
  auto lock = platform::TheVideo().Lock();
  platform::TheVideo().Mem().pages[0].fill(0);
}

struct Shape {
  int x, y, w, h;
  uint8_t colour;
};

struct Family {
  const char* name;
  // Prepares the screen and DrawState (not measured).
  void (*setUp)(const Shape&);
  // The measured call.
  void (*draw)(const Shape&);
  // Pixels the call handled, given the changed count.
  long (*pixels)(const Shape&, long changed);
};

graphics::DrawState& D() {
  return graphics::Draw();
}

void Corners(const Shape& s) {
  D().X1 = static_cast<int16_t>(s.x);
  D().Y1 = static_cast<int16_t>(s.y);
  D().X2 = static_cast<int16_t>(s.x + s.w);
  D().Y2 = static_cast<int16_t>(s.y + s.h);
  D().Colour = s.colour;
  graph::SetColor(s.colour);
}

long AsChanged(const Shape&, long changed) {
  return changed;
}
long Area(const Shape& s, long) {
  return long{s.w + 1} * (s.h + 1);
}

const char* kWords[] = {"MAIN MENU",
                        "Files",
                        "Messages",
                        "Doors",
                        "Chat with SysOp",
                        "Goodbye",
                        "Bulletins",
                        "Your FIRST & LAST name?",
                        "News",
                        "Who"};
long g_glyphs = 0;

const Family kFamilies[] = {
    {"bars", Corners, [](const Shape&) { graphics::DrawBar(); }, AsChanged},
    {"panels",
     [](const Shape& s) {
       Corners(s);
       D().P = static_cast<uint16_t>(s.colour % 6);
     },
     [](const Shape&) { graphics::DrawPanel(); }, AsChanged},
    {"lines", Corners, [](const Shape&) { graphics::DrawLine(); }, AsChanged},
    {"rectangles", Corners, [](const Shape&) { graphics::DrawRectangle(); }, AsChanged},
    {"ellipses",
     [](const Shape& s) {
       Corners(s);
       D().X1 = static_cast<int16_t>(s.x + 40);
       D().Y1 = static_cast<int16_t>(s.y + 30);
       D().X2 = static_cast<int16_t>(s.w / 2);
       D().Y2 = static_cast<int16_t>(s.h / 2);
     },
     [](const Shape&) { graphics::DrawEllipse(); }, AsChanged},
    {"arcs", Corners, [](const Shape&) { graphics::DrawArc(); }, AsChanged},
    {"fills",  // filled ellipses: outline and flood fill
     [](const Shape& s) {
       Corners(s);
       D().X1 = static_cast<int16_t>(s.x + 40);
       D().Y1 = static_cast<int16_t>(s.y + 30);
       D().X2 = static_cast<int16_t>(4 + s.w / 4);
       D().Y2 = static_cast<int16_t>(3 + s.h / 4);
     },
     [](const Shape&) { graphics::DrawFilledEllipse(); }, AsChanged},
    {"floodfill",  // the inside of a rectangle outline
     [](const Shape& s) {
       Corners(s);
       graphics::DrawRectangle();
       D().X1 = static_cast<int16_t>(s.x + s.w / 2);
       D().Y1 = static_cast<int16_t>(s.y + s.h / 2);
       D().FillColour = s.colour;
       D().Colour = static_cast<uint8_t>(s.colour ^ 8);
     },
     [](const Shape&) { graphics::FloodFillArea(); }, AsChanged},
    {"text",
     [](const Shape& s) {
       graphics::SelectFontByOpcode(static_cast<uint8_t>(35 + s.w % 6));
       D().X1 = static_cast<int16_t>(s.x);
       D().Y1 = static_cast<int16_t>(s.y);
       D().Colour = s.colour;
       D().Text = kWords[s.h % 10];
       g_glyphs += static_cast<long>(D().Text.size());
     },
     [](const Shape&) { graphics::DrawText(); }, AsChanged},
    {"regionsave",
     [](const Shape& s) {
       Corners(s);
       D().P = static_cast<uint16_t>(s.colour * 3 % 51);
       graphics::ReleaseRegion();
     },
     [](const Shape& s) { graphics::SaveRegion(D().X1, D().Y1, D().X2, D().Y2); }, Area},
    {"regionrestore",
     [](const Shape& s) {
       Corners(s);
       D().P = static_cast<uint16_t>(s.colour * 3 % 51);
       // A striped source, so every restored pixel differs from black.
       graph::SetFillColor(s.colour);
       graph::Bar(s.x, s.y, s.x + s.w, s.y + s.h);
       graphics::SaveRegion(D().X1, D().Y1, D().X2, D().Y2);
       Clear();
     },
     [](const Shape& s) {
       graphics::RestoreRegion(static_cast<int16_t>(s.y), static_cast<int16_t>(s.x / 2));
       graphics::ReleaseRegion();
     },
     AsChanged},
};

}  // namespace

int main(int argc, char** argv) {
  const char* only = argc > 1 ? argv[1] : nullptr;
  const int ops = argc > 2 ? std::atoi(argv[2]) : 300;
  // The font comes from the data folder; region swap files, if any, stay in
  // a folder of our own.
  const fs::path dir = fs::temp_directory_path() / ("tavo-families-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::copy_file(fs::path(TAVO_DATA_DIR) / "MAINFONT.FNT", dir / "MAINFONT.FNT");
  fs::current_path(dir);
  unsetenv("TAVOTERM_FAIL_GRAPHICS");
  if (graph::InitGraph() != graph::grOk || !graphics::OpenFontFile()) {
    std::fprintf(stderr, "cannot open the graphics or the font\n");
    return 1;
  }
  graphics::InitRegionStore();
  std::printf("%-14s %10s %12s %10s\n", "family", "pixels", "ns/pixel", "calls");
  for (const Family& f : kFamilies) {
    if (only && std::string_view(only) != f.name) continue;
    Lcg r;
    long pixels = 0;
    double seconds = 0;
    g_glyphs = 0;
    g_digest = 0xcbf29ce484222325ull;
    for (int i = 0; i < ops; ++i) {
      const int x = r.Next(560), y = r.Next(290);
      const int w = 8 + r.Next(72), h = 6 + r.Next(52);
      const auto colour = static_cast<uint8_t>(1 + r.Next(15));
      const Shape s{x, y, w, h, colour};
      Clear();
      f.setUp(s);
      const platform::Page before = Snapshot();
      const auto start = Clock::now();
      CALLGRIND_TOGGLE_COLLECT;
      f.draw(s);
      CALLGRIND_TOGGLE_COLLECT;
      seconds += std::chrono::duration<double>(Clock::now() - start).count();
      pixels += f.pixels(s, Changed(before));
    }
    std::printf("%-14s %10ld %12.2f %10d", f.name, pixels, 1e9 * seconds / pixels, ops);
    if (g_glyphs) std::printf("  (%ld glyphs, %.1f ns/glyph)", g_glyphs, 1e9 * seconds / g_glyphs);
    std::printf("  digest %016llx\n", static_cast<unsigned long long>(g_digest));
  }
  graphics::ClearRegionStore();
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  return 0;
}

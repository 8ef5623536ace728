// Icon figures: how fast downloads decode, icons draw and animated icons step,
// and how small the encoder makes typical icons against the 900-byte record.
// Speeds are printed with their ratio to an anchor timed in the same run (a
// full-screen bar of the graphics layer), so figures from different machines
// compare. The target: one MoveIcon step's own work, with 25 icons on the
// screen, stays far below the 10 ms pause that follows it.
#include "graphics/icons.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "graphics/icon_codec.h"
#include "graphics/state.h"
#include "platform/graph.h"
#include "platform/system.h"

namespace {

namespace graph = platform::graph;
using graphics::IconPicture;
using Clock = std::chrono::steady_clock;

// Nanoseconds per call of f: the best of five rounds of n calls.
template <typename F>
double NsPerCall(int n, F f) {
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) f(i);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / n;
    best = std::min(best, ns);
  }
  return best;
}

IconPicture Shape(const char* name) {
  IconPicture p;
  p.fill(graphics::kIconTransparent);
  const std::string s = name;
  std::mt19937 rng(7);
  for (int x = 0; x < 30; ++x)
    for (int y = 0; y < 30; ++y) {
      uint8_t& px = p[static_cast<size_t>(x * 30 + y)];
      const int d = (x - 15) * (x - 15) + (y - 15) * (y - 15);
      if (s == "face") {
        if (d < 196) px = d < 169 ? 14 : 6;
        if ((x == 10 || x == 20) && y >= 9 && y <= 12) px = 1;
        if (y == 21 && x >= 9 && x <= 21) px = 4;
      } else if (s == "house") {
        if (y >= 14 && x >= 5 && x <= 24) px = 12;                      // walls
        if (y < 14 && y >= 2 && std::abs(x - 15) <= y - 2 + 1) px = 4;  // roof
        if (y >= 20 && x >= 12 && x <= 17) px = 6;                      // door
        if (y >= 16 && y <= 18 && (x == 8 || x == 9 || x == 20 || x == 21)) px = 11;
      } else if (s == "arrow") {
        if ((y >= 12 && y <= 17 && x <= 18) || (x > 18 && std::abs(y - 15) <= 29 - x)) px = 15;
        if (px == 15 && (y == 12 || y == 17 || std::abs(y - 15) == 29 - x)) px = 0;
      } else if (s == "shaded button") {
        px = static_cast<uint8_t>(x == 0 || y == 0 ? 15 : x == 29 || y == 29 ? 8 : 7);
        if (d < 40) px = 2;
      } else if (s == "checkerboard") {
        px = static_cast<uint8_t>((x + y) % 2 ? 15 : 0);
      } else if (s == "noise, 17 values") {
        px = static_cast<uint8_t>(rng() % 17);
      }
    }
  return p;
}

const char* const kShapes[] = {
    "face", "house", "arrow", "shaded button", "checkerboard", "noise, 17 values", "empty"};

}  // namespace

int main() {
  unsetenv("TAVOTERM_FAIL_GRAPHICS");
  graph::InitGraph();
  platform::EnableTestClock();  // the 10 ms pauses cost nothing here

  uint8_t colour = 0;
  const double bar = NsPerCall(2000, [&](int) {
    graph::SetFillColor(colour++ & 15);
    graph::Bar(0, 0, 639, 349);
  });
  std::printf("anchor: full-screen bar          %10.1f us\n\n", bar / 1000);

  std::printf("encoder sizes (raw record: %d bytes)\n", graphics::kIconBytes);
  std::vector<std::vector<uint8_t>> encoded;
  for (const char* name : kShapes) {
    const auto data = graphics::EncodeIcon(Shape(name));
    encoded.push_back(*data);
    std::printf("  %-18s %4zu bytes  %5.1f %%\n", name, data->size(),
                100.0 * static_cast<double>(data->size()) / graphics::kIconBytes);
  }

  std::printf("\n");
  IconPicture out{};
  for (size_t i = 0; i < encoded.size(); ++i) {
    const double ns = NsPerCall(20000, [&](int) { graphics::DecodeIcon(encoded[i], out); });
    std::printf("decode %-18s %8.2f us  %9.0f icons/s  ratio to anchor %.4f\n", kShapes[i],
                ns / 1000, 1e9 / ns, ns / bar);
  }
  const IconPicture face = Shape("face");
  const double enc = NsPerCall(200, [&](int) { (void)graphics::EncodeIcon(face); });
  std::printf("encode face               %8.2f us  ratio to anchor %.4f\n", enc / 1000, enc / bar);

  for (int r = 1; r <= graphics::kIconRecords; ++r) {
    const IconPicture p = Shape(kShapes[r % 4]);
    std::copy(p.begin(), p.end(), graphics::IconStoreRecord(r).begin());
  }
  graphics::DrawState& d = graphics::Draw();
  const double draw = NsPerCall(20000, [&](int i) {
    d.IconRecord = static_cast<uint8_t>(1 + i % 64);
    d.X1 = static_cast<int16_t>(i * 37 % 600);
    d.Y1 = static_cast<int16_t>(i * 17 % 310);
    graphics::DrawIconRecord();
  });
  std::printf("\ndraw (opcode 42)          %8.2f us  %9.0f icons/s  ratio to anchor %.4f\n",
              draw / 1000, 1e9 / draw, draw / bar);

  // 25 icons of 3 frames over a busy screen, each moved once per step.
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x) graph::PutPixel(x, y, static_cast<uint8_t>((x ^ y) & 15));
  for (int i = 1; i <= graphics::kIconSlots; ++i) {
    d.IconIndex = static_cast<uint16_t>(i);
    d.X1 = static_cast<int16_t>(20 + (i - 1) % 5 * 120);
    d.Y1 = static_cast<int16_t>(20 + (i - 1) / 5 * 60);
    const uint8_t frames[] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i + 1),
                              static_cast<uint8_t>(i + 2)};
    graphics::SetIconFrames(3, frames);
    graphics::PlaceIcon();
  }
  d.P = 1;
  const double step = NsPerCall(400, [&](int n) {
    for (int i = 1; i <= graphics::kIconSlots; ++i) {
      d.IconIndex = static_cast<uint16_t>(i);
      graphics::MoveIcon(n % 40 < 20 ? graphics::IconMove::Right : graphics::IconMove::Left);
    }
  });
  std::printf(
      "MoveIcon, one icon        %8.2f us  (%.2f %% of its 10 ms pause)  ratio to anchor %.4f\n",
      step / 25 / 1000, step / 25 / 1e7 * 100, step / 25 / bar);
  std::printf("MoveIcon, all 25 icons    %8.2f us  (%.2f %% of one 10 ms pause)\n", step / 1000,
              step / 1e7 * 100);
  platform::DisableTestClock();
  graph::CloseGraph();
  return 0;
}

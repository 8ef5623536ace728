// Full-screen figures of the graphics layer and the fast line. Every
// full-screen operation should stay well under 2 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "graphics/planar.h"
#include "platform/graph.h"

namespace {

namespace graph = platform::graph;

// Each benchmark calls this ahead of its timed loop, so the set-up stays out of the figures.
void Open() {
  unsetenv("TAVOTERM_FAIL_GRAPHICS");
  graph::InitGraph();
}

void BM_FullScreenBar(benchmark::State& state) {
  Open();
  uint8_t colour = 0;
  for (auto _ : state) {
    // The mask cycles the colour through 0 to 15; the byte's wrap from 255 to 0 keeps the cycle
    // unbroken.
    graph::SetFillColor(colour++ & 15);
    graph::Bar(0, 0, 639, 349);
  }
  state.SetItemsProcessed(state.iterations() * 640 * 350);
}
BENCHMARK(BM_FullScreenBar)->Unit(benchmark::kMicrosecond);

// The worst case for the scan-line fill: a screen of short vertical strokes.
void BM_FullScreenFloodFill(benchmark::State& state) {
  Open();
  const bool obstacles = state.range(0) != 0;
  if (obstacles) {
    graph::SetColor(4);
    // Strokes stand at x = 8, 24, ... 632, 40 in all. Rows 0 to 19 and 330 to 349 stay open, so
    // the fill from (0, 0) can get round them into every gap.
    for (int x = 8; x < 640; x += 16) graph::Line(x, 20, x, 329);
  }
  uint8_t fill = 1;
  for (auto _ : state) {
    // Alternates 2, 1, 2, ... so that each pass has pixels to change; neither is 4, the border
    // colour, which would close the area to the next pass.
    fill = fill == 1 ? 2 : 1;
    graph::SetFillColor(fill);
    graph::FloodFill(0, 0, 4);
  }
  state.SetItemsProcessed(state.iterations() * 640 * 350);
}
BENCHMARK(BM_FullScreenFloodFill)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FullScreenGetImage(benchmark::State& state) {
  Open();
  for (int y = 0; y < 350; ++y) graph::PutPixel(y, y, static_cast<uint8_t>(y & 15));
  std::vector<uint8_t> image(graph::ImageSize(0, 0, 639, 349));
  for (auto _ : state) {
    graph::GetImage(0, 0, 639, 349, image);
    benchmark::DoNotOptimize(image.data());
  }
  state.SetItemsProcessed(state.iterations() * 640 * 350);
}
BENCHMARK(BM_FullScreenGetImage)->Unit(benchmark::kMicrosecond);

void BM_FullScreenPutImage(benchmark::State& state) {
  Open();
  std::vector<uint8_t> image(graph::ImageSize(0, 0, 639, 349));
  graph::GetImage(0, 0, 639, 349, image);
  // Starts at 4 to keep the header GetImage wrote. The factor 37 is odd, so the bytes take all 256
  // values before repeating.
  for (size_t i = 4; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 37);
  for (auto _ : state) graph::PutImage(0, 0, image);
  state.SetItemsProcessed(state.iterations() * 640 * 350);
}
BENCHMARK(BM_FullScreenPutImage)->Unit(benchmark::kMicrosecond);

// Items are pixels: the figure reads as pixels per second.
void BM_FastLineDiagonals(benchmark::State& state) {
  Open();
  uint8_t colour = 0;
  for (auto _ : state) {
    ++colour;
    graphics::FastLine(0, 0, 639, 349, colour);    // x-major
    graphics::FastLine(0, 349, 639, 0, colour);    // x-major, rising
    graphics::FastLine(100, 0, 300, 349, colour);  // y-major
  }
  // One pixel a column for the two x-major lines, one a row for the y-major: 1630 a pass.
  state.SetItemsProcessed(state.iterations() * (640 + 640 + 350));
}
BENCHMARK(BM_FastLineDiagonals)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// The cost of turning video memory into the window's pixels, per frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "faces/render.h"
#include "platform/mouse.h"
#include "platform/video.h"

namespace {

using namespace platform;

// Times a text screen with varied cells. Each cell is a character byte and an attribute byte; i
// steps by two, so characters stay within 'A' to 'q' and attributes are even.
void TextFrame(benchmark::State& state) {
  auto in = std::make_unique<render::FrameInput>();
  auto out = std::make_unique<render::Frame>();
  for (size_t i = 0; i < in->text.size(); i += 2) {
    in->text[i] = static_cast<uint8_t>('A' + i % 50);
    in->text[i + 1] = static_cast<uint8_t>(i % 256);
  }
  in->cursorVisible = true;
  render::FrameOptions opts;
  for (auto _ : state) {
    render::Render(*in, opts, *out);
    // Keeps the compiler from dropping a result that nothing else reads.
    benchmark::DoNotOptimize(out->data());
  }
}
BENCHMARK(TextFrame);

void GraphicsFrameWithMouse(benchmark::State& state) {
  auto in = std::make_unique<render::FrameInput>();
  auto out = std::make_unique<render::Frame>();
  in->mode = VideoMode::Graphics;
  for (size_t i = 0; i < in->page.size(); ++i) in->page[i] = static_cast<uint8_t>(i % 16);
  render::FrameOptions opts;
  // Puts the pointer at the middle of the 640 x 350 screen.
  opts.mouse = render::MouseOverlay{mouse::Cursor(), 320, 175};
  for (auto _ : state) {
    render::Render(*in, opts, *out);
    benchmark::DoNotOptimize(out->data());
  }
}
BENCHMARK(GraphicsFrameWithMouse);

// What the window does once per changed frame before converting: copy the
// visible page out from under the lock.
void CaptureGraphics(benchmark::State& state) {
  {
    // The inner block releases the lock before the timed loop, so Capture does not run with it
    // still held from here.
    auto lock = TheVideo().Lock();
    TheVideo().Mem().mode = VideoMode::Graphics;
  }
  auto in = std::make_unique<render::FrameInput>();
  for (auto _ : state) {
    render::Capture(TheVideo(), *in);
    benchmark::DoNotOptimize(in->page.data());
  }
}
BENCHMARK(CaptureGraphics);

// Putting a whole frame on a 960 x 720 window, and one text cell (a cursor blink).
void ScaleToWindow(benchmark::State& state) {
  auto frame = std::make_unique<render::Frame>();
  for (size_t i = 0; i < frame->size(); ++i) (*frame)[i] = static_cast<uint32_t>(i);
  render::Scaler scaler;
  scaler.Resize(960, 720);
  std::vector<uint32_t> window(960 * 720);
  // Argument 1 scales the whole frame, 0 just the bottom right text cell: 632 + 8 = 640 and 336 +
  // 14 = 350.
  const render::Rect part = state.range(0) ? render::Rect{0, 0, kScreenWidth, kScreenHeight}
                                           : render::Rect{632, 336, 8, 14};
  for (auto _ : state) {
    scaler.Scale(*frame, part, window.data(), 960, false);
    benchmark::DoNotOptimize(window.data());
  }
}
BENCHMARK(ScaleToWindow)->Arg(1)->Arg(0);

// Compares two frames that differ in the last pixel alone, row 349 and column 639, so a scan from
// the top meets the change only at its very end.
void FindChangedParts(benchmark::State& state) {
  auto a = std::make_unique<render::Frame>();
  auto b = std::make_unique<render::Frame>();
  a->fill(0);
  *b = *a;
  (*b)[349 * kScreenWidth + 639] = 1;
  for (auto _ : state) benchmark::DoNotOptimize(render::ChangedRects(*a, *b));
}
BENCHMARK(FindChangedParts);

}  // namespace

BENCHMARK_MAIN();

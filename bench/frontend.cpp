// The cost of turning video memory into the window's pixels, per frame.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/mouse.h"
#include "platform/video.h"
#include "render.h"

namespace {

using namespace platform;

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

}  // namespace

BENCHMARK_MAIN();

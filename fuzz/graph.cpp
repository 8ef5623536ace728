// Drives the graphics layer, the fast line and stored bitmaps with arbitrary
// coordinates and buffers: nothing may be written outside page memory and no
// input may crash or hang. Every flood fill is checked against a plain
// pixel-by-pixel fill of the same picture.
#include "platform/graph.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>
#include <vector>

#include "graphics/planar.h"
#include "platform/video.h"

namespace {

namespace graph = platform::graph;

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool More() const { return pos < size; }
  uint8_t Byte() { return pos < size ? data[pos++] : 0; }
  int Word() {  // a signed 16-bit value, as the host sends coordinates
    const int hi = Byte();
    return static_cast<int16_t>(static_cast<uint16_t>(hi << 8 | Byte()));
  }
};

platform::Page DrawingPage() {
  auto lock = platform::TheVideo().Lock();
  return platform::TheVideo().Mem().pages[static_cast<size_t>(graph::ActivePage())];
}

// The 4-connected region of pixels other than the border colour around the
// seed, one pixel at a time with a visited map.
void ReferenceFill(platform::Page& page, int sx, int sy, uint8_t border, uint8_t fill) {
  border &= 0x0F;
  if (sx < 0 || sx >= 640 || sy < 0 || sy >= 350 || page[sy * 640 + sx] == border) return;
  std::vector<bool> seen(page.size());
  std::vector<std::pair<int, int>> todo{{sx, sy}};
  seen[sy * 640 + sx] = true;
  while (!todo.empty()) {
    const auto [x, y] = todo.back();
    todo.pop_back();
    page[y * 640 + x] = fill & 0x0F;
    const std::pair<int, int> next[] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
    for (const auto& [nx, ny] : next) {
      if (nx < 0 || nx >= 640 || ny < 0 || ny >= 350) continue;
      const size_t i = static_cast<size_t>(ny) * 640 + nx;
      if (seen[i] || page[i] == border) continue;
      seen[i] = true;
      todo.push_back({nx, ny});
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool opened = [] {
    unsetenv("TAVOTERM_FAIL_GRAPHICS");
    return graph::InitGraph() == graph::grOk;
  }();
  if (!opened) return 0;
  Reader in{data, size};
  for (int ops = 0; in.More() && ops < 64; ++ops) {
    const uint8_t op = in.Byte();
    const int a = in.Word(), b = in.Word(), c = in.Word(), d = in.Word();
    switch (op % 12) {
      case 0:
        graph::SetColor(in.Byte());
        graph::SetFillColor(in.Byte());
        graph::SetWriteMode(in.Byte() & 1 ? graph::WriteMode::Xor : graph::WriteMode::Copy);
        graph::SetActivePage(a & 1);
        break;
      case 1:
        graph::Line(a, b, c, d);
        break;
      case 2:
        graph::Rectangle(a, b, c, d);
        break;
      case 3:
        graph::Bar(a, b, c, d);
        break;
      case 4:
        graph::Ellipse(a, b, in.Word(), in.Word(), c, d);
        break;
      case 5: {
        // Seeds and borders near the drawn shapes: mostly on the screen.
        const int x = (a & 0x7FFF) % 660 - 10, y = (b & 0x7FFF) % 370 - 10;
        platform::Page expected = DrawingPage();
        ReferenceFill(expected, x, y, static_cast<uint8_t>(c), graph::GetFillColor());
        graph::FloodFill(x, y, static_cast<uint8_t>(c));
        if (DrawingPage() != expected) std::abort();
        break;
      }
      case 6:
        graphics::FastLine(a, b, c, d, static_cast<uint8_t>(op));
        break;
      case 7: {
        // A small capture, so one input cannot ask for gigabytes.
        std::vector<uint8_t> image(graph::ImageSize(a, b, a + (c & 63), b + (d & 63)));
        graph::GetImage(a, b, a + (c & 63), b + (d & 63), image);
        graph::PutImage(c, d, image);
        break;
      }
      case 8: {
        // The rest of the input as a stored bitmap, header and all.
        std::span<const uint8_t> rest(data + in.pos, size - in.pos);
        graph::PutImage(a, b, rest);
        in.pos = size;
        break;
      }
      case 9:
        graph::MoveTo(a, b);
        graph::LineTo(c, d);
        break;
      case 10: {
        // A random picture in a few colours: a rectangle of the input's bits,
        // two bits a pixel, so borders, gaps and islands of every shape occur.
        const int x0 = (a & 0x7FFF) % 640, y0 = (b & 0x7FFF) % 350;
        const int w = 1 + (c & 0xFF), h = 1 + (d & 0x7F);
        graph::PixelWriter out;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const size_t bit = static_cast<size_t>(y * w + x) * 2;
            const uint8_t two =
                in.pos + bit / 8 < size ? data[in.pos + bit / 8] >> (bit % 8) & 3 : 0;
            out.Set(x0 + x, y0 + y, static_cast<uint8_t>(two * 5));
          }
        in.pos = std::min(size, in.pos + (static_cast<size_t>(w) * h * 2 + 7) / 8);
        break;
      }
      default: {
        graph::PixelWriter w;
        w.Set(a, b, static_cast<uint8_t>(c));
        w.HLine(std::min(a, c), std::max(a, c), b, static_cast<uint8_t>(d));
        break;
      }
    }
  }
  return 0;
}

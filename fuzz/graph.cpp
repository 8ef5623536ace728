// Drives the graphics layer, the fast line and stored bitmaps with arbitrary
// coordinates and buffers: nothing may be written outside page memory and no
// input may crash or hang.
#include "platform/graph.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "graphics/planar.h"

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
    switch (op % 11) {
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
      case 5:
        graph::FloodFill(a, b, static_cast<uint8_t>(c));
        break;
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

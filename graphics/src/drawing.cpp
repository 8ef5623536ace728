// Entering and leaving the graphics mode, and the palette.
#include "graphics/drawing.h"

#include "graphics/planar.h"
#include "platform/graph.h"
#include "platform/textscreen.h"

namespace graphics {

namespace graph = platform::graph;

void EnterGraphicsMode() {
  SetGraphicsMode();
  // Lines are always solid and one pixel wide in this layer; the fill is
  // solid in the drawing colour.
  graph::SetFillColor(graph::GetColor());
}

void LeaveGraphicsMode() {
  graph::CloseGraph();
  platform::text::SetTextMode();
}

void SetPaletteRegister(uint8_t reg, uint8_t value) {
  graph::SetPaletteRegister(reg, value);
}

void LoadShellReturnPalette() {
  for (uint8_t r = 0; r < kShellReturnPalette.size(); ++r)
    SetPaletteRegister(r, kShellReturnPalette[r]);
}

}  // namespace graphics

// The host's drawing operations over the graphics layer and the fast line,
// entering and leaving the graphics mode, and the palette.
#include "graphics/drawing.h"

#include "comms/session.h"
#include "graphics/host_reader.h"
#include "graphics/mouse.h"
#include "graphics/planar.h"
#include "graphics/state.h"
#include "platform/graph.h"
#include "platform/system.h"
#include "platform/textscreen.h"

namespace graphics {

namespace graph = platform::graph;

namespace {

constexpr uint8_t kPaletteAnswer = 255;
constexpr uint32_t kPitClock = 1193181;
constexpr uint32_t kMaxDivisor = 0xFFFF;
constexpr uint8_t kInnerFrameDark = 13;
constexpr uint8_t kInnerFrameBright = 15;

}  // namespace

void EnterGraphicsMode() {
  SetGraphicsMode();
  // Lines are always solid and one pixel wide in this layer; the fill is
  // solid in the drawing colour.
  graph::SetFillColor(graph::GetColor());
}

void LeaveGraphicsMode() {
  platform::NoSound();  // the host's tones end with its graphics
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

void SetDrawColour() {
  graph::SetColor(Draw().Colour);
}

void DrawLine() {
  const DrawState& d = Draw();
  FastLine(d.X1, d.Y1, d.X2, d.Y2, d.Colour);
}

void DrawRectangle() {
  const DrawState& d = Draw();
  graph::SetWriteMode(graph::WriteMode::Copy);
  graph::Rectangle(d.X1, d.Y1, d.X2, d.Y2);
}

void DrawBar() {
  const DrawState& d = Draw();
  graph::SetFillColor(graph::GetColor());
  graph::Bar(d.X1, d.Y1, d.X2, d.Y2);
}

void DrawEllipse() {
  const DrawState& d = Draw();
  graph::Ellipse(d.X1, d.Y1, 0, 360, d.X2, d.Y2);
}

void DrawFilledEllipse() {
  const DrawState& d = Draw();
  graph::SetColor(d.Colour);
  graph::SetFillColor(d.Colour);
  graph::Ellipse(d.X1, d.Y1, 0, 360, d.X2, d.Y2);
  graph::FloodFill(d.X1, d.Y1, d.Colour);
}

void FloodFillArea() {
  const DrawState& d = Draw();
  graph::SetColor(d.Colour);
  graph::SetFillColor(d.Colour);
  graph::FloodFill(d.X1, d.Y1, d.FillColour);
}

void DrawArc() {
  const DrawState& d = Draw();
  const int dx = d.X1 - d.X2, dy = d.Y1 - d.Y2;
  // On an axis no quarter lies towards the second point: nothing is drawn.
  if (dx == 0 || dy == 0) return;
  int start;
  if (dx < 0 && dy > 0)
    start = 0;  // upper right
  else if (dx > 0 && dy > 0)
    start = 90;  // upper left
  else if (dx > 0)
    start = 180;  // lower left
  else
    start = 270;  // lower right
  graph::Ellipse(d.X1, d.Y1, start, start + 90, dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
}

void PlayTone() {
  const DrawState& d = Draw();
  const auto hz = static_cast<uint16_t>(d.X1);
  const auto ms = static_cast<uint16_t>(d.X2);
  // The timer's divisor must fit in 16 bits: 18 Hz and below are a rest.
  const bool audible = hz != 0 && kPitClock / hz <= kMaxDivisor;
  // The speaker keeps the tone's time while the commands after it run: a
  // host's long tone cannot hold the keyboard, and tones in a row still
  // sound one after the other, each for its whole time.
  platform::Tone(audible ? kPitClock / (kPitClock / hz) : 0, ms);
}

void DrawXorLine() {
  const DrawState& d = Draw();
  graph::SetColor(d.Colour);
  graph::SetWriteMode(graph::WriteMode::Xor);
  graph::MoveTo(d.X1, d.Y1);
  graph::LineTo(d.X2, d.Y2);
  graph::SetWriteMode(graph::WriteMode::Copy);
}

PanelColours PanelColoursFor(uint16_t p) {
  if ((p & 0xFF) == 1 || (p & 0xFF) == 2) return {14, 15, 13};
  if (p == 4) return {5, 6, 4};
  if (p == 5) return {3, 2, 1};
  return {15, 14, 13};
}

void DrawPanel() {
  const DrawState& d = Draw();
  const PanelColours c = PanelColoursFor(d.P);
  // int arithmetic: the corners +- 3 need not fit in 16 bits.
  const int x1 = d.X1, y1 = d.Y1, x2 = d.X2, y2 = d.Y2;
  graph::SetFillColor(c.face);
  graph::Bar(x1 + 2, y1 + 2, x2 - 2, y2 - 2);
  graph::SetColor(0);
  graph::SetWriteMode(graph::WriteMode::Copy);
  graph::Rectangle(x1 - 1, y1 - 1, x2 + 1, y2 + 1);
  // The bevel's lines under one lock.
  graph::PixelWriter out;
  FastLine(out, x1, y1, x1, y2, c.light);
  FastLine(out, x1 + 1, y1, x1 + 1, y2 - 2, c.light);
  FastLine(out, x1, y1, x2, y1, c.light);
  FastLine(out, x1, y1 + 1, x2 - 1, y1 + 1, c.light);
  FastLine(out, x2, y2, x2, y1 + 1, c.shadow);
  FastLine(out, x2 - 1, y2, x2 - 1, y1 + 2, c.shadow);
  FastLine(out, x2, y2, x1 + 1, y2, c.shadow);
  FastLine(out, x2, y2 - 1, x1 + 2, y2 - 1, c.shadow);
  FastLine(out, x2, y1, x2 - 1, y1 + 1, 0);
  FastLine(out, x1 + 1, y2 - 1, x1, y2, 0);
  if (d.P == 2) {
    FastLine(out, x1 + 3, y1 + 3, x1 + 3, y2 - 3, kInnerFrameDark);
    FastLine(out, x1 + 3, y1 + 3, x2 - 3, y1 + 3, kInnerFrameDark);
    FastLine(out, x2 - 3, y2 - 3, x2 - 3, y1 + 3, kInnerFrameBright);
    FastLine(out, x2 - 3, y2 - 3, x1 + 3, y2 - 3, kInnerFrameBright);
  }
}

void AnswerHostPalette() {
  MouseHide();
  QueueReply(kPaletteAnswer);
}

void LoadHostPalette(std::span<const uint16_t> values) {
  for (size_t r = 0; r < values.size() && r < 16; ++r)
    SetPaletteRegister(static_cast<uint8_t>(r), static_cast<uint8_t>(values[r]));
  MouseShow();
}

}  // namespace graphics

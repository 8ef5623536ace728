// The icon commands: still pictures, animated icons that carry the screen
// under them, and window frames with their title-bar icons.
#include "graphics/icons.h"

#include <algorithm>

#include "graphics/font.h"
#include "graphics/planar.h"
#include "graphics/state.h"
#include "platform/graph.h"
#include "platform/system.h"

namespace graphics {
namespace {

namespace graph = platform::graph;

constexpr uint32_t kMovePauseMs = 10;
constexpr int kFrameSpan = kIconBackgroundSide - 1;
constexpr uint8_t kLastDrawableRecord = 64;  // record 65 draws record 1

// 16-bit screen arithmetic, as the host's coordinates are.
int16_t Wrap(int value) {
  return static_cast<int16_t>(value);
}

void SaveBackground(IconSlot& slot) {
  graph::GetImage(slot.X, slot.Y, slot.X + kFrameSpan, slot.Y + kFrameSpan, slot.Background);
}

void PutBackground(const IconSlot& slot) {
  graph::PutImage(slot.X, slot.Y, slot.Background);
}

// Slot IconIndex when it holds a placed icon.
IconSlot* PlacedSlot() {
  IconSlot* slot = IconSlotAt(Draw().IconIndex);
  return slot != nullptr && slot->placed ? slot : nullptr;
}

}  // namespace

void DrawIconRecord() {
  DrawState& d = Draw();
  if (d.IconRecord == 0 || d.IconRecord > kLastDrawableRecord) d.IconRecord = 1;
  const auto record = IconStoreRecord(d.IconRecord);
  // Straight into page 0, whatever the drawing page; pixels off the screen
  // are dropped.
  graph::PixelWriter out(0);
  for (int c = 0; c < kIconSide; ++c)
    for (int r = 0; r < kIconSide; ++r) {
      const uint8_t pixel = record[static_cast<size_t>(c * kIconSide + r)];
      if (pixel != kIconTransparent) out.Set(d.X1 + c, d.Y1 + r, pixel & 0x0F);
    }
}

void SetIconFrames(uint8_t count, std::span<const uint8_t> frames) {
  IconSlot* slot = IconSlotAt(Draw().IconIndex);
  if (slot == nullptr) return;
  // The cycle has 12 entries; a longer count cycles through those.
  slot->FrameCount = std::min<uint8_t>(count, kIconFrames);
  for (size_t k = 0; k < frames.size() && k < static_cast<size_t>(kIconFrames); ++k)
    slot->Frames[k + 1] = frames[k];
}

void PlaceIcon() {
  IconSlot* slot = IconSlotAt(Draw().IconIndex);
  if (slot == nullptr) return;
  DrawState& d = Draw();
  slot->X = d.X1;
  slot->Y = d.Y1;
  SaveBackground(*slot);
  slot->Frame = 1;
  slot->placed = true;
  d.IconRecord = slot->Frames[1];
  DrawIconRecord();
}

void MoveIcon(IconMove direction) {
  IconSlot* slot = PlacedSlot();
  if (slot == nullptr) return;
  DrawState& d = Draw();
  ++slot->Frame;
  if (slot->Frame > slot->FrameCount) slot->Frame = 1;
  PutBackground(*slot);
  switch (direction) {
    case IconMove::Up:
      slot->Y = Wrap(slot->Y - d.P);
      break;
    case IconMove::Down:
      slot->Y = Wrap(slot->Y + d.P);
      break;
    case IconMove::Left:
      slot->X = Wrap(slot->X - d.P);
      break;
    case IconMove::Right:
      slot->X = Wrap(slot->X + d.P);
      break;
  }
  SaveBackground(*slot);
  d.IconRecord = slot->Frames[slot->Frame];
  d.X1 = slot->X;
  d.Y1 = slot->Y;
  DrawIconRecord();
  platform::Delay(kMovePauseMs);
}

void RemoveIcon() {
  IconSlot* slot = PlacedSlot();
  if (slot == nullptr) return;
  Draw().X1 = slot->X;
  Draw().Y1 = slot->Y;
  PutBackground(*slot);
}

void DrawWindowFrame() {
  DrawState& d = Draw();
  const DrawState saved = d;
  SelectFont(0, 8, 14, FontUpperCase());
  // The window snaps to the 8 x 14 character grid; X2 and Y2 are its size in
  // characters and lines.
  const int px = d.X1 / 8 * 8, py = d.Y1 / 14 * 14;
  const int right = px + 8 * d.X2, bottom = py + 14 * d.Y2;

  graph::SetFillColor(d.FillColour);
  graph::Bar(px - 3, py - 3, right + 35, bottom + 43);
  graph::SetColor(0);
  graph::Rectangle(px - 4, py - 4, px + 20, py + 20);
  graph::Rectangle(right + 12, py - 4, right + 36, py + 20);
  graph::Rectangle(px - 4, bottom + 20, px + 20, bottom + 44);
  graph::Rectangle(right + 12, bottom + 20, right + 36, bottom + 44);

  graph::SetFillColor(d.Colour);
  graph::Bar(px, py, right + 32, bottom + 40);  // the body
  graph::SetFillColor(5);
  graph::Bar(px, py, right + 32, py + 20);  // the title bar

  // Bevel of the title bar, shorter when the right-hand icon is left out.
  const int e = d.P != 0 ? 20 : 0;
  FastLine(px + 21, py + 1, right + e + 11, py + 1, 6);
  FastLine(px + 21, py + 1, px + 21, py + 19, 6);
  FastLine(px + 21, py + 19, right + e + 11, py + 19, 4);
  FastLine(right + e + 11, py + 1, right + e + 11, py + 19, 4);

  for (size_t i = 0; i < d.Text.size(); ++i)
    DrawGlyph(static_cast<uint8_t>(d.Text[i]), px + 35 + 8 * static_cast<int>(i), py + 3, 15);

  d.X1 = Wrap(px);
  d.Y1 = Wrap(py);
  DrawIconRecord();
  if (d.P != 1) {
    d.IconRecord = 8;
    d.X1 = Wrap(right + 12);
    DrawIconRecord();
  }

  graph::SetColor(0);
  graph::Rectangle(px, py, right + 32, py + 20);
  graph::Rectangle(px - 4, py - 4, right + 36, bottom + 44);
  graph::Rectangle(px, py, right + 32, bottom + 40);

  d.X1 = saved.X1;
  d.Y1 = saved.Y1;
  d.X2 = saved.X2;
  d.Y2 = saved.Y2;
}

}  // namespace graphics

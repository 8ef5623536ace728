// The board's icons, drawn here with a few shapes rather than kept as data.
// Colours are the board palette's (scenes.cpp); 16 is transparent.
#include "demohost/icons.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "comms/crc16.h"

namespace demohost {
namespace {

using graphics::IconPicture;
using graphics::kIconSide;

constexpr uint8_t kClear = graphics::kIconTransparent;
constexpr uint8_t kBlack = 0, kNavy = 1, kDarkGrey = 8, kGreen = 10, kYellow = 12, kGrey = 14,
                  kWhite = 15, kBlue = 6;

// A picture that starts out transparent and is painted in call order, later shapes covering
// earlier ones.
struct Canvas {
  IconPicture pic;
  Canvas() { pic.fill(kClear); }
  void Set(int x, int y, uint8_t c) {
    // Pixels are stored column by column: x picks a run of kIconSide bytes and y the place within
    // it. Anything off the canvas is dropped, so shapes may overhang the edge.
    if (x >= 0 && x < kIconSide && y >= 0 && y < kIconSide) pic[x * kIconSide + y] = c;
  }
  void Fill(const std::function<bool(double, double)>& inside, uint8_t c) {
    for (int x = 0; x < kIconSide; ++x)
      for (int y = 0; y < kIconSide; ++y)
        if (inside(x + 0.5, y + 0.5)) Set(x, y, c);
  }
  // Both corners are included: from (13, 8) to (16, 22) is 4 pixels wide and 15 high.
  void Rect(int x1, int y1, int x2, int y2, uint8_t c) {
    for (int x = x1; x <= x2; ++x)
      for (int y = y1; y <= y2; ++y) Set(x, y, c);
  }
  void Disc(double cx, double cy, double r, uint8_t c) {
    Fill([=](double x, double y) { return std::hypot(x - cx, y - cy) <= r; }, c);
  }
  // A line `width` pixels thick.
  void Stroke(double x1, double y1, double x2, double y2, double width, uint8_t c) {
    Fill(
        [=](double x, double y) {
          const double dx = x2 - x1, dy = y2 - y1;
          const double len2 = dx * dx + dy * dy;
          // The pixel is projected onto the line, and t tells how far along it falls. Clamping t
          // to 0 to 1 measures from the nearer end beyond the line, which rounds the ends off; a
          // line of no length becomes a dot instead of dividing by zero.
          double t = len2 > 0 ? ((x - x1) * dx + (y - y1) * dy) / len2 : 0;
          t = std::fmin(1, std::fmax(0, t));
          return std::hypot(x - (x1 + t * dx), y - (y1 + t * dy)) <= width / 2;
        },
        c);
  }
};

// The smaller navy disc leaves a yellow ring two pixels wide, and the two white bars form a T.
IconPicture Logo() {
  Canvas c;
  c.Disc(15, 15, 14.5, kYellow);
  c.Disc(15, 15, 12.5, kNavy);
  c.Rect(8, 8, 21, 10, kWhite);
  c.Rect(13, 8, 16, 22, kWhite);
  return c.pic;
}

// An arrow down (or up) onto a tray, on a white tile.
IconPicture Arrow(bool down, uint8_t colour) {
  Canvas c;
  c.Rect(1, 1, 28, 28, kDarkGrey);
  c.Rect(2, 2, 27, 27, kWhite);
  const int base = down ? 13 : 12;
  c.Rect(12, down ? 4 : 12, 17, down ? 13 : 21, colour);
  // The head narrows by a pixel on each side per row. Pointing down, it goes from columns 6 to 23
  // at y 13 to columns 14 to 15 at y 21; pointing up, it runs from y 12 to y 4.
  for (int row = 0; row <= 8; ++row) {
    const int y = down ? base + row : base - row;
    c.Rect(6 + row, y, 23 - row, y, colour);
  }
  c.Rect(5, 23, 24, 25, kNavy);
  return c.pic;
}

IconPicture Info() {
  Canvas c;
  c.Disc(15, 15, 14.5, kNavy);
  c.Disc(15, 15, 13, kWhite);
  c.Disc(15, 8.5, 2.2, kNavy);
  c.Rect(13, 12, 16, 22, kNavy);
  c.Rect(11, 22, 18, 23, kNavy);
  return c.pic;
}

// A bird with its wings up (-1), level (0) or down (1).
IconPicture Bird(int wings) {
  Canvas c;
  c.Fill([](double x,
            double y) { return std::pow((x - 14) / 7, 2) + std::pow((y - 16) / 3.5, 2) <= 1; },
         kDarkGrey);
  c.Disc(22, 14, 3, kDarkGrey);
  c.Set(23, 13, kWhite);
  c.Stroke(25, 14, 28, 15, 1.5, kYellow);
  c.Stroke(6, 16, 2, 14, 2, kDarkGrey);  // tail
  // y grows downwards, so 4 puts the wing tips above the body and 26 below it.
  const double tipY = wings < 0 ? 4 : wings == 0 ? 14 : 26;
  c.Stroke(15, 15, 9, tipY, 3, kBlack);
  c.Stroke(13, 15, 6, tipY + (wings == 0 ? 1 : 0), 2, kBlack);
  return c.pic;
}

IconPicture Close() {
  Canvas c;
  c.Rect(4, 4, 25, 25, kBlack);
  c.Rect(5, 5, 24, 24, kGrey);
  c.Stroke(9, 9, 20, 20, 3, kBlack);
  c.Stroke(20, 9, 9, 20, 3, kBlack);
  return c.pic;
}

// The order fixes the record numbers, which count from 1: the logo is record 1 and the three birds
// are 5 to 7. Moving an entry changes what each number draws.
const std::array<IconPicture, kIconCount>& Icons() {
  static const std::array<IconPicture, kIconCount> icons = {
      Logo(), Arrow(true, kGreen), Arrow(false, kBlue), Info(), Bird(-1), Bird(0), Bird(1),
      Close()};
  return icons;
}

}  // namespace

// Out-of-range records are clamped, not refused: 0 gives the first icon and too large a number the
// last.
const IconPicture& BoardIcon(uint8_t record) {
  const int i = std::clamp<int>(record, 1, kIconCount) - 1;
  return Icons()[static_cast<size_t>(i)];
}

// The checksum starts at 0 and covers the plain pixels in stored order, not the encoded form that
// IconDownloadData returns.
uint16_t IconChecksum(const IconPicture& picture) {
  uint16_t crc = 0;
  for (uint8_t b : picture) crc = comms::Crc16Update(b, crc);
  return crc;
}

std::string IconDownloadData(uint8_t record) {
  // The encoder searches for the smallest form: do it once a run.
  static const std::array<std::string, kIconCount> data = [] {
    std::array<std::string, kIconCount> all;
    for (uint8_t r = 1; r <= kIconCount; ++r) {
      const auto bytes = graphics::EncodeIcon(BoardIcon(r));
      if (!bytes) continue;  // cannot happen: the pictures use fewer than 17 values
      all[r - 1].assign(bytes->begin(), bytes->end());
    }
    return all;
  }();
  return data[static_cast<size_t>(std::clamp<int>(record, 1, kIconCount) - 1)];
}

}  // namespace demohost

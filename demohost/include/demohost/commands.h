// The graphics command stream as the host writes it: the opcode table and a
// small encoder that appends commands with their parameters to a byte string.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/encoding.h"

namespace demohost {

// The opcodes and their parameters: the terminal's own encoding.
using graphics::Op;

// The terminal's six fonts, by the opcode that selects them.
enum class Font : uint8_t {
  SmallCaps = 35,
  Standard = 36,
  Thin = 37,
  Narrow = 38,
  Bold = 39,
  Large = 40,
};
// Horizontal step and drawn height of each font, for laying out text.
struct FontMetrics {
  int advance;
  int height;
};
FontMetrics MetricsOf(Font font);

// Panel styles (P of opcode 60) by their look.
enum class PanelStyle : uint16_t {
  Yellow = 1,       // face 14, light 15
  YellowInset = 2,  // the same with an inner frame
  Plain = 3,        // face 15, light 14
  Magenta = 4,      // face 5, light 6, shadow 4
  Cyan = 5,         // face 3, light 2, shadow 1
};

inline constexpr uint8_t kGuard = 255;
inline constexpr uint8_t kStringEnd = 255;
// The two bytes that ask a terminal in text mode for graphics.
inline constexpr std::string_view kGraphicsRequest = "\xff\x07";

struct Rect {
  int16_t x1, y1, x2, y2;
};

// Appends commands to a byte string. Coordinates go out in the shortest form
// that carries them: packed 10-bit values where they fit 0..1023, a byte where
// it fits 0..255, a word otherwise.
class CommandStream {
 public:
  // Answers the terminal owes for the commands written so far, in order:
  // 0 for a bare acknowledgement (palette, icon download), n + 1 for the
  // answer to opcode 63 with count n.
  const std::vector<int>& Questions() const { return questions_; }
  const std::string& Bytes() const { return bytes_; }
  std::string Take() {
    questions_.clear();
    return std::move(bytes_);
  }
  bool Empty() const { return bytes_.empty(); }

  CommandStream& Raw(std::string_view bytes);
  CommandStream& Do(Op op);
  CommandStream& Guarded(Op op);

  CommandStream& X1(int16_t v);
  CommandStream& Y1(int16_t v);
  CommandStream& X2(int16_t v);
  CommandStream& Y2(int16_t v);
  CommandStream& Point1(int16_t x, int16_t y);
  CommandStream& Point2(int16_t x, int16_t y);
  CommandStream& Corners(Rect r);
  CommandStream& P(uint16_t v);
  CommandStream& Colour(uint8_t c);
  CommandStream& FillColour(uint8_t c);
  // Sets the terminal's current text; 255 cannot travel inside a string and
  // is dropped.
  CommandStream& Text(std::string_view text);
  CommandStream& HostFileName(std::string_view name);
  CommandStream& SelectFont(Font font);

  // Whole drawing steps built from the above.
  CommandStream& Line(Rect r, uint8_t colour);
  CommandStream& Box(Rect r, uint8_t colour);  // rectangle outline
  CommandStream& Bar(Rect r, uint8_t colour);
  CommandStream& Panel(Rect r, PanelStyle style);
  CommandStream& Ellipse(int16_t cx, int16_t cy, int16_t rx, int16_t ry, uint8_t colour);
  CommandStream& FilledEllipse(int16_t cx, int16_t cy, int16_t rx, int16_t ry, uint8_t colour);
  CommandStream& Arc(int16_t cx, int16_t cy, int16_t toX, int16_t toY, uint8_t colour);
  CommandStream& Fill(int16_t x, int16_t y, uint8_t colour, uint8_t border);
  CommandStream& Label(int16_t x, int16_t y, uint8_t colour, std::string_view text);
  CommandStream& Palette(std::span<const uint8_t, 16> values);
  CommandStream& SaveRegion(Rect r, uint16_t level);
  CommandStream& RestoreRegion(int16_t x, int16_t y, uint16_t level);
  CommandStream& WindowFrame(int16_t x, int16_t y, int16_t columns, int16_t lines,
                             std::string_view title, uint8_t body, uint8_t border, uint8_t leftIcon,
                             uint16_t style);
  CommandStream& IconChecksums(uint8_t count);
  // Downloads into an icon store record: the terminal answers, then reads the
  // data's byte count and the compressed picture (IconDownloadData).
  CommandStream& DownloadIcon(uint8_t record, std::string_view data);
  CommandStream& DrawIcon(uint8_t record, int16_t x, int16_t y);
  CommandStream& PlaceIcon(uint16_t slot, int16_t x, int16_t y, std::span<const uint8_t> frames);
  CommandStream& MoveIcon(uint16_t slot, Op direction, uint16_t step);
  CommandStream& Tone(uint16_t hz, uint16_t ms);
  CommandStream& LeaveGraphics();

 private:
  void Byte(uint8_t b) { bytes_.push_back(static_cast<char>(b)); }
  void Word(int v);
  void Coordinate(Op wordOp, Op byteOp, int16_t v);
  std::string bytes_;
  std::vector<int> questions_;
};

// Packs up to four 10-bit values the way opcodes 12 to 14 carry them.
std::string PackCoordinates(std::span<const uint16_t> values);

}  // namespace demohost

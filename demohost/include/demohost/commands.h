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

namespace demohost {

// The opcodes the host sends, named by what the terminal does with them.
enum class Op : uint8_t {
  SetX1 = 1,
  SetY1 = 2,
  SetX2 = 3,
  SetY2 = 4,
  SetP = 5,
  SetColour = 6,
  SetFillColour = 7,
  SetText = 8,
  SetIconRecord = 9,
  SetHostFileName = 10,
  SetIconIndex = 11,
  PackedCorners = 12,
  PackedPoint1 = 13,
  PackedPoint2 = 14,
  SetX1Byte = 15,
  SetY1Byte = 16,
  SetX2Byte = 17,
  SetY2Byte = 18,
  SetPByte = 19,
  RecallPoint1 = 20,
  RecallPoint2 = 21,
  RecallText = 22,
  SetDrawColour = 24,
  Line = 25,
  Rectangle = 26,
  Bar = 27,
  Ellipse = 28,
  FilledEllipse = 29,
  FloodFill = 31,
  Arc = 33,
  DrawText = 34,
  FontSmallCaps = 35,  // record 2, 5 x 5, upper case
  FontStandard = 36,   // record 0, 8 x 14
  FontThin = 37,       // record 4, 8 x 14
  FontNarrow = 38,     // record 1, 7 x 14
  FontBold = 39,       // record 3, 8 x 14
  FontLarge = 40,      // record 5, 9 x 20, upper case
  DrawIconRecord = 42,
  TmodemReceive = 45,  // the terminal receives a file
  TmodemSend = 46,     // the terminal sends a file
  LoadIconFile = 47,
  Tone = 48,
  XorLine = 49,
  CaretOn = 50,
  CaretOff = 51,
  DownloadIcon = 52,
  WindowFrame = 54,
  ClearTables = 55,
  TableChecksum = 56,
  MousePosition = 57,
  SaveRegion = 58,
  RestoreRegion = 59,
  Panel = 60,
  IconChecksums = 63,
  LoadPalette = 64,
  PlaceIcon = 80,
  MoveIconUp = 81,
  MoveIconDown = 82,
  MoveIconLeft = 83,
  MoveIconRight = 84,
  RemoveIcon = 85,
  MouseForbid = 86,
  MouseAllow = 87,
  CursorShape = 88,
  LeaveGraphics = 254,
};

// How the parameters of an opcode travel on the wire, in order. The letters
// are those of the protocol: B byte, W word high byte first, G guard 255,
// S string ended by 255, K3/K5 packed coordinates, then counts such as
// "B12" (twelve bytes) or "W32".
struct OpcodeInfo {
  Op op;
  std::string_view params;
};

inline constexpr std::array kOpcodeTable = {
    OpcodeInfo{Op::SetX1, "W"},         OpcodeInfo{Op::SetY1, "W"},
    OpcodeInfo{Op::SetX2, "W"},         OpcodeInfo{Op::SetY2, "W"},
    OpcodeInfo{Op::SetP, "W"},          OpcodeInfo{Op::SetColour, "B"},
    OpcodeInfo{Op::SetFillColour, "B"}, OpcodeInfo{Op::SetText, "S"},
    OpcodeInfo{Op::SetIconRecord, "B"}, OpcodeInfo{Op::SetHostFileName, "S"},
    OpcodeInfo{Op::SetIconIndex, "W"},  OpcodeInfo{Op::PackedCorners, "K5"},
    OpcodeInfo{Op::PackedPoint1, "K3"}, OpcodeInfo{Op::PackedPoint2, "K3"},
    OpcodeInfo{Op::SetX1Byte, "B"},     OpcodeInfo{Op::SetY1Byte, "B"},
    OpcodeInfo{Op::SetX2Byte, "B"},     OpcodeInfo{Op::SetY2Byte, "B"},
    OpcodeInfo{Op::SetPByte, "B"},      OpcodeInfo{Op::RecallPoint1, "B"},
    OpcodeInfo{Op::RecallPoint2, "B"},  OpcodeInfo{Op::RecallText, "B"},
    OpcodeInfo{Op::SetDrawColour, ""},  OpcodeInfo{Op::Line, ""},
    OpcodeInfo{Op::Rectangle, ""},      OpcodeInfo{Op::Bar, ""},
    OpcodeInfo{Op::Ellipse, ""},        OpcodeInfo{Op::FilledEllipse, ""},
    OpcodeInfo{Op::FloodFill, ""},      OpcodeInfo{Op::Arc, ""},
    OpcodeInfo{Op::DrawText, ""},       OpcodeInfo{Op::FontSmallCaps, ""},
    OpcodeInfo{Op::FontStandard, ""},   OpcodeInfo{Op::FontThin, ""},
    OpcodeInfo{Op::FontNarrow, ""},     OpcodeInfo{Op::FontBold, ""},
    OpcodeInfo{Op::FontLarge, ""},      OpcodeInfo{Op::DrawIconRecord, ""},
    OpcodeInfo{Op::TmodemReceive, "G"}, OpcodeInfo{Op::TmodemSend, "G"},
    OpcodeInfo{Op::LoadIconFile, "G"},  OpcodeInfo{Op::Tone, ""},
    OpcodeInfo{Op::XorLine, ""},        OpcodeInfo{Op::CaretOn, ""},
    OpcodeInfo{Op::CaretOff, ""},       OpcodeInfo{Op::DownloadIcon, "G"},
    OpcodeInfo{Op::WindowFrame, ""},    OpcodeInfo{Op::ClearTables, ""},
    OpcodeInfo{Op::TableChecksum, "G"}, OpcodeInfo{Op::MousePosition, "G"},
    OpcodeInfo{Op::SaveRegion, "G"},    OpcodeInfo{Op::RestoreRegion, "G"},
    OpcodeInfo{Op::Panel, ""},          OpcodeInfo{Op::IconChecksums, "GB"},
    OpcodeInfo{Op::LoadPalette, ""},    OpcodeInfo{Op::PlaceIcon, "GBB12"},
    OpcodeInfo{Op::MoveIconUp, ""},     OpcodeInfo{Op::MoveIconDown, ""},
    OpcodeInfo{Op::MoveIconLeft, ""},   OpcodeInfo{Op::MoveIconRight, ""},
    OpcodeInfo{Op::RemoveIcon, ""},     OpcodeInfo{Op::MouseForbid, ""},
    OpcodeInfo{Op::MouseAllow, ""},     OpcodeInfo{Op::CursorShape, "GW32"},
    OpcodeInfo{Op::LeaveGraphics, "G"},
};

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
  // Downloads into an icon store record: the data is the byte count and the
  // compressed picture (IconDownloadData).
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

// The graphics command encoding, shared by the terminal's interpreter, the
// demonstration board and the scene generator: the opcodes by name and how
// each one's parameters travel on the wire. The interpreter's table is tied
// to it at compile time (graphics/src/command_table.cpp).
#pragma once

#include <array>
#include <cstdint>

namespace graphics {

// Wire forms of the parameters.
enum class Kind : uint8_t {
  None,
  B,   // one byte (0.5 s)
  W,   // two bytes, high first (2.0 s, then 0.5 s)
  G,   // guard: one byte that must be 255, else the command stops here
  S,   // bytes up to a 255 (0.5 s each); the first 255 characters are kept
  K3,  // two 10-bit values packed in 3 bytes (1.0 s each)
  K5,  // four 10-bit values packed in 5 bytes (1.0 s each)
  // No byte: the terminal runs the command's first part, which answers the
  // host 255, and reads on once the answer has gone out.
  Answer,
  // A W count, then that many bytes (2.0 s each, the first time-out ends
  // them); the first 900 are kept.
  Counted,
  // No byte: the line passes to the T-MODEM driver, which reads the rest of
  // the exchange itself; nothing after the command is read as its parameters.
  HandOver,
};

struct ParamRun {
  Kind kind = Kind::None;
  uint8_t repeat = 1;
  constexpr bool operator==(const ParamRun&) const = default;
};

// The opcodes a host sends, named by what the terminal does with them.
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

// The parameters of each opcode, in wire order, with every step the terminal
// takes while it reads them: opcode 64 answers 255 before its 16 palette
// bytes, opcode 52 answers 255 before its counted data, and opcodes 45 and 46
// hand the line to a T-MODEM transfer after their guard.
struct Encoding {
  Op op;
  std::array<ParamRun, 3> params;
};

namespace wire {
inline constexpr ParamRun B{Kind::B};
inline constexpr ParamRun W{Kind::W};
inline constexpr ParamRun G{Kind::G};
inline constexpr ParamRun S{Kind::S};
inline constexpr ParamRun K3{Kind::K3};
inline constexpr ParamRun K5{Kind::K5};
inline constexpr ParamRun Answer{Kind::Answer};
inline constexpr ParamRun Counted{Kind::Counted};
inline constexpr ParamRun HandOver{Kind::HandOver};
constexpr ParamRun Bytes(uint8_t n) {
  return {Kind::B, n};
}
constexpr ParamRun Words(uint8_t n) {
  return {Kind::W, n};
}
}  // namespace wire

inline constexpr std::array kEncoding = [] {
  using namespace wire;
  return std::array<Encoding, 65>{{
      {Op::SetX1, {W}},
      {Op::SetY1, {W}},
      {Op::SetX2, {W}},
      {Op::SetY2, {W}},
      {Op::SetP, {W}},
      {Op::SetColour, {B}},
      {Op::SetFillColour, {B}},
      {Op::SetText, {S}},
      {Op::SetIconRecord, {B}},
      {Op::SetHostFileName, {S}},
      {Op::SetIconIndex, {W}},
      {Op::PackedCorners, {K5}},
      {Op::PackedPoint1, {K3}},
      {Op::PackedPoint2, {K3}},
      {Op::SetX1Byte, {B}},
      {Op::SetY1Byte, {B}},
      {Op::SetX2Byte, {B}},
      {Op::SetY2Byte, {B}},
      {Op::SetPByte, {B}},
      {Op::RecallPoint1, {B}},
      {Op::RecallPoint2, {B}},
      {Op::RecallText, {B}},
      {Op::SetDrawColour, {}},
      {Op::Line, {}},
      {Op::Rectangle, {}},
      {Op::Bar, {}},
      {Op::Ellipse, {}},
      {Op::FilledEllipse, {}},
      {Op::FloodFill, {}},
      {Op::Arc, {}},
      {Op::DrawText, {}},
      {Op::FontSmallCaps, {}},
      {Op::FontStandard, {}},
      {Op::FontThin, {}},
      {Op::FontNarrow, {}},
      {Op::FontBold, {}},
      {Op::FontLarge, {}},
      {Op::DrawIconRecord, {}},
      {Op::TmodemReceive, {G, HandOver}},
      {Op::TmodemSend, {G, HandOver}},
      {Op::LoadIconFile, {G}},
      {Op::Tone, {}},
      {Op::XorLine, {}},
      {Op::CaretOn, {}},
      {Op::CaretOff, {}},
      {Op::DownloadIcon, {G, Answer, Counted}},
      {Op::WindowFrame, {}},
      {Op::ClearTables, {}},
      {Op::TableChecksum, {G}},
      {Op::MousePosition, {G}},
      {Op::SaveRegion, {G}},
      {Op::RestoreRegion, {G}},
      {Op::Panel, {}},
      {Op::IconChecksums, {G, B}},
      {Op::LoadPalette, {Answer, Bytes(16)}},
      {Op::PlaceIcon, {G, B, Bytes(12)}},
      {Op::MoveIconUp, {}},
      {Op::MoveIconDown, {}},
      {Op::MoveIconLeft, {}},
      {Op::MoveIconRight, {}},
      {Op::RemoveIcon, {}},
      {Op::MouseForbid, {}},
      {Op::MouseAllow, {}},
      {Op::CursorShape, {G, Words(32)}},
      {Op::LeaveGraphics, {G}},
  }};
}();

// The encoding of an opcode; nullptr for a byte that is no command.
constexpr const Encoding* EncodingOf(uint8_t opcode) {
  for (const Encoding& e : kEncoding)
    if (static_cast<uint8_t>(e.op) == opcode) return &e;
  return nullptr;
}

// Which bytes are commands, for passing over a run of those that are not
// (a host's filler, a telnet stream of 255s) at a table look-up a byte.
inline constexpr std::array<bool, 256> kIsOpcode = [] {
  std::array<bool, 256> is{};
  for (const Encoding& e : kEncoding) is[static_cast<uint8_t>(e.op)] = true;
  return is;
}();

}  // namespace graphics

/*
 * Turns drawing calls into the terminal's command bytes, appended to bytes_ in call order. Most
 * drawing methods first set registers in the terminal (corners, colour, P, text) and then send the
 * opcode that uses them, so a setting lasts until something overwrites it and order matters.
 * Points are packed at ten bits a value when they fit. Palette, DownloadIcon and IconChecksums
 * also push an entry on questions_, in sending order, telling what answer to expect.
 */
#include "demohost/commands.h"

namespace demohost {
namespace {

constexpr int kPackedMax = 1023;
constexpr int kPackedBits = 10;
constexpr size_t kFrameSlots = 12;
constexpr int kMaxIconRecords = 65;

bool Packable(int v) {
  return v >= 0 && v <= kPackedMax;
}

// Masking works on negative values too: Lo(-1) is 255, the low byte of its two's complement form.
uint8_t Lo(int v) {
  return static_cast<uint8_t>(v & 0xFF);
}

}  // namespace

FontMetrics MetricsOf(Font font) {
  switch (font) {
    case Font::SmallCaps:
      return {5, 5};
    case Font::Narrow:
      return {7, 14};
    case Font::Large:
      return {9, 20};
    default:
      return {8, 14};
  }
}

// Packs ten bits a value, high bits first. For {639, 349} the bits 1001111111 0101011101 go out as
// 9F D5 D0, the last half byte being padding.
std::string PackCoordinates(std::span<const uint16_t> values) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (uint16_t v : values) {
    // Bits already sent stay in acc and drift off its top end. Fewer than eight are left over from
    // the value before, so 32 bits are ample.
    acc = (acc << kPackedBits) | (v & kPackedMax);
    bits += kPackedBits;
    while (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Opcodes 13 and 14 carry two values in three bytes: the last four bits are padding.
  if (bits > 0) out.push_back(static_cast<char>((acc << (8 - bits)) & 0xFF));
  return out;
}

CommandStream& CommandStream::Raw(std::string_view bytes) {
  bytes_.append(bytes);
  return *this;
}

CommandStream& CommandStream::Do(Op op) {
  Byte(static_cast<uint8_t>(op));
  return *this;
}

// The guard byte comes straight after the opcode; a method with operands appends them after this
// call.
CommandStream& CommandStream::Guarded(Op op) {
  Byte(static_cast<uint8_t>(op));
  Byte(kGuard);
  return *this;
}

// High byte first: 1000 goes out as 03 E8.
void CommandStream::Word(int v) {
  Byte(Lo(v >> 8));
  Byte(Lo(v));
}

// Values from 0 to 255 take the opcode with a single operand byte; larger and negative ones need
// the word form, so 300 is sent as 01 2C.
void CommandStream::Coordinate(Op wordOp, Op byteOp, int16_t v) {
  if (v >= 0 && v <= 255) {
    Do(byteOp);
    Byte(Lo(v));
  } else {
    Do(wordOp);
    Word(v);
  }
}

CommandStream& CommandStream::X1(int16_t v) {
  Coordinate(Op::SetX1, Op::SetX1Byte, v);
  return *this;
}
CommandStream& CommandStream::Y1(int16_t v) {
  Coordinate(Op::SetY1, Op::SetY1Byte, v);
  return *this;
}
CommandStream& CommandStream::X2(int16_t v) {
  Coordinate(Op::SetX2, Op::SetX2Byte, v);
  return *this;
}
CommandStream& CommandStream::Y2(int16_t v) {
  Coordinate(Op::SetY2, Op::SetY2Byte, v);
  return *this;
}

// A packed point takes four bytes, opcode included. If either coordinate lies outside 0 to 1023,
// both are set separately instead.
CommandStream& CommandStream::Point1(int16_t x, int16_t y) {
  if (Packable(x) && Packable(y)) {
    const uint16_t v[] = {static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
    Do(Op::PackedPoint1);
    return Raw(PackCoordinates(v));
  }
  return X1(x).Y1(y);
}

CommandStream& CommandStream::Point2(int16_t x, int16_t y) {
  if (Packable(x) && Packable(y)) {
    const uint16_t v[] = {static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
    Do(Op::PackedPoint2);
    return Raw(PackCoordinates(v));
  }
  return X2(x).Y2(y);
}

// Four ten-bit values fill exactly five bytes, without padding. If one does not fit, each point
// still gets its own chance to be packed.
CommandStream& CommandStream::Corners(Rect r) {
  if (Packable(r.x1) && Packable(r.y1) && Packable(r.x2) && Packable(r.y2)) {
    const uint16_t v[] = {static_cast<uint16_t>(r.x1), static_cast<uint16_t>(r.y1),
                          static_cast<uint16_t>(r.x2), static_cast<uint16_t>(r.y2)};
    Do(Op::PackedCorners);
    return Raw(PackCoordinates(v));
  }
  return Point1(r.x1, r.y1).Point2(r.x2, r.y2);
}

CommandStream& CommandStream::P(uint16_t v) {
  if (v <= 255) {
    Do(Op::SetPByte);
    Byte(Lo(v));
  } else {
    Do(Op::SetP);
    Word(v);
  }
  return *this;
}

CommandStream& CommandStream::Colour(uint8_t c) {
  Do(Op::SetColour);
  Byte(c);
  return *this;
}

CommandStream& CommandStream::FillColour(uint8_t c) {
  Do(Op::SetFillColour);
  Byte(c);
  return *this;
}

// kStringEnd closes the text on the wire, so that byte is dropped from the text itself; otherwise
// the string would end early and its rest would be read as commands.
CommandStream& CommandStream::Text(std::string_view text) {
  Do(Op::SetText);
  for (char c : text)
    if (static_cast<uint8_t>(c) != kStringEnd) bytes_.push_back(c);
  Byte(kStringEnd);
  return *this;
}

CommandStream& CommandStream::HostFileName(std::string_view name) {
  Do(Op::SetHostFileName);
  for (char c : name)
    if (static_cast<uint8_t>(c) != kStringEnd) bytes_.push_back(c);
  Byte(kStringEnd);
  return *this;
}

// The enum value is itself the opcode, so a font change is one byte with no operand.
CommandStream& CommandStream::SelectFont(Font font) {
  Byte(static_cast<uint8_t>(font));
  return *this;
}

CommandStream& CommandStream::Line(Rect r, uint8_t colour) {
  return Corners(r).Colour(colour).Do(Op::Line);
}

// Outlines, bars, ellipses and arcs use the drawing colour, which panels and
// fills change behind the host's back: set it every time.
CommandStream& CommandStream::Box(Rect r, uint8_t colour) {
  return Corners(r).Colour(colour).Do(Op::SetDrawColour).Do(Op::Rectangle);
}

CommandStream& CommandStream::Bar(Rect r, uint8_t colour) {
  return Corners(r).Colour(colour).Do(Op::SetDrawColour).Do(Op::Bar);
}

CommandStream& CommandStream::Panel(Rect r, PanelStyle style) {
  return Corners(r).P(static_cast<uint16_t>(style)).Do(Op::Panel);
}

// The corner registers carry the centre in X1, Y1 and the radii in X2, Y2.
CommandStream& CommandStream::Ellipse(int16_t cx, int16_t cy, int16_t rx, int16_t ry,
                                      uint8_t colour) {
  return Corners({cx, cy, rx, ry}).Colour(colour).Do(Op::SetDrawColour).Do(Op::Ellipse);
}

CommandStream& CommandStream::FilledEllipse(int16_t cx, int16_t cy, int16_t rx, int16_t ry,
                                            uint8_t colour) {
  return Corners({cx, cy, rx, ry}).Colour(colour).Do(Op::FilledEllipse);
}

CommandStream& CommandStream::Arc(int16_t cx, int16_t cy, int16_t toX, int16_t toY,
                                  uint8_t colour) {
  return Corners({cx, cy, toX, toY}).Colour(colour).Do(Op::SetDrawColour).Do(Op::Arc);
}

// The border colour travels in the fill colour register and the colour to paint with in the
// ordinary one.
CommandStream& CommandStream::Fill(int16_t x, int16_t y, uint8_t colour, uint8_t border) {
  return Point1(x, y).Colour(colour).FillColour(border).Do(Op::FloodFill);
}

CommandStream& CommandStream::Label(int16_t x, int16_t y, uint8_t colour, std::string_view text) {
  return Point1(x, y).Colour(colour).Text(text).Do(Op::DrawText);
}

CommandStream& CommandStream::Palette(std::span<const uint8_t, 16> values) {
  // The terminal answers 255 before it reads the values; they wait in its
  // receive buffer meanwhile, so the host need not wait for the answer.
  Do(Op::LoadPalette);
  questions_.push_back(0);
  for (uint8_t v : values) Byte(v);
  return *this;
}

CommandStream& CommandStream::SaveRegion(Rect r, uint16_t level) {
  return Corners(r).P(level).Guarded(Op::SaveRegion);
}

// No size is sent: the level in P is what names the region stored earlier by SaveRegion.
CommandStream& CommandStream::RestoreRegion(int16_t x, int16_t y, uint16_t level) {
  return Point1(x, y).P(level).Guarded(Op::RestoreRegion);
}

// X2 and Y2 carry text columns and lines here, not a pixel corner.
CommandStream& CommandStream::WindowFrame(int16_t x, int16_t y, int16_t columns, int16_t lines,
                                          std::string_view title, uint8_t body, uint8_t border,
                                          uint8_t leftIcon, uint16_t style) {
  Corners({x, y, columns, lines}).Colour(body).FillColour(border).P(style).Text(title);
  Do(Op::SetIconRecord);
  Byte(leftIcon);
  return Do(Op::WindowFrame);
}

CommandStream& CommandStream::IconChecksums(uint8_t count) {
  Guarded(Op::IconChecksums);
  Byte(count);
  // ReplyParser uses the same coding: the number of checksums plus one, which keeps a request for
  // none apart from the 0 of a plain acknowledgement. A count of 8 is entered as 9, and 80 is
  // capped to 65 and entered as 66.
  questions_.push_back(std::min<int>(count, kMaxIconRecords) + 1);
  return *this;
}

CommandStream& CommandStream::DownloadIcon(uint8_t record, std::string_view data) {
  Do(Op::SetIconRecord);
  Byte(record);
  Guarded(Op::DownloadIcon);
  // The terminal answers 255 before it reads the counted data, which waits
  // meanwhile.
  questions_.push_back(0);
  // The length is a 16-bit word, so the data must not exceed 65535 bytes.
  Word(static_cast<int>(data.size()));
  return Raw(data);
}

CommandStream& CommandStream::DrawIcon(uint8_t record, int16_t x, int16_t y) {
  Point1(x, y).Do(Op::SetIconRecord);
  Byte(record);
  return Do(Op::DrawIconRecord);
}

// The terminal gets a count and then kFrameSlots record numbers, whatever the count is. Three
// frames go out as 3, the three records and nine zeros; frames beyond the twelfth are dropped.
CommandStream& CommandStream::PlaceIcon(uint16_t slot, int16_t x, int16_t y,
                                        std::span<const uint8_t> frames) {
  Point1(x, y).Do(Op::SetIconIndex);
  Word(slot);
  Guarded(Op::PlaceIcon);
  const size_t count = std::min(frames.size(), kFrameSlots);
  Byte(static_cast<uint8_t>(count));
  for (size_t i = 0; i < kFrameSlots; ++i) Byte(i < count ? frames[i] : 0);
  return *this;
}

// The slot and the step stay set in the terminal, so a bare direction opcode repeats the move. P
// also carries panel styles and region levels, so that holds only until one of those is sent.
CommandStream& CommandStream::MoveIcon(uint16_t slot, Op direction, uint16_t step) {
  Do(Op::SetIconIndex);
  Word(slot);
  return P(step).Do(direction);
}

// Both values use the word form whatever their size, so 80 ms goes out as 00 50. The corner
// registers are overwritten, and a later shape must set its own.
CommandStream& CommandStream::Tone(uint16_t hz, uint16_t ms) {
  // The tone's frequency and length ride in X1 and X2, which may exceed 1023.
  Do(Op::SetX1);
  Word(hz);
  Do(Op::SetX2);
  Word(ms);
  return Do(Op::Tone);
}

CommandStream& CommandStream::LeaveGraphics() {
  return Guarded(Op::LeaveGraphics);
}

}  // namespace demohost

// Writes a host's graphics command stream to a file:
//   gfxscene heavy FILE   the canonical heavy scene of the graphics benchmark:
//                         thousands of mixed commands (bars, lines, panels,
//                         ellipses, fills, text in every font, XOR lines, arcs,
//                         region save and restore, table recalls), the same
//                         bytes on every run;
//   gfxscene menu FILE    a board's main menu, the picture in the README.
// Neither includes the 255, 7 that asks for graphics.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "graphics/encoding.h"

namespace {

using graphics::Op;

class Stream {
 public:
  void Byte(uint8_t b) { bytes_ += static_cast<char>(b); }
  void Cmd(Op op) { Byte(static_cast<uint8_t>(op)); }
  void B(Op op, uint8_t v) {
    Cmd(op);
    Byte(v);
  }
  void W(Op op, int v) {
    Cmd(op);
    Byte(static_cast<uint8_t>((v >> 8) & 0xFF));
    Byte(static_cast<uint8_t>(v & 0xFF));
  }
  // Opcode 12: both corners as four 10-bit values.
  void Corners(int x1, int y1, int x2, int y2) {
    const uint64_t bits =
        (uint64_t(x1) << 30) | (uint64_t(y1) << 20) | (uint64_t(x2) << 10) | uint64_t(y2);
    Cmd(Op::PackedCorners);
    for (int i = 4; i >= 0; --i) Byte(static_cast<uint8_t>(bits >> (8 * i)));
  }
  // Opcodes 13 and 14: one point as two 10-bit values in three bytes.
  void Point(Op op, int x, int y) {
    const uint32_t bits = (uint32_t(x) << 14) | (uint32_t(y) << 4);
    Cmd(op);
    for (int i = 2; i >= 0; --i) Byte(static_cast<uint8_t>(bits >> (8 * i)));
  }
  void Text(std::string_view s) {
    Cmd(Op::SetText);
    bytes_ += s;
    Byte(255);
  }
  void Guarded(Op op) { B(op, 255); }
  const std::string& Bytes() const { return bytes_; }
  int commands = 0;

 private:
  std::string bytes_;
};

// A small fixed generator, so the scene is the same everywhere.
class Lcg {
 public:
  int Next(int n) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state_ >> 33) % static_cast<uint64_t>(n));
  }

 private:
  uint64_t state_ = 0x7A40;
};

std::string Heavy() {
  Stream s;
  Lcg r;
  const char* words[] = {"MAIN MENU",
                         "Files",
                         "Messages",
                         "Doors",
                         "Chat with SysOp",
                         "Goodbye",
                         "Bulletins",
                         "Your FIRST & LAST name?",
                         "News",
                         "Who"};
  for (int i = 0; i < 3000; ++i) {
    const int x = r.Next(560), y = r.Next(290);
    const int w = 8 + r.Next(72), h = 6 + r.Next(52);
    const uint8_t colour = static_cast<uint8_t>(1 + r.Next(15));
    switch (i % 10) {
      case 0:  // bar
        s.Corners(x, y, x + w, y + h);
        s.B(Op::SetColour, colour);
        s.Cmd(Op::SetDrawColour);
        s.Cmd(Op::Bar);
        break;
      case 1:  // lines
        s.Corners(x, y, x + w, y + h);
        s.B(Op::SetColour, colour);
        s.Cmd(Op::Line);
        s.W(Op::SetX2, x + w / 2);
        s.Cmd(Op::Line);
        break;
      case 2:  // panel
        s.Corners(x + 2, y + 2, x + w, y + h);
        s.B(Op::SetPByte, static_cast<uint8_t>(r.Next(6)));
        s.Cmd(Op::Panel);
        break;
      case 3:  // ellipse outline
        s.Point(Op::PackedPoint1, x + 40, y + 30);
        s.Point(Op::PackedPoint2, w / 2, h / 2);
        s.B(Op::SetColour, colour);
        s.Cmd(Op::SetDrawColour);
        s.Cmd(Op::Ellipse);
        break;
      case 4:  // filled ellipse
        s.Point(Op::PackedPoint1, x + 40, y + 30);
        s.Point(Op::PackedPoint2, 4 + w / 4, 3 + h / 4);
        s.B(Op::SetColour, colour);
        s.Cmd(Op::FilledEllipse);
        break;
      case 5:  // rectangle, flood-filled up to its outline
        s.Corners(x, y, x + w, y + h);
        s.B(Op::SetColour, colour);
        s.Cmd(Op::SetDrawColour);
        s.Cmd(Op::Rectangle);
        s.Point(Op::PackedPoint1, x + w / 2, y + h / 2);
        s.B(Op::SetFillColour, colour);
        s.B(Op::SetColour, static_cast<uint8_t>(colour ^ 8));
        s.Cmd(Op::FloodFill);
        break;
      case 6:  // text in each font in turn
        s.Byte(static_cast<uint8_t>(static_cast<int>(Op::FontSmallCaps) + (i / 10) % 6));
        s.Point(Op::PackedPoint1, x, y);
        s.B(Op::SetColour, colour);
        s.Text(words[r.Next(10)]);
        s.Cmd(Op::DrawText);
        break;
      case 7:  // XOR line and an arc
        s.Corners(x, y, x + w, y + h);
        s.B(Op::SetColour, colour);
        s.Cmd(Op::XorLine);
        s.Cmd(Op::SetDrawColour);
        s.Cmd(Op::Arc);
        break;
      case 8:  // a region saved and put back elsewhere
        s.Corners(x, y, x + w, y + h);
        s.B(Op::SetPByte, static_cast<uint8_t>(r.Next(51)));
        s.Guarded(Op::SaveRegion);
        s.Point(Op::PackedPoint1, r.Next(560), r.Next(290));
        s.Guarded(Op::RestoreRegion);
        break;
      case 9:  // points recalled from the table, the table checksum
        s.B(Op::RecallPoint1, static_cast<uint8_t>(1 + r.Next(254)));
        s.B(Op::RecallPoint2, static_cast<uint8_t>(1 + r.Next(254)));
        s.Cmd(Op::Line);
        if (i % 100 == 9) s.Guarded(Op::TableChecksum);
        break;
    }
  }
  return s.Bytes();
}

void Panel(Stream& s, int x1, int y1, int x2, int y2, int style) {
  s.Corners(x1, y1, x2, y2);
  s.B(Op::SetPByte, static_cast<uint8_t>(style));
  s.Cmd(Op::Panel);
}

void Label(Stream& s, Op font, int x, int y, uint8_t colour, std::string_view text) {
  s.Cmd(font);
  s.Point(Op::PackedPoint1, x, y);
  s.B(Op::SetColour, colour);
  s.Text(text);
  s.Cmd(Op::DrawText);
}

std::string Menu() {
  Stream s;
  // Backdrop: dark blue, with a ring of ellipses and a title bar.
  s.Corners(0, 0, 639, 349);
  s.B(Op::SetColour, 1);
  s.Cmd(Op::SetDrawColour);
  s.Cmd(Op::Bar);
  for (int i = 0; i < 6; ++i) {
    s.Point(Op::PackedPoint1, 320, 190);
    s.Point(Op::PackedPoint2, 300 - 20 * i, 150 - 10 * i);
    s.B(Op::SetColour, static_cast<uint8_t>(9 + (i % 3)));
    s.Cmd(Op::SetDrawColour);
    s.Cmd(Op::Ellipse);
  }
  Panel(s, 20, 12, 619, 52, 2);
  Label(s, Op::FontLarge, 150, 20, 1, "Tavo Board");
  Label(s, Op::FontNarrow, 420, 28, 4, "graphics mode");
  const char* items[] = {"F  Files",           "M  Messages",  "D  Doors",
                         "C  Chat with SysOp", "B  Bulletins", "G  Goodbye"};
  for (int i = 0; i < 6; ++i) {
    const int y = 80 + 40 * i;
    Panel(s, 60, y, 300, y + 28, i == 0 ? 1 : 3);
    Label(s, Op::FontStandard, 80, y + 6, 0, items[i]);
  }
  // A status window: bevelled, a filled ellipse "lamp", and small text.
  Panel(s, 350, 80, 590, 300, 4);
  s.Point(Op::PackedPoint1, 380, 110);
  s.Point(Op::PackedPoint2, 14, 10);
  s.B(Op::SetColour, 10);
  s.Cmd(Op::FilledEllipse);
  Label(s, Op::FontBold, 405, 102, 15, "Online");
  Label(s, Op::FontSmallCaps, 370, 140, 14, "Messages waiting: 3");
  Label(s, Op::FontSmallCaps, 370, 160, 14, "Files new today: 12");
  Label(s, Op::FontThin, 370, 200, 15, "Choose with the mouse");
  Label(s, Op::FontThin, 370, 220, 15, "or press the letter.");
  s.Corners(370, 250, 570, 285);
  s.B(Op::SetColour, 0);
  s.Cmd(Op::SetDrawColour);
  s.Cmd(Op::Bar);
  s.Corners(372, 252, 568, 283);
  s.B(Op::SetColour, 12);
  s.Cmd(Op::XorLine);
  s.Corners(568, 252, 372, 283);
  s.Cmd(Op::XorLine);
  return s.Bytes();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string_view(argv[1]) != "heavy" && std::string_view(argv[1]) != "menu")) {
    std::fprintf(stderr, "usage: gfxscene heavy|menu FILE\n");
    return 2;
  }
  const std::string bytes = std::string_view(argv[1]) == "heavy" ? Heavy() : Menu();
  std::FILE* f = std::fopen(argv[2], "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}

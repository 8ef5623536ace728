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

namespace {

class Stream {
 public:
  void Op(uint8_t op) { bytes_ += static_cast<char>(op); }
  void B(uint8_t op, uint8_t v) {
    Op(op);
    Op(v);
  }
  void W(uint8_t op, int v) {
    Op(op);
    Op(static_cast<uint8_t>((v >> 8) & 0xFF));
    Op(static_cast<uint8_t>(v & 0xFF));
  }
  // Opcode 12: both corners as four 10-bit values.
  void Corners(int x1, int y1, int x2, int y2) {
    const uint64_t bits =
        (uint64_t(x1) << 30) | (uint64_t(y1) << 20) | (uint64_t(x2) << 10) | uint64_t(y2);
    Op(12);
    for (int i = 4; i >= 0; --i) Op(static_cast<uint8_t>(bits >> (8 * i)));
  }
  // Opcodes 13 and 14: one point as two 10-bit values in three bytes.
  void Point(uint8_t op, int x, int y) {
    const uint32_t bits = (uint32_t(x) << 14) | (uint32_t(y) << 4);
    Op(op);
    for (int i = 2; i >= 0; --i) Op(static_cast<uint8_t>(bits >> (8 * i)));
  }
  void Text(std::string_view s) {
    Op(8);
    bytes_ += s;
    Op(255);
  }
  void Guarded(uint8_t op) { B(op, 255); }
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
        s.B(6, colour);
        s.Op(24);
        s.Op(27);
        break;
      case 1:  // lines
        s.Corners(x, y, x + w, y + h);
        s.B(6, colour);
        s.Op(25);
        s.W(3, x + w / 2);
        s.Op(25);
        break;
      case 2:  // panel
        s.Corners(x + 2, y + 2, x + w, y + h);
        s.B(19, static_cast<uint8_t>(r.Next(6)));
        s.Op(60);
        break;
      case 3:  // ellipse outline
        s.Point(13, x + 40, y + 30);
        s.Point(14, w / 2, h / 2);
        s.B(6, colour);
        s.Op(24);
        s.Op(28);
        break;
      case 4:  // filled ellipse
        s.Point(13, x + 40, y + 30);
        s.Point(14, 4 + w / 4, 3 + h / 4);
        s.B(6, colour);
        s.Op(29);
        break;
      case 5:  // rectangle, flood-filled up to its outline
        s.Corners(x, y, x + w, y + h);
        s.B(6, colour);
        s.Op(24);
        s.Op(26);
        s.Point(13, x + w / 2, y + h / 2);
        s.B(7, colour);
        s.B(6, static_cast<uint8_t>(colour ^ 8));
        s.Op(31);
        break;
      case 6:  // text in each font in turn
        s.Op(static_cast<uint8_t>(35 + (i / 10) % 6));
        s.Point(13, x, y);
        s.B(6, colour);
        s.Text(words[r.Next(10)]);
        s.Op(34);
        break;
      case 7:  // XOR line and an arc
        s.Corners(x, y, x + w, y + h);
        s.B(6, colour);
        s.Op(49);
        s.Op(24);
        s.Op(33);
        break;
      case 8:  // a region saved and put back elsewhere
        s.Corners(x, y, x + w, y + h);
        s.B(19, static_cast<uint8_t>(r.Next(51)));
        s.Guarded(58);
        s.Point(13, r.Next(560), r.Next(290));
        s.Guarded(59);
        break;
      case 9:  // points recalled from the table, the table checksum
        s.B(20, static_cast<uint8_t>(1 + r.Next(254)));
        s.B(21, static_cast<uint8_t>(1 + r.Next(254)));
        s.Op(25);
        if (i % 100 == 9) s.Guarded(56);
        break;
    }
  }
  return s.Bytes();
}

void Panel(Stream& s, int x1, int y1, int x2, int y2, int style) {
  s.Corners(x1, y1, x2, y2);
  s.B(19, static_cast<uint8_t>(style));
  s.Op(60);
}

void Label(Stream& s, uint8_t font, int x, int y, uint8_t colour, std::string_view text) {
  s.Op(font);
  s.Point(13, x, y);
  s.B(6, colour);
  s.Text(text);
  s.Op(34);
}

std::string Menu() {
  Stream s;
  // Backdrop: dark blue, with a ring of ellipses and a title bar.
  s.Corners(0, 0, 639, 349);
  s.B(6, 1);
  s.Op(24);
  s.Op(27);
  for (int i = 0; i < 6; ++i) {
    s.Point(13, 320, 190);
    s.Point(14, 300 - 20 * i, 150 - 10 * i);
    s.B(6, static_cast<uint8_t>(9 + (i % 3)));
    s.Op(24);
    s.Op(28);
  }
  Panel(s, 20, 12, 619, 52, 2);
  Label(s, 40, 150, 20, 1, "Tavo Board");
  Label(s, 38, 420, 28, 4, "graphics mode");
  const char* items[] = {"F  Files",           "M  Messages",  "D  Doors",
                         "C  Chat with SysOp", "B  Bulletins", "G  Goodbye"};
  for (int i = 0; i < 6; ++i) {
    const int y = 80 + 40 * i;
    Panel(s, 60, y, 300, y + 28, i == 0 ? 1 : 3);
    Label(s, 36, 80, y + 6, 0, items[i]);
  }
  // A status window: bevelled, a filled ellipse "lamp", and small text.
  Panel(s, 350, 80, 590, 300, 4);
  s.Point(13, 380, 110);
  s.Point(14, 14, 10);
  s.B(6, 10);
  s.Op(29);
  Label(s, 39, 405, 102, 15, "Online");
  Label(s, 35, 370, 140, 14, "Messages waiting: 3");
  Label(s, 35, 370, 160, 14, "Files new today: 12");
  Label(s, 37, 370, 200, 15, "Choose with the mouse");
  Label(s, 37, 370, 220, 15, "or press the letter.");
  s.Corners(370, 250, 570, 285);
  s.B(6, 0);
  s.Op(24);
  s.Op(27);
  s.Corners(372, 252, 568, 283);
  s.B(6, 12);
  s.Op(49);
  s.Corners(568, 252, 372, 283);
  s.Op(49);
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

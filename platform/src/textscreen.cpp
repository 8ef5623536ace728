// The text-screen service over the adapter's 80 x 25 text memory.
#include "platform/textscreen.h"

#include <algorithm>
#include <cstring>

#include "platform/system.h"
#include "platform/video.h"

namespace platform::text {
namespace {

struct State {
  Rect win{1, 1, kTextCols, kTextRows};
  int row = 1;  // screen position of the cursor
  int col = 1;
  uint8_t attr = 0x07;
};
State g;

uint8_t* CellPtr(VideoMemory& m, int row, int col) {
  return &m.text[static_cast<size_t>(((row - 1) * kTextCols + (col - 1)) * 2)];
}

void SyncCursor(VideoMemory& m) {
  m.cursorRow = g.row - 1;
  m.cursorCol = g.col - 1;
}

void ScrollLocked(VideoMemory& m) {
  const int width = g.win.right - g.win.left + 1;
  for (int r = g.win.top; r < g.win.bottom; ++r)
    std::memmove(CellPtr(m, r, g.win.left), CellPtr(m, r + 1, g.win.left), width * 2);
  uint8_t* last = CellPtr(m, g.win.bottom, g.win.left);
  for (int c = 0; c < width; ++c) {
    last[c * 2] = ' ';
    last[c * 2 + 1] = g.attr;
  }
}

void LineFeedLocked(VideoMemory& m) {
  if (g.row < g.win.bottom) {
    ++g.row;
  } else {
    ScrollLocked(m);
  }
}

void GlyphLocked(VideoMemory& m, uint8_t ch) {
  uint8_t* p = CellPtr(m, g.row, g.col);
  p[0] = ch;
  p[1] = g.attr;
  if (++g.col > g.win.right) {
    g.col = g.win.left;
    LineFeedLocked(m);
  }
}

// The teletype's handling of one byte other than BEL (which sounds outside the lock).
void TeletypeLocked(VideoMemory& m, uint8_t ch) {
  switch (ch) {
    case 13:
      g.col = g.win.left;
      break;
    case 10:
      LineFeedLocked(m);
      break;
    case 8:
      if (g.col > g.win.left) --g.col;
      break;
    default:
      GlyphLocked(m, ch);
  }
}

void FillLocked(VideoMemory& m, int row, int colFrom, int colTo) {
  for (int c = colFrom; c <= colTo; ++c) {
    uint8_t* p = CellPtr(m, row, c);
    p[0] = ' ';
    p[1] = g.attr;
  }
}

bool OnScreen(int row, int col) {
  return row >= 1 && row <= kTextRows && col >= 1 && col <= kTextCols;
}

}  // namespace

void SetTextMode() {
  Video& v = TheVideo();
  {
    auto lock = v.Lock();
    VideoMemory& m = v.Mem();
    m.mode = VideoMode::Text;
    g = State{};
    for (size_t i = 0; i < m.text.size(); i += 2) {
      m.text[i] = ' ';
      m.text[i + 1] = 0x07;
    }
    m.cursorVisible = true;
    SyncCursor(m);
  }
  v.MarkDirty();
}

void Window(int left, int top, int right, int bottom) {
  // As the Crt unit: an impossible window is ignored.
  if (left < 1 || top < 1 || right > kTextCols || bottom > kTextRows || left > right ||
      top > bottom)
    return;
  g.win = Rect{left, top, right, bottom};
  g.row = top;
  g.col = left;
  auto lock = TheVideo().Lock();
  SyncCursor(TheVideo().Mem());
}

Rect GetWindow() {
  return g.win;
}

void GotoXY(int col, int row) {
  int c = g.win.left + col - 1;
  int r = g.win.top + row - 1;
  if (col < 1 || row < 1 || c > g.win.right || r > g.win.bottom) return;
  g.col = c;
  g.row = r;
  {
    auto lock = TheVideo().Lock();
    SyncCursor(TheVideo().Mem());
  }
  TheVideo().MarkDirty();
}

int WhereX() {
  return g.col - g.win.left + 1;
}
int WhereY() {
  return g.row - g.win.top + 1;
}

uint8_t Attr() {
  return g.attr;
}
void SetAttr(uint8_t attr) {
  g.attr = attr;
}
void TextColor(uint8_t colour) {
  g.attr = static_cast<uint8_t>((g.attr & 0x70) | (colour & 0x8F));
}
void TextBackground(uint8_t colour) {
  g.attr = static_cast<uint8_t>((g.attr & 0x8F) | ((colour & 0x07) << 4));
}

void ClrScr() {
  Video& v = TheVideo();
  {
    auto lock = v.Lock();
    VideoMemory& m = v.Mem();
    for (int r = g.win.top; r <= g.win.bottom; ++r) FillLocked(m, r, g.win.left, g.win.right);
    g.row = g.win.top;
    g.col = g.win.left;
    SyncCursor(m);
  }
  v.MarkDirty();
}

void ClrEol() {
  Video& v = TheVideo();
  {
    auto lock = v.Lock();
    FillLocked(v.Mem(), g.row, g.col, g.win.right);
  }
  v.MarkDirty();
}

void WriteChar(uint8_t ch) {
  if (ch == 7) {
    Beep();
    return;
  }
  Video& v = TheVideo();
  {
    auto lock = v.Lock();
    TeletypeLocked(v.Mem(), ch);
    SyncCursor(v.Mem());
  }
  v.MarkDirty();
}

void Write(std::string_view cp437) {
  for (char c : cp437) WriteChar(static_cast<uint8_t>(c));
}

void WriteLn(std::string_view cp437) {
  Write(cp437);
  WriteChar(13);
  WriteChar(10);
}

void WriteGlyph(uint8_t ch) {
  Video& v = TheVideo();
  {
    auto lock = v.Lock();
    GlyphLocked(v.Mem(), ch);
    SyncCursor(v.Mem());
  }
  v.MarkDirty();
}

void WriteChars(const uint8_t* p, size_t n) {
  // Bounded runs keep the front end from waiting long for the screen.
  constexpr size_t kRunMax = 4096;
  Video& v = TheVideo();
  size_t i = 0;
  while (i < n) {
    {
      auto lock = v.Lock();
      VideoMemory& m = v.Mem();
      const size_t end = std::min(n, i + kRunMax);
      for (; i < end && p[i] != 7; ++i) TeletypeLocked(m, p[i]);
      SyncCursor(m);
    }
    v.MarkDirty();
    if (i < n && p[i] == 7) {
      Beep();
      ++i;
    }
  }
}

void ScrollUp() {
  Video& v = TheVideo();
  {
    auto lock = v.Lock();
    ScrollLocked(v.Mem());
  }
  v.MarkDirty();
}

Cell GetCell(int row, int col) {
  if (!OnScreen(row, col)) return Cell{0x20, 0x07};
  auto lock = TheVideo().Lock();
  const uint8_t* p = CellPtr(TheVideo().Mem(), row, col);
  return Cell{p[0], p[1]};
}

void PutCell(int row, int col, uint8_t ch, uint8_t attr) {
  if (!OnScreen(row, col)) return;
  {
    auto lock = TheVideo().Lock();
    uint8_t* p = CellPtr(TheVideo().Mem(), row, col);
    p[0] = ch;
    p[1] = attr;
  }
  TheVideo().MarkDirty();
}

void SetCellAttr(int row, int col, uint8_t attr) {
  if (!OnScreen(row, col)) return;
  {
    auto lock = TheVideo().Lock();
    CellPtr(TheVideo().Mem(), row, col)[1] = attr;
  }
  TheVideo().MarkDirty();
}

void ReadScreen(ScreenImage& out) {
  auto lock = TheVideo().Lock();
  out = TheVideo().Mem().text;
}

void WriteScreen(const ScreenImage& in) {
  {
    auto lock = TheVideo().Lock();
    TheVideo().Mem().text = in;
  }
  TheVideo().MarkDirty();
}

void ShowCursor(bool on) {
  {
    auto lock = TheVideo().Lock();
    TheVideo().Mem().cursorVisible = on;
  }
  TheVideo().MarkDirty();
}

}  // namespace platform::text

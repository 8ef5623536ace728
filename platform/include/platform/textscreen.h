// The text-screen service: a window on the 80 x 25 screen with a cursor and a
// current attribute, written through like a teletype (CR, LF, BS, BEL, wrap and
// scroll), plus direct access to the screen cells.
// Positions: screen rows 1..25 and columns 1..80; window positions are relative
// to the window's top-left corner, also 1-based.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::text {

// The 16 colours of the text screen, as TextColor and TextBackground take them.
namespace colour {
enum : uint8_t {
  kBlack = 0,
  kBlue = 1,
  kGreen = 2,
  kCyan = 3,
  kRed = 4,
  kMagenta = 5,
  kBrown = 6,
  kLightGrey = 7,
  kDarkGrey = 8,
  kLightBlue = 9,
  kLightGreen = 10,
  kLightCyan = 11,
  kLightRed = 12,
  kLightMagenta = 13,
  kYellow = 14,
  kWhite = 15,
};
}  // namespace colour

struct Rect {
  int left, top, right, bottom;  // screen columns and rows, inclusive
};

struct Cell {
  uint8_t ch;
  uint8_t attr;
};

using ScreenImage = std::array<uint8_t, 4000>;

// BIOS video mode 3: clears the screen, full-screen window, attribute 0x07,
// cursor home. Also what leaving graphics mode does.
void SetTextMode();

void Window(int left, int top, int right, int bottom);
Rect GetWindow();
void GotoXY(int col, int row);  // window position; ignored when outside the window
int WhereX();                   // window column of the cursor
int WhereY();                   // window row of the cursor

uint8_t Attr();
void SetAttr(uint8_t attr);
void TextColor(uint8_t colour);       // foreground 0..15 (+128 for blink)
void TextBackground(uint8_t colour);  // background 0..7

void ClrScr();  // clears the window in the current attribute, cursor home
void ClrEol();  // clears from the cursor to the end of its window row

// Teletype output at the cursor: CR to column 1, LF down one row (scrolling the
// window at its bottom), BS left unless at column 1, BEL a beep; any other code
// is shown as its code page 437 glyph and the cursor moves on, wrapping.
void WriteChar(uint8_t ch);
void Write(std::string_view cp437);
void WriteLn(std::string_view cp437 = {});
// The glyph of any code at the cursor, control codes included, then advance.
void WriteGlyph(uint8_t ch);
// WriteChar for each byte, with the screen taken once per run instead of once
// per byte (BEL still beeps, outside it).
void WriteChars(const uint8_t* p, size_t n);

// Holds the screen for a stretch of writes by the program thread: one lock
// and one change mark for all of them instead of one per call. Batches nest;
// BEL and waits must not happen inside one (SuspendBatch lets them).
void BeginBatch();
void EndBatch();
// Lets go of the screen for a while inside a batch (for a bell or a hook that
// may wait); ResumeBatch takes it again. Nothing outside a batch.
void SuspendBatch();
void ResumeBatch();

// Scrolls the window up one line; the new bottom line takes the current attribute.
void ScrollUp();

// Direct cell access in screen coordinates (row 1..25, col 1..80); out of range
// reads give {0x20, 0x07} and writes are ignored.
Cell GetCell(int row, int col);
void PutCell(int row, int col, uint8_t ch, uint8_t attr);
void SetCellAttr(int row, int col, uint8_t attr);
void ReadScreen(ScreenImage& out);
void WriteScreen(const ScreenImage& in);

void ShowCursor(bool on);

}  // namespace platform::text

// Bitmap-font text in graphics mode, from the records of MAINFONT.FNT.
#pragma once

#include <cstdint>
#include <string>

namespace graphics {

inline constexpr int kFontRecordSize = 4460;
inline constexpr int kFontRecords = 6;

// Opens MAINFONT.FNT for the whole run; false when it cannot be opened.
bool OpenFontFile();
// Reads record n and sets the font's advance, height and upper-case flag. A
// record that cannot be read ends the program with a run-time I/O error.
void SelectFont(int record, uint8_t advance, uint8_t height, bool upperCase);
// The font selections of the host's opcodes 35..40.
void SelectFontByOpcode(uint8_t opcode);
// Glyph of code with column 0 at x and its top row at y + 1; clipped.
void DrawGlyph(uint8_t code, int x, int y, uint8_t colour);
// Draws text at (x, y) in colour and returns the x after it (no caret, no
// backspace handling: a plain string for the program's own texts).
int DrawString(const std::string& text, int x, int y, uint8_t colour);
uint8_t FontAdvance();
uint8_t FontHeight();
bool FontUpperCase();

// Opcode 34: draws Text at (X1, Y1) in Colour and moves X1 past it; code 8
// erases the cell to the left; the caret follows the text when it is on.
void DrawText();
void CaretOn();   // 50
void CaretOff();  // 51

struct CaretState {
  bool on = false;
  int16_t x = 0, y = 0;
};
CaretState& Caret();

}  // namespace graphics

// The text terminal's own use of the keyboard and the mouse besides the hot
// keys: looking back through the scrollback (Shift-PgUp/PgDn, Shift-Up/Down,
// the wheel, Shift-End, "/" and "n"), selecting text for the clipboard with
// the left button, and pasting the clipboard to the host (Shift-Ins, the
// middle button) at the line's own pace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace terminal::lookback {

// A paste longer than this asks first.
inline constexpr size_t kPasteAskBytes = 4096;

// The text loop starts: live view, no selection, no paste under way.
void Reset();
// The text loop ends for graphics: the same, and the terminal window's lines
// go into the scrollback (graphics mode leaves a cleared screen behind).
void Leave();
// A key before the loop's own handling (ch, or 0 and scan for an extended
// key; shifted from platform::LastKeyShifted). True when it was taken here;
// any other key first returns the view to the live screen.
bool TakeKey(uint8_t ch, uint8_t scan, bool shifted);
// The mouse's gestures and the paste under way, one step; true when it did work.
bool Pump();
// How long the loop may sleep when idle: short while a paste waits for the line.
int IdleWaitMs(int usual);
// Bytes of a paste still to send.
size_t PasteLeft();

// Clipboard text as the host gets it: code page 437 ("?" for a character
// without a glyph), every line end (CR LF, LF or CR) one CR, tabs kept.
std::string PasteBytes(std::string_view utf8);

}  // namespace terminal::lookback

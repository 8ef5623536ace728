// The mouse in graphics mode over the machine's mouse service: the cursor
// shape (the default arrow or the host's), travel limits, hiding the cursor
// while host data is drawn, and the click report.
#pragma once

#include <array>
#include <cstdint>

namespace graphics {

inline constexpr std::array<uint16_t, 32> kDefaultCursorMask = {
    0x3FFF, 0x1FFF, 0x0FFF, 0x07FF, 0x03FF, 0x01FF, 0x00FF, 0x007F,  //
    0x003F, 0x001F, 0x01FF, 0x10FF, 0x30FF, 0xF87F, 0xF87F, 0xFC7F,  //
    0x0000, 0x4000, 0x6000, 0x7000, 0x7800, 0x7C00, 0x7E00, 0x7F00,  //
    0x7F80, 0x7C00, 0x6C00, 0x4600, 0x0600, 0x0300, 0x0300, 0x0000};

struct MouseState {
  bool present = false;      // a driver answered the last reset
  bool shown = false;        // asked to show and not yet to hide
  bool enabled = true;       // the host allows the mouse (opcodes 86, 87)
  bool unavailable = false;  // off for the rest of the run
  // Screen (AND) mask words 0..15, then cursor (XOR) mask words 0..15; one
  // word a row from the top, bit 15 leftmost.
  std::array<uint16_t, 32> mask = kDefaultCursorMask;
  uint16_t x = 0, y = 0, buttons = 0;
};

inline constexpr int kMouseMaxX = 623;
inline constexpr int kMouseMaxY = 340;

MouseState& Mouse();
// Program start: the state of a fresh run with the default arrow.
void ResetMouseState();

bool MouseUsable();
void MouseInit();
void MouseShow();
void MouseHide();
// Button bits; x and y are set only when the mouse is usable.
uint16_t MouseStatus(uint16_t& x, uint16_t& y);
void MouseOff();
void WaitButtonRelease();

// Every entry into graphics: MouseInit when the configuration's mouseOn is 1
// and marks the mouse unavailable for good otherwise or when none answers.
void MouseEnterGraphics(int mouseOn);
// The top of every pass of the graphics command loop: a press seen now is
// reported (134 and where it went down) once the buttons are released. True
// when a click was sent.
bool ReportClick();

// Opcodes 57 (after the guard), 86, 87 and 88 (the 32 words of the shape).
void SendMousePosition();
void ForbidMouse();
void AllowMouse();
void SetHostCursor(const std::array<uint16_t, 32>& words);

}  // namespace graphics

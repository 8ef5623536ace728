// The mouse service of interrupt 33h: reset with a presence answer, cursor
// show/hide with the driver's counter, position and buttons in screen pixels,
// travel limits and a 16 x 16 two-mask cursor with a hot spot.
#pragma once

#include <array>
#include <cstdint>

namespace platform::mouse {

struct Status {
  uint16_t buttons;  // bit 0 left, 1 right, 2 middle
  int x, y;
};

struct CursorShape {
  std::array<uint16_t, 16> screenMask;  // AND mask
  std::array<uint16_t, 16> cursorMask;  // XOR mask
  int hotX, hotY;
};

// Function 0: resets the driver; true when a mouse is present (the window has
// a pointer; headless, when a control client is connected).
// The position stays where the front end last put the pointer (the screen's
// centre until it has), so the drawn arrow is where a click will land.
bool Reset();
void Show();  // function 1: counter + 1, shown at 0
void Hide();  // function 2: counter - 1
bool CursorShown();
Status GetStatus();
void SetPosition(int x, int y);
void SetLimits(int xMin, int xMax, int yMin, int yMax);
void SetCursor(const CursorShape& shape);
CursorShape Cursor();

// Functions 5 and 6: how often a button went down (or up) since the last ask,
// and where the pointer was the last time; asking clears the count. A press
// and its release between two looks at GetStatus are not lost here.
struct ButtonCount {
  uint16_t buttons;  // the buttons down now
  int count;         // presses (releases) since the last ask
  int x, y;          // where the last of them happened
};
ButtonCount TakePresses(int button);  // 0 left, 1 right, 2 middle
ButtonCount TakeReleases(int button);
// Counts every change of the pointer (a move, a press, a release): a loop
// that reads the same number twice knows nothing happened in between. Every
// change also ends a WaitEvent.
uint32_t Changes();

// Front ends: the pointer's position and buttons (clamped to the limits).
void Feed(int x, int y, uint16_t buttons);
void SetPresent(bool present);

}  // namespace platform::mouse

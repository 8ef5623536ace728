// Input that only the text terminal uses: Shift with the cursor keys, and the
// mouse wheel.
#pragma once

#include <cstdint>

#include "platform/system.h"

namespace platform {

namespace key {
// The BIOS gave Shift with a cursor key as the plain key; the terminal's
// look-back and paste keys need them apart. They enter the key buffer under
// codes of their own, and ReadKey/ReadKeyCode hand every reader the plain key
// (so menus, the shell and the graphics host see what they always saw), with
// LastKeyShifted() telling the text terminal which one it was.
inline constexpr uint8_t ShiftUp = 0xB0, ShiftDown = 0xB1, ShiftPgUp = 0xB2, ShiftPgDn = 0xB3,
                         ShiftEnd = 0xB4, ShiftIns = 0xB5;
constexpr uint8_t Unshifted(uint8_t scan) {
  switch (scan) {
    case ShiftUp:
      return Up;
    case ShiftDown:
      return Down;
    case ShiftPgUp:
      return PgUp;
    case ShiftPgDn:
      return PgDn;
    case ShiftEnd:
      return End;
    case ShiftIns:
      return Ins;
    default:
      return scan;
  }
}
}  // namespace key

// Whether the last key taken from the buffer was one of the shifted keys above.
bool LastKeyShifted();

namespace mouse {
// The wheel's notches since the last ask (positive: turned away from the
// user); asking clears them. Every turn counts as a change (Changes) and
// ends a WaitEvent.
int TakeWheel();
// Front ends: notches turned.
void FeedWheel(int notches);
}  // namespace mouse

}  // namespace platform

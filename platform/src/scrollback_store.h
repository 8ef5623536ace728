// The text screen's side of the scrollback: lines go in with the video lock held.
#pragma once

#include <cstdint>

namespace platform::text::detail {

// One row of 80 cells leaving the top of the terminal window.
void PushLineLocked(const uint8_t* cells);
// Whether any line is kept at all (TAVOTERM_SCROLLBACK=0 keeps none).
bool KeepingLinesLocked();

}  // namespace platform::text::detail

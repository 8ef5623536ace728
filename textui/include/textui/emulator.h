// The ANSI/ASCII screen emulator: host bytes in, text-window output out. A
// byte-at-a-time state machine with fixed arrays; it never sends anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace terminal {

// Resets the parser and installs the default bell (220 Hz for 200 ms) and
// clear (clear the window, cursor home) actions.
void InitEmulator();
void FeedEmulator(uint8_t byte);
// The same as feeding the bytes one at a time; runs of plain text reach the
// screen in one piece.
void FeedEmulator(const uint8_t* bytes, size_t count);
void SetBellAction(std::function<void()> action);
void SetClearAction(std::function<void()> action);

}  // namespace terminal

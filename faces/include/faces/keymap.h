// Key names and BIOS key codes, one table for the window and the control socket.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform::keymap {

// A BIOS key: (scan << 8) | character, as PushKey takes it.
using BiosKey = uint16_t;

struct NamedKey {
  std::string_view name;
  BiosKey bios;
};

// F1..F12, Enter, Esc, Tab, Shift-Tab, Backspace and the cursor block.
std::span<const NamedKey> NamedKeys();

// A named key, Shift-Up, Shift-Down, Shift-PgUp, Shift-PgDn, Shift-End and
// Shift-Ins (the text terminal's look-back and paste keys), Alt-A..Alt-Z,
// Alt-0..Alt-9 or Ctrl-A..Ctrl-Z (names compare without regard to case); none
// for anything else.
std::optional<BiosKey> KeyByName(std::string_view name);

// The scan code of a letter key A..Z (either case); 0 for other characters.
uint8_t LetterScan(char letter);
BiosKey AltLetter(char letter);   // character 0 and the letter's scan code
BiosKey CtrlLetter(char letter);  // 1..26 with the letter's scan code
BiosKey AltDigit(char digit);     // character 0 and the BIOS code of Alt-digit; 0 for others

// Function key n (1..12) held with Shift, Ctrl or Alt, as the BIOS reports it
// (Shift-F1 0x54, Ctrl-F1 0x5E, Alt-F1 0x68; F11/F12 from 0x87); plain F-keys
// are in the named table.
enum class Modifier { Shift, Ctrl, Alt };
BiosKey ModifiedFunctionKey(int n, Modifier modifier);

// A character key: its CP437 code with the scan code of the US key that types
// it (0 where there is no such key).
BiosKey CharKey(uint8_t cp437);

}  // namespace platform::keymap

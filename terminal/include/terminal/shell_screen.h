// The screen of the DOS shell's window: a VT terminal (xterm's dialect,
// through libvterm) fed with what the interpreter writes, shown as 80 x 25
// text cells in the PC's 16 colours and code page 437, and the keyboard
// turned into the bytes that terminal sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/textscreen.h"

namespace terminal {

// What the programs in the shell are told they run on.
inline constexpr char kShellTerm[] = "xterm";

// Shown for a character code page 437 has no glyph for.
inline constexpr uint8_t kMissingGlyph = 0xFE;  // ■

class ShellScreen {
 public:
  ShellScreen();  // 25 rows of 80 columns, default colours, cursor home
  ~ShellScreen();
  ShellScreen(const ShellScreen&) = delete;
  ShellScreen& operator=(const ShellScreen&) = delete;

  // Output of the programs (UTF-8 text and control sequences).
  void Feed(const uint8_t* bytes, size_t n);
  // One key as the BIOS gives it, (scan << 8) | character; the bytes it
  // stands for are added to what TakeOutput returns. Keys the terminal has no
  // sequence for are ignored.
  void Key(uint16_t biosKey);
  // Bytes for the programs: typed keys and the terminal's answers to queries.
  std::string TakeOutput();

  // True when the picture changed since the last Render.
  bool Changed() const;
  void Render(platform::text::ScreenImage& image);
  // The cursor in screen coordinates (1-based) and whether it shows.
  int CursorRow() const;
  int CursorCol() const;
  bool CursorVisible() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace terminal

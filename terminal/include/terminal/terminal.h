// The text-mode face of the program: the ANSI terminal under a status line,
// with its hot keys, until the host asks for graphics.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace terminal {

// Set when the host has asked for graphics. At entry a set flag means the
// terminal is coming back from graphics, so the start banner is skipped.
bool& GraphicsRequested();
// The code of the last key handled (0 after a hot key or other extended key).
uint8_t& LastKey();

// Windows that other modules provide. An unset hook leaves its key ignored.
struct TerminalHooks {
  std::function<void(bool upload)> transferMenu;  // PgUp (upload) / PgDn (download)
  std::function<void()> zmodemAutoDownload;       // the host sent "rz" CR
  std::function<void()> returnToText;             // F10 in graphics mode
  std::function<std::string(int n)> macro;        // macro line n (1..10), for Alt-1..Alt-0
};
TerminalHooks& Hooks();

// Runs until the host asks for graphics (byte 255, then 7 within 0.5 s), which
// it acknowledges with 255.
void RunTextTerminal();

// Alt-Z in text mode: the command interpreter (COMSPEC, else SHELL, else
// /bin/sh) in the whole screen until it ends, with the port closed meanwhile;
// the screen, the working directory and the port are then put back.
void RunDosShell();
// Alt-Z in graphics mode: the same, with the graphics screen kept as region
// level 49 meanwhile and put back under the shell-return palette; the
// drawing rectangle and P are as they were.
void RunGraphicsDosShell();

// Graphics mode: handles one waiting key and always ends by sending the host
// one byte (the key's code, or the code the host knows it by).
void HandleGraphicsKey();

}  // namespace terminal

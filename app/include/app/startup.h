// The program: start-up checks and resources, then the terminal.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace app {

// The whole program, run on the program thread.
void Program();

// Ten macro texts of at most 60 characters, loaded from TAVOTERM.MCO.
const std::array<std::string, 10>& MacroTable();
// Reads TAVOTERM.MCO, creating it with ten empty lines when it is missing.
void LoadMacroTable();

// The terminal's windows and keys that the program provides: the transfer
// menu, the ZMODEM auto-download, and the macro lines behind Alt-1..Alt-0.
void InstallTerminalHooks();

// Start-up steps 1 to 13: checks, resources and the logo screen.
void StartUp();
// Runs the text terminal until the host asks for graphics, then enters graphics mode.
void EnterGraphicsSession();
// The graphics command loop: mouse, keys, host bytes, carrier; never returns.
[[noreturn]] void RunGraphicsLoop();
// Its parts, for tests and benchmarks: F10 and opcode 254 lead back to the
// text terminal; one pass of the loop (true when it found something to do);
// the idle wait for a host byte, a key or a pointer event.
void InstallGraphicsLeaveHandlers();
bool GraphicsLoopPass();
void WaitForGraphicsInput();

// Tests replace how free disk space is measured.
void SetFreeSpaceProbe(std::function<int64_t()> probe);

inline constexpr int64_t kMinimumFreeBytes = 500000;
inline constexpr int kLogoSize = 32774;
inline constexpr int kLogoX = 192;
inline constexpr int kLogoY = 40;
inline constexpr std::array<uint8_t, 16> kLogoPalette = {0,  4,  2,  6,  1, 5,  3,  7,
                                                         63, 36, 18, 54, 9, 45, 27, 63};

}  // namespace app

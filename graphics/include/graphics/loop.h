// The graphics command loop and the keys of graphics mode. The loop runs
// until graphics mode ends or the user asks for the shell, and says why; what
// follows (a text session, the shell) is the program's business.
#pragma once

#include <cstdint>

namespace graphics {

enum class LoopEnd : uint8_t {
  None,         // the loop goes on
  F10,          // the user went back to the text terminal
  HostLeave,    // opcode 254
  CarrierLost,  // the call ended (with carrier detection on)
  Shell,        // Alt-Z: the shell, after which graphics goes on
};

// What the host hears once the shell has ended (Alt-Z's second code).
inline constexpr uint8_t kShellReturnKey = 0x2C;

// One pass: the click, one key, the carrier, then the waiting bytes fed to
// the command reader until one command is whole (or a run of bytes that are
// no command is passed over). A command not yet whole stays in the reader:
// the pass then waits for the line up to its awaited byte's deadline (F10
// cuts the wait and drops the command) and times the byte out there.
// True when it found something to do; end is set when the loop should stop.
bool GraphicsLoopPass(LoopEnd& end);
// The idle wait: until a host byte, a key or a pointer event arrives.
void WaitForGraphicsInput();
// Passes and idle waits until the loop ends.
LoopEnd RunGraphicsLoop();

// Handles one waiting key. Every key but F10 and Alt-Z sends the host one
// byte (its code, or the code the host knows it by); F10 and Alt-Z set end
// and send nothing (the shell's 0x2C goes once the shell is over).
void HandleGraphicsKey(LoopEnd& end);

}  // namespace graphics

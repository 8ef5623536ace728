// What the machine's parts share inside platform/ (not for the rest of the program).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::machine {

// The speaker's frequency now (0 silent); the sound front end plays it.
extern std::atomic<uint32_t> speakerHz;
// Rung when speakerHz changes, so that a sleeping front end starts or stops the sound.
extern std::atomic<void (*)()> speakerHook;
std::vector<std::string> TakeFinalMessages();
void ResetExitProceduresForTest();
// The user closed the window: the program ends with exit code 0 at its next
// wait, on its own thread, through Halt (so the exit procedures run there).
void RequestQuit();
// Forgets a quit request (a new run of the machine).
void ClearQuitRequest();
// The keyboard buffer is full: a key pushed now would be lost.
bool KeyQueueFull();
// The 8 x 14 code page 437 font of the text mode, generated at build time.
extern const uint8_t kTextFont8x14[256 * 14];

}  // namespace platform::machine

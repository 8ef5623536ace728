// Runs the machine: the program on its own thread, the window (or the
// headless face) on the main thread, and the control socket when asked for.
#pragma once

#include <functional>

#include "faces/face.h"

namespace platform {

// TAVOTERM_VIDEO=sdl|headless (sdl when a display is available and the
// program gave a window to open), TAVOTERM_CONTROL=PATH for the automation
// socket. Returns the exit code the program ended with.
int RunMachine(std::function<void()> program, face::WindowOpener openWindow = nullptr);

}  // namespace platform

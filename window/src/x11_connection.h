// The X server connection behind an SDL window, kept apart because Xlib's
// headers define names (Status, None, Window) that other code uses.
#pragma once

#include <SDL.h>

namespace platform::face {

// The connection's descriptor, or -1 when the window is not drawn through X11.
int XConnectionFd(SDL_Window* window);

}  // namespace platform::face

/*
 * Gets the X socket descriptor from SDL's native window information.
 */
#include "x11_connection.h"

#include <SDL_syswm.h>

namespace platform::face {

int XConnectionFd(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  // SDL reads this version before filling the struct, so it must be set first.
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
    return ConnectionNumber(info.info.x11.display);
#endif
  return -1;
}

}  // namespace platform::face

#include "clipboard_sdl.h"

#include <SDL.h>

#include <string>

#include "platform/clipboard.h"

namespace platform::face {

void ServeDesktopClipboard() {
  if (std::optional<std::string> copied = clipboard::TakeCopyForDesktop())
    SDL_SetClipboardText(copied->c_str());
  if (clipboard::TakePasteRequest()) {
    // SDL answers an empty text when the desktop has none (or none as text).
    char* text = SDL_GetClipboardText();
    clipboard::DeliverPaste(text ? text : "");
    SDL_free(text);
  }
}

}  // namespace platform::face

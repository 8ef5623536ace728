// The desktop's clipboard for the terminal's copy and paste (window thread only).
#pragma once

namespace platform::face {

// Puts the terminal's last copy on the desktop's clipboard and answers a
// request for text to paste with the desktop's, once each.
void ServeDesktopClipboard();

}  // namespace platform::face

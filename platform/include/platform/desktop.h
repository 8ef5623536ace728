// What a desktop front end is told about the program beyond its screen.
#pragma once

namespace platform {

// The host has had the graphics screen (the start-up logo does not count):
// from then on a window in graphics mode names the key back to the text screen.
void MarkHostGraphics();
bool HostGraphicsBegun();

}  // namespace platform

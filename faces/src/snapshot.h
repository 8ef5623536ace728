// The displayed page as a PNG file, for tests and bug reports.
#pragma once

#include <optional>
#include <string>

#include "faces/render.h"

namespace platform::snapshot {

// Graphics mode: an 8-bit indexed PNG whose index is the pixel's colour number
// and whose palette is the 16 palette registers. Text mode: the rendered text
// screen as RGB, blinking characters shown and no cursor. Neither has the mouse
// cursor. Returns the reason on failure.
std::optional<std::string> WritePng(const render::FrameInput& frame, const std::string& path);

}  // namespace platform::snapshot

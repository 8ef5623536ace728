// The SDL window face: the picture 4:3, the keyboard, the mouse and the speaker.
#pragma once

#include <memory>
#include <string>

#include "faces/face.h"

namespace platform::face {

// The SDL window; none with the reason when SDL cannot show one.
std::unique_ptr<Face> OpenSdl(std::string& why);

}  // namespace platform::face

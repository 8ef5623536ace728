// Entering and leaving the graphics mode and the palette operations.
#pragma once

#include <array>
#include <cstdint>

namespace graphics {

// Mode set, solid 1-pixel lines, solid fill in the drawing colour.
void EnterGraphicsMode();
// Closes the graphics layer and sets the 80 x 25 colour text mode.
void LeaveGraphicsMode();
void SetPaletteRegister(uint8_t reg, uint8_t value);
void LoadShellReturnPalette();

inline constexpr std::array<uint8_t, 16> kShellReturnPalette = {0,  24, 18, 42, 17, 25, 43, 46,
                                                                20, 4,  36, 62, 13, 56, 7,  63};

}  // namespace graphics

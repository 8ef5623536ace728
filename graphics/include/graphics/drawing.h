// The host's drawing operations, entering and leaving the graphics mode and
// the palette. The drawing operations take their coordinates, colours and P
// from DrawState and never change it; "drawing colour" is the graphics
// layer's current colour, which opcode 24 and some operations set.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace graphics {

// Mode set, solid 1-pixel lines, solid fill in the drawing colour.
void EnterGraphicsMode();
// Closes the graphics layer and sets the 80 x 25 colour text mode.
void LeaveGraphicsMode();
void SetPaletteRegister(uint8_t reg, uint8_t value);
void LoadShellReturnPalette();

void SetDrawColour();      // 24
void DrawLine();           // 25: FastLine in Colour
void DrawRectangle();      // 26
void DrawBar();            // 27
void DrawEllipse();        // 28: centre (X1, Y1), radii X2 and Y2
void DrawFilledEllipse();  // 29
void FloodFillArea();      // 31: bounded by FillColour
void DrawArc();            // 33: the quarter towards (X2, Y2)
void PlayTone();           // 48: X1 Hz for X2 ms, sounding while the loop goes on
void DrawXorLine();        // 49
void DrawPanel();          // 60: bevelled panel in style P
// 64: answers 255 (and hides the pointer), then programs the 16 values read after it.
void AnswerHostPalette();
void LoadHostPalette(std::span<const uint16_t> values);

struct PanelColours {
  uint8_t face, light, shadow;
};
PanelColours PanelColoursFor(uint16_t p);

inline constexpr std::array<uint8_t, 16> kShellReturnPalette = {0,  24, 18, 42, 17, 25, 43, 46,
                                                                20, 4,  36, 62, 13, 56, 7,  63};

}  // namespace graphics

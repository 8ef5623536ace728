// The program's own layer over the 640 x 350 16-colour two-page mode: mode
// set with its failure report, page selection with the BIOS data-area
// record, and the fast line written straight into page memory.
#pragma once

#include <cstdint>

#include "platform/graph.h"

namespace graphics {

// Installs the exit procedure that closes the graphics layer, restores text
// mode and prints the pending message. Called once at start-up.
void InstallPlanarExitProcedure();
// Opens the mode; on failure the pending message becomes
// "SetGraphicMode Error" and the program ends with exit code 1.
void SetGraphicsMode();
void SelectDrawingPage(int page);
void SelectVisiblePage(int page);
// Sets every pixel of the line between the end points (both included) on the
// drawing page; pixels off the screen are not written.
void FastLine(int x1, int y1, int x2, int y2, uint8_t colour);
// The same through a writer already open, so a shape of many lines takes the
// video lock once.
void FastLine(platform::graph::PixelWriter& out, int x1, int y1, int x2, int y2, uint8_t colour);

}  // namespace graphics

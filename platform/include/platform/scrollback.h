// The lines that leave the top of the terminal window (rows 2 to 25), kept
// with their colours, and the view the display shows of them while the user
// looks back: the terminal's rows are then shown from further up, the status
// row says how far, and a selection of cells is shown reversed. Video memory
// itself never changes for this: the host's output goes on into it and into
// the scrollback, and the front ends compose what they show from both (as
// the adapter's display start address once did).
//
// Everything here takes the video lock: never call it inside a text batch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/video.h"

namespace platform::text {

inline constexpr int kTermTop = 2;  // the terminal window's first and last screen rows
inline constexpr int kTermBottom = kTextRows;
inline constexpr int kTermRows = kTermBottom - kTermTop + 1;
inline constexpr size_t kLineBytes = kTextCols * 2;  // one row of (character, attribute)
inline constexpr size_t kDefaultScrollbackLines = 10000;
using LineCells = std::array<uint8_t, kLineBytes>;

// ---- The store --------------------------------------------------------------
// Before the terminal window is cleared (the emulator's clear): its rows down
// to the last that is not blank go into the store, as a terminal keeps what a
// clear would lose. Nothing for any other text window. (A text-screen call:
// it may run inside a batch.)
void SaveWindowLines();
// Lines kept: TAVOTERM_SCROLLBACK (0 keeps none), else 10,000, read at the
// first use. Setting it empties the store and returns to the live view.
void SetScrollbackLines(size_t lines);
size_t ScrollbackCapacity();
size_t ScrollbackSize();
// Bytes the store holds in memory: one ring of cells, grown by doubling up
// to the capacity as lines come.
size_t ScrollbackBytes();
// Line i of the store, 0 the oldest kept; false when there is none.
bool ScrollbackLine(size_t i, LineCells& out);
// The store's lines from first (0 the oldest) as UTF-8 text, one line each,
// trailing blanks kept (as the control socket's screen dump shows rows).
std::string ScrollbackText(size_t first, size_t count);

// ---- Looking back -------------------------------------------------------------
// How many lines the view stands above the live screen; 0 is live.
size_t LinesBack();
// Moves the view up (positive) or down by lines, within the store.
void ScrollView(long lines);
// Back to the live screen; the search prompt goes too.
void ViewLive();
// The status row while looking back shows prompt instead of the distance
// (the search being typed, or why it found nothing); empty: the distance.
void SetViewPrompt(std::string_view cp437);
// Moves the view so that the nearest line above its top that holds needle
// (ASCII letters in either case) is its top line; false when none does.
bool FindAbove(std::string_view cp437Needle);

// ---- Selection ------------------------------------------------------------------
// Rows are screen rows of the view (2..25; others are taken as the nearest),
// columns 1..80. The selection holds to the text under it: the host's output
// and moving the view do not shift it.
struct ViewCell {
  int row, col;
};
void SelectCells(ViewCell from, ViewCell to);  // every cell from one to the other, in reading order
void SelectWord(ViewCell at);                  // the word under the cell (the cell alone if blank)
void SelectLine(ViewCell at);                  // the whole line
void ClearSelection();
bool HasSelection();
// The selection's text as UTF-8: code page 437 mapped to Unicode, blanks at
// the end of each line dropped, each line the selection leaves at its end
// ended by a newline.
std::string SelectionText();

// ---- For the front ends -----------------------------------------------------------
// What the text screen shows now: video memory with the view applied. With
// the video lock held (m is TheVideo().Mem()). cursorVisible is cleared while
// looking back.
void ComposeDisplayLocked(const VideoMemory& m, std::array<uint8_t, kTextCols * kTextRows * 2>& out,
                          bool& cursorVisible);

}  // namespace platform::text

// The dialing directory (Alt-D): up to 50 boards kept in TAVOTERM.LST, edited,
// queued and dialled from a window over the terminal.
#pragma once

#include "terminal/dial_list.h"
#include "terminal/dialer.h"

namespace terminal {

// Returns when the user leaves it, or when a dialled board connects and the
// carrier is up.
void RunDialingDirectory();
// Reads entries 1..50 from TAVOTERM.LST, creating the file when there is none.
void LoadDialingList();
// Rewrites TAVOTERM.LST (owner-only access: it holds passwords). False, with a
// message shown, when it cannot be written; the entries stay as they are.
bool SaveDialingList();
// The 15 visible rows of the directory.
void DrawDialingRows();
// The text terminal clears the queued marks each time it starts.
void ClearDialQueue();

DialList& DialingEntries();
DialQueue& DialingQueue();
// The entry shown on the directory's top row, 1..36.
int FirstVisibleEntry();

}  // namespace terminal

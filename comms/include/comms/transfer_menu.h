// File transfers from the text terminal: the protocol menu, the file-name
// prompt and the status window that follows a kit transfer as it runs.
#pragma once

#include <string>
#include <string_view>

#include "comms/transfer.h"

namespace comms {

// PgUp (upload) and PgDn (download); with autoStart a ZMODEM download
// without the menu (the host sent the ZMODEM start string).
void TransferMenu(bool upload, bool autoStart);
// After TransferMenu, once the screen is back: one line at the cursor for
// each file of the transfer it ran (what arrived or left, how fast, or why
// not), in the terminal window; nothing when no transfer ran.
void ShowTransferSummary();
// The name typed (empty: no transfer).
std::string AskFileName(bool upload);
// Given to the kit with SetStatusHook.
void TransferStatusHook(Transfer& transfer, bool starting, bool ending);
// The status window with its labels; leaves the text window inside it.
void OpenTransferWindow(std::string_view title);

}  // namespace comms

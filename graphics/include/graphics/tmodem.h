// T-MODEM/CRC16 over the port, with its status box in the middle of the
// graphics screen (opcodes 45 and 46).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace graphics {

// Sends the file named by Draw().Text, shown as HostFileName(). A file
// outside the download directory goes only after the person answers Y.
void TmodemSend();
// Receives into the download directory under the last part of HostFileName().
void TmodemReceive();

// One line of the box: label and value on yellow, the label in colour, the
// value (after the colon) in black; three spaces clear a longer old value.
void TransferLabel(const std::string& text, int x, int y, uint8_t colour);

// The name a received file gets: the host name's last part after any "/",
// "\" or ":"; nothing when that part is empty, "." or "..", or holds a
// control character.
std::optional<std::string> ReceivedFileName(const std::string& hostName);

}  // namespace graphics

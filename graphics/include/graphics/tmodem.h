// T-MODEM/CRC16 over the port, with its status box in the middle of the
// graphics screen (opcodes 45 and 46).
#pragma once

#include <cstdint>
#include <string>

namespace graphics {

// Sends the file named by Draw().Text, shown as HostFileName(). A file
// outside the download directory goes only after the person answers Y; a
// file whose name the name rule would not accept, or a link, never goes.
void TmodemSend();
// Receives into the download directory under the plain name of
// HostFileName() (comms/host_names.h); a refused name is said in the box.
void TmodemReceive();

// One line of the box: label and value on yellow, the label in colour, the
// value (after the colon) in black; three spaces clear a longer old value.
void TransferLabel(const std::string& text, int x, int y, uint8_t colour);

}  // namespace graphics

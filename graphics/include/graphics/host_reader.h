// Reading the host's bytes with a time-out, the parameter readers and the
// CRC-16 step of the checksum replies.
#pragma once

#include <cstdint>

namespace graphics {

inline constexpr uint16_t kHostTimeout = 256;

// True when the last ReadHostByte ended by time-out.
bool HostTimedOut();
// The next received byte, or kHostTimeout when none came within the time
// (seconds, counted in ticks rounded to the nearest).
uint16_t ReadHostByte(double seconds);
uint8_t ReadParam8();
uint16_t ReadParam16();
// One received byte without waiting; 0 when none (or a received 0).
uint8_t PollHostByte();
uint16_t Crc16Update(uint8_t value, uint16_t crc);

}  // namespace graphics

// Reading the host's bytes with a time-out, the parameter readers and the
// CRC-16 step of the checksum replies.
#pragma once

#include <cstdint>
#include <string_view>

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

// Replies to the host (answers, checksums, reports, the auto-login) gather
// here and go out in one write: at the end of each command, and before any
// wait for the host, which may be waiting for an answer itself.
void QueueReply(uint8_t byte);
void QueueReply(std::string_view bytes);
void FlushReplies();

}  // namespace graphics

// The host's line for what reads it itself (the T-MODEM driver), the reply
// queue of the active session and the CRC-16 step of the checksum replies.
#pragma once

#include <cstdint>
#include <string_view>

namespace graphics {

inline constexpr uint16_t kHostTimeout = 256;

// The next received byte, or kHostTimeout when none came within the time (in
// ticks). A waiting byte is taken at once; the wait ends early when the stop
// function set by SetWaitStop is true (a key for a transfer).
uint16_t ReadHostByteTicks(uint32_t ticks);
// True when the last ReadHostByteTicks ended by time-out (or was stopped).
bool HostTimedOut();
// True when the last ReadHostByteTicks ended early, by the stop function.
bool HostWaitStopped();
// nullptr: the waits run their whole time.
void SetWaitStop(bool (*stop)());
uint16_t Crc16Update(uint8_t value, uint16_t crc);

// Replies to the host (answers, checksums, reports, the auto-login) gather
// in the active session and go out in one write: at the end of each command,
// and before any wait for the host, which may be waiting for an answer itself.
void QueueReply(uint8_t byte);
void QueueReply(std::string_view bytes);
void FlushReplies();

}  // namespace graphics

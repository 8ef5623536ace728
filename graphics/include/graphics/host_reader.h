// Reading the host's bytes with a time-out, the parameter readers and the
// CRC-16 step of the checksum replies.
#pragma once

#include <cstdint>
#include <string_view>

namespace graphics {

inline constexpr uint16_t kHostTimeout = 256;

// True when the last ReadHostByte ended by time-out (or was stopped early).
bool HostTimedOut();
// The next received byte, or kHostTimeout when none came within the time
// (seconds, counted in ticks rounded to the nearest).
//
// The wait looks at the keyboard as it waits. F10 waiting in the key queue
// (the keys before it stay queued) ends it at once and abandons the command
// in progress: every later read of the command times out without waiting,
// until BeginCommand.
uint16_t ReadHostByte(double seconds);
// The same with the time-out in ticks.
uint16_t ReadHostByteTicks(uint32_t ticks);
// True when the last ReadHostByte ended early (F10, or the stop below).
bool HostWaitStopped();
// The command loop starts each command with nothing abandoned; a command
// abandoned by F10 does not act.
void BeginCommand();
bool CommandAbandoned();
// For a routine that reads the keyboard itself (a transfer): while set, a
// wait ends early when stop() is true instead of on F10, and nothing is
// abandoned. nullptr puts back F10.
void SetWaitStop(bool (*stop)());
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

// Session captures: what the host sent (and, when asked, what the terminal
// sent) with its time, in the ttyrec layout so that existing players can show
// a text session.
//
// A record is a 12-byte header of three little-endian 32-bit words (seconds,
// microseconds, length) followed by `length` bytes. Bytes the terminal sent
// are marked by bit 31 of the microseconds word; a capture made without the
// terminal's side has no marked record and is a plain ttyrec file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::capture {

inline constexpr size_t kHeaderBytes = 12;
// Longer records are taken as damage: the writer never makes one this long.
inline constexpr uint32_t kMaxRecordBytes = 1u << 20;
inline constexpr uint32_t kFromTerminalBit = 0x80000000u;

struct Record {
  uint64_t timeUs = 0;
  bool fromTerminal = false;
  std::vector<uint8_t> data;
};

// Appends one record to out.
void AppendRecord(std::vector<uint8_t>& out, uint64_t timeUs, bool fromTerminal,
                  const uint8_t* data, size_t n);

enum class Parse { Record, NeedMore, Damaged };

// Reads the record at the start of bytes[0..n). On Parse::Record, `used` is
// its size. A header whose microseconds are out of range or whose length is
// absurd is damage; a record cut short needs more bytes.
Parse ParseRecord(const uint8_t* bytes, size_t n, Record& out, size_t& used);

// Every whole record of a capture up to the first damage or the cut.
// `complete` tells whether the whole input was read.
std::vector<Record> ParseAll(const uint8_t* bytes, size_t n, bool* complete = nullptr);

}  // namespace platform::capture

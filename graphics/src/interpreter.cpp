// Runs on a session what the command reader produced.
#include "graphics/interpreter.h"

#include <array>

#include "graphics/command_reader.h"
#include "graphics/host_reader.h"
#include "graphics/session.h"
#include "graphics/state.h"

namespace graphics {
namespace {

// The table by opcode; unlisted opcodes stay null.
const std::array<const Command*, 256> g_byOpcode = [] {
  // Value-initialised, so an opcode missing from the command table reads as null.
  std::array<const Command*, 256> byOpcode{};
  // Addresses are kept, so the entries must outlive this table. If two share an opcode, the later
  // one wins.
  for (const Command& c : CommandTable()) byOpcode[c.opcode] = &c;
  return byOpcode;
}();

}  // namespace

const Command* CommandFor(uint8_t opcode) {
  return g_byOpcode[opcode];
}

// Takes one step from the reader and runs its handler on the session. A null handler is skipped,
// yet the step still counts as an answer or a command.
Acted ActOn(Session& s, CommandReader& reader) {
  switch (reader.Take()) {
    case CommandReader::Step::None:
      return Acted::Nothing;
    case CommandReader::Step::Answer:
      if (Handler answer = reader.Current().answer) answer(s, reader.Parameters());
      return Acted::Answer;
    case CommandReader::Step::Command:
      if (Handler handler = reader.Current().handler) handler(s, reader.Parameters());
      return Acted::Command;
    // No handler runs, but callers still see a command end.
    case CommandReader::Step::Stopped:
      return Acted::Command;
  }
  return Acted::Nothing;
}

// Feeds until the span is empty and counts ended commands; answers are not counted. If Feed uses 3
// of 8 bytes, the next pass starts with the other 5. An empty span still gets one pass.
size_t Interpret(Session& s, CommandReader& reader, std::span<const uint8_t> bytes,
                 uint64_t nowMs) {
  size_t whole = 0;
  do {
    const size_t used = reader.Feed(bytes, nowMs);
    bytes = bytes.subspan(used);
    if (ActOn(s, reader) == Acted::Command) ++whole;
  } while (!bytes.empty());
  return whole;
}

// Reading clears the flag, so each request is reported once.
bool TakeLeaveRequest() {
  Session& s = ActiveSession();
  const bool requested = s.leaveRequested;
  s.leaveRequested = false;
  return requested;
}

void RequestF10() {
  ActiveSession().f10Requested = true;
}

bool TakeF10Request() {
  Session& s = ActiveSession();
  const bool requested = s.f10Requested;
  s.f10Requested = false;
  return requested;
}

// Chains one CRC through the points, then the slots, both from index 1 up to and including the
// current index. Entry 0 is left out.
uint16_t TableChecksum() {
  const Tables& t = TheTables();
  uint16_t crc = 0;
  for (int k = 1; k <= t.pointIndex; ++k) {
    const Point& pt = t.pointTable[k];
    // High byte first: x = -2 is 0xFFFE and feeds 0xFF, then 0xFE.
    crc = Crc16Update(static_cast<uint8_t>(static_cast<uint16_t>(pt.x) >> 8), crc);
    crc = Crc16Update(static_cast<uint8_t>(pt.x & 0xFF), crc);
    crc = Crc16Update(static_cast<uint8_t>(static_cast<uint16_t>(pt.y) >> 8), crc);
    crc = Crc16Update(static_cast<uint8_t>(pt.y & 0xFF), crc);
  }
  for (int k = 1; k <= t.slotIndex; ++k)
    for (char c : t.Slot(k)) crc = Crc16Update(static_cast<uint8_t>(c), crc);
  return crc;
}

}  // namespace graphics

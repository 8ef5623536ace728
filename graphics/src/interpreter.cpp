// Reads a command's parameters as its row in the command table lists them,
// then runs its routine. Every parameter of every opcode is read here.
#include "graphics/interpreter.h"

#include <array>

#include "graphics/host_reader.h"
#include "graphics/mouse.h"
#include "graphics/state.h"

namespace graphics {
namespace {

constexpr uint8_t kGuard = 255;
constexpr uint8_t kStringEnd = 255;
constexpr double kStringByteSeconds = 0.5;
constexpr double kPackedByteSeconds = 1.0;

bool g_leaveRequested = false;
bool g_f10Requested = false;

// The table by opcode; unlisted opcodes stay null.
const std::array<const Command*, 256>& ByOpcode() {
  static const std::array<const Command*, 256> index = [] {
    std::array<const Command*, 256> byOpcode{};
    for (const Command& c : CommandTable()) byOpcode[c.opcode] = &c;
    return byOpcode;
  }();
  return index;
}

// Bytes up to a 255; a time-out ends the string with what came so far.
void ReceiveString(std::string& target) {
  target.clear();
  for (;;) {
    const uint16_t b = ReadHostByte(kStringByteSeconds);
    if (b == kHostTimeout || b == kStringEnd) return;
    if (target.size() < static_cast<size_t>(kTextLength)) target.push_back(static_cast<char>(b));
  }
}

// n bytes read as one bit string, most significant first, cut into 10-bit
// values; a byte that times out gives eight zero bits.
void ReadPacked(int bytes, int values, Params& p) {
  uint64_t bits = 0;
  for (int i = 0; i < bytes; ++i) bits = (bits << 8) | (ReadHostByte(kPackedByteSeconds) & 0xFF);
  for (int i = 0; i < values; ++i)
    p.v[p.count++] = static_cast<uint16_t>((bits >> (bytes * 8 - 10 * (i + 1))) & 0x3FF);
}

// False when a guard was not 255: the command does nothing more.
bool ReadParams(const Command& c, Params& p) {
  for (const ParamRun& run : c.params) {
    for (int i = 0; i < run.repeat; ++i) {
      switch (run.kind) {
        case Kind::None:
          return true;
        case Kind::B:
          p.v[p.count++] = ReadParam8();
          break;
        case Kind::W:
          p.v[p.count++] = ReadParam16();
          break;
        case Kind::G:
          if (ReadParam8() != kGuard) return false;
          break;
        case Kind::S:
          ReceiveString(p.text);
          break;
        case Kind::K3:
          ReadPacked(3, 2, p);
          break;
        case Kind::K5:
          ReadPacked(5, 4, p);
          break;
      }
    }
  }
  return true;
}

}  // namespace

void DispatchCommand(uint8_t opcode) {
  const Command* c = ByOpcode()[opcode];
  if (!c) return;
  Params p;
  BeginCommand();
  // A command whose wait F10 cut short does not act: the parameters it did
  // not get are stand-ins the host never sent (drawing or filing them would
  // show what nobody asked for), and graphics mode is about to end anyway.
  if (ReadParams(*c, p) && !CommandAbandoned() && c->handler) c->handler(p);
  FlushReplies();
}

bool IsCommand(uint8_t opcode) {
  return ByOpcode()[opcode] != nullptr;
}

void RequestLeave() {
  g_leaveRequested = true;
}

bool TakeLeaveRequest() {
  const bool requested = g_leaveRequested;
  g_leaveRequested = false;
  return requested;
}

void RequestF10() {
  g_f10Requested = true;
}

bool TakeF10Request() {
  const bool requested = g_f10Requested;
  g_f10Requested = false;
  return requested;
}

uint16_t TableChecksum() {
  const Tables& t = TheTables();
  uint16_t crc = 0;
  for (int k = 1; k <= t.pointIndex; ++k) {
    const Point& pt = t.pointTable[k];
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

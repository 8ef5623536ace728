// The graphics command interpreter: one table of opcodes, each with the kinds
// of parameters it reads and the routine that acts on them. The parameters are
// read here, in the table's order, before the routine runs; an opcode the
// table does not list is ignored without reading anything.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace graphics {

// Wire forms of the parameters.
enum class Kind : uint8_t {
  None,
  B,   // one byte (0.5 s)
  W,   // two bytes, high first (2.0 s, then 0.5 s)
  G,   // guard: one byte that must be 255, else the command stops here
  S,   // bytes up to a 255 (0.5 s each); the first 255 characters are kept
  K3,  // two 10-bit values packed in 3 bytes (1.0 s each)
  K5,  // four 10-bit values packed in 5 bytes (1.0 s each)
};

struct ParamRun {
  Kind kind = Kind::None;
  uint8_t repeat = 1;
};

inline constexpr int kMaxValues = 48;

// What a command's parameters gave: B, W and K values in the order read
// (guards are not kept), and the string of an S.
struct Params {
  std::array<uint16_t, kMaxValues> v{};
  int count = 0;
  std::string text;
};

using Handler = void (*)(const Params&);

struct Command {
  uint8_t opcode;
  std::array<ParamRun, 3> params;
  Handler handler;
};

// The whole protocol, in opcode order.
std::span<const Command> CommandTable();

// Executes one command: reads its parameters from the host, then acts.
void DispatchCommand(uint8_t opcode);
// False for a byte the table does not list (DispatchCommand ignores it).
bool IsCommand(uint8_t opcode);

// Opcode 254's routine asks the loop to leave graphics (RequestLeave);
// TakeLeaveRequest is true once after it ran.
void RequestLeave();
bool TakeLeaveRequest();

// The checksum of opcode 56 over the point table and the text slots, up to
// the current ring positions.
uint16_t TableChecksum();

}  // namespace graphics

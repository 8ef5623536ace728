// The graphics command interpreter: one table of opcodes, each with the kinds
// of parameters it reads and the routine that acts on them. The parameters are
// read here, in the table's order, before the routine runs; an opcode the
// table does not list is ignored without reading anything.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "graphics/encoding.h"

namespace graphics {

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
// A routine that read F10 itself (a transfer, which reads the keyboard while
// it runs) hands it on to the loop: TakeF10Request is true once after it.
void RequestF10();
bool TakeF10Request();

// The checksum of opcode 56 over the point table and the text slots, up to
// the current ring positions.
uint16_t TableChecksum();

}  // namespace graphics

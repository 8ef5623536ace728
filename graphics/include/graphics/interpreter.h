// The graphics command interpreter: one table of opcodes, each with all it
// reads (its parameters and its steps, graphics/encoding.h) and the routines
// that act on them. The command reader (graphics/command_reader.h) reads the
// parameters; ActOn runs what it produced on a session. An opcode the table
// does not list is passed over without reading anything.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "graphics/encoding.h"

namespace graphics {

struct Session;
class CommandReader;

inline constexpr int kMaxValues = 48;
// The bytes of a counted parameter that are kept (an icon's data).
inline constexpr int kMaxData = 900;

// What a command's parameters gave: B, W and K values in the order read
// (guards are not kept), the string of an S and the kept bytes of a counted
// parameter. Only the first count values (and dataSize bytes) are this
// command's: the block is reused from command to command.
struct Params {
  std::array<uint16_t, kMaxValues> v{};
  int count = 0;
  std::string text;
  std::array<uint8_t, kMaxData> data{};
  uint16_t dataSize = 0;
};

using Handler = void (*)(Session&, const Params&);

struct Command {
  uint8_t opcode;
  std::array<ParamRun, 3> params;
  Handler handler;
  // The part that runs at an Answer step, before the reading goes on.
  Handler answer = nullptr;
};

// The whole protocol, in opcode order.
std::span<const Command> CommandTable();
// The table's row for an opcode; nullptr for a byte that is no command.
const Command* CommandFor(uint8_t opcode);
// The table and the encoding list the same opcodes (checked at compile time).
inline bool IsCommand(uint8_t opcode) {
  return kIsOpcode[opcode];
}

// What ActOn did with the reader's step.
enum class Acted : uint8_t {
  Nothing,  // the reader has produced nothing (bytes skipped, or more to come)
  Answer,   // a command's first part ran; its reading goes on
  Command,  // a whole command ended: it ran, or its guard stopped it
};
// Runs the step the reader has produced (Feed or Expire) on the session.
Acted ActOn(Session& s, CommandReader& reader);

// Feeds the bytes to the reader and acts on every step, all at nowMs, as
// the loop does but with no line: the replies stay in the session's queue,
// and a command the bytes leave part-way stays in the reader. The count of
// whole commands.
size_t Interpret(Session& s, CommandReader& reader, std::span<const uint8_t> bytes, uint64_t nowMs);

// Opcode 254's routine asks the loop to leave graphics; TakeLeaveRequest is
// true once after it ran.
bool TakeLeaveRequest();
// A routine that read F10 itself (a transfer, which reads the keyboard while
// it runs) hands it on to the loop: TakeF10Request is true once after it.
void RequestF10();
bool TakeF10Request();

// The checksum of opcode 56 over the point table and the text slots, up to
// the current ring positions.
uint16_t TableChecksum();

}  // namespace graphics

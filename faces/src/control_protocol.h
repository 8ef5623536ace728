// The automation socket's command language, parsed apart from any socket so
// that it can be tested and fuzzed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "faces/keymap.h"

namespace platform::control {

struct KeysCommand {  // key NAME, type TEXT
  std::vector<keymap::BiosKey> keys;
};
struct MouseCommand {
  int x, y;
  uint16_t buttons;
};
struct SnapCommand {
  std::string file;
};
struct ScreenCommand {};
struct CellCommand {
  int row, col;  // 1-based
};
struct ModeCommand {};
struct IdleCommand {
  uint32_t ms;
};
struct ScrollbackCommand {
  long first, count;  // first 1 = the oldest line kept
};
struct SelectCommand {
  int fromRow, fromCol, toRow, toCol;
};
struct ClipboardCommand {};
struct PasteCommand {
  std::string text;  // UTF-8, line ends already unescaped
};
struct ParseError {
  std::string why;  // the text after "error "
};

using Command = std::variant<ParseError, KeysCommand, MouseCommand, SnapCommand, ScreenCommand,
                             CellCommand, ModeCommand, IdleCommand, ScrollbackCommand,
                             SelectCommand, ClipboardCommand, PasteCommand>;

// One line without its line end.
Command Parse(std::string_view line);

}  // namespace platform::control

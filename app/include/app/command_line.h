// The program's few command-line forms: an address to call, --help and
// --version. Without arguments it starts as it always has.
#pragma once

#include <string>
#include <vector>

namespace app {

struct CommandLine {
  int exitCode = -1;   // 0 or 2: print `output` and end; -1: run
  std::string output;  // for stdout (exit 0) or stderr (exit 2)
  std::string dial;    // the modem's dial string for the address; empty for none
};

// argv without the program's name.
CommandLine ReadCommandLine(const std::vector<std::string>& args);

}  // namespace app

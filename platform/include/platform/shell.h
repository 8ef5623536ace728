// The command interpreter of the DOS shell: a program run on a pseudo-terminal
// of its own, which the shell window shows and types into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// The interpreter the user asked for: COMSPEC when set, otherwise SHELL,
// otherwise /bin/sh.
std::string CommandInterpreter();

class ShellProcess {
 public:
  // Keys typed ahead of a program that does not read them wait here at most;
  // beyond it they are dropped, as a full keyboard buffer drops them.
  static constexpr size_t kInputLimit = 4096;

  // Runs program (a path, or a name looked up on PATH) without arguments on
  // a terminal of rows x columns with TERM set to term, in the current
  // directory. Null when it cannot be started (not found, not executable).
  static std::unique_ptr<ShellProcess> Start(const std::string& program, int rows, int columns,
                                             const std::string& term);
  // Hangs the program and its process group up if they still run.
  virtual ~ShellProcess() = default;

  // What the program has written, without waiting; 0 when nothing is there.
  virtual size_t Read(uint8_t* buf, size_t max) = 0;
  // Queues bytes for the program's input; returns the count taken (less than
  // n only when kInputLimit bytes are already waiting). Never blocks.
  virtual size_t Write(const uint8_t* buf, size_t n) = 0;
  // The program has ended and everything it wrote has been read.
  virtual bool Ended() = 0;
};

}  // namespace platform

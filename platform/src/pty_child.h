// A program started on a pseudo-terminal of its own, in its own session and
// process group: what the exec: line and the shell share. Start-up, reaping
// and the hang-up live here once.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

struct termios;

namespace platform {

struct PtyChild {
  pid_t pid = -1;
  int pidFd = -1;   // readable when the program ends (-1: not available)
  int master = -1;  // non-blocking; -1 once the terminal has closed
  bool reaped = true;
  int exitStatus = 0;  // waitpid's status once reaped

  ~PtyChild() { HangUp(); }

  // Collects the program's end without waiting.
  void Reap();
  void CloseMaster();
  // SIGHUP to the whole group, as a dropped line would; SIGKILL for what
  // lingers after a short grace. Closes the terminal.
  void HangUp();
};

struct PtyStart {
  std::string path;               // the program to run (a path; see FindProgram)
  std::vector<std::string> argv;  // argv[0] included
  std::string term;               // TERM for the program
  unsigned short rows = 24, columns = 80;
  const termios* mode = nullptr;  // the terminal's modes; nullptr: the system's defaults
};

// Starts the program with the environment of this process (TERM replaced,
// LINES and COLUMNS dropped, so the terminal's size is what counts). Null
// when the terminal cannot be made or the program cannot be run: a failed
// exec is reported here, not as a program that ends at once. The child is
// hung up by the program's exit procedures if it still runs then.
std::shared_ptr<PtyChild> StartOnPty(const PtyStart& start);

// The program a name stands for: a name with a slash as it is, otherwise
// the first executable of that name on PATH; empty when none is found.
std::string FindProgram(const std::string& name);

}  // namespace platform

// Runs the program thread beside the chosen front end.
#include "platform/frontend.h"

#include <cstdio>
#include <exception>
#include <thread>

#include "machine.h"
#include "platform/system.h"

namespace platform {

// Runs the program on a worker thread and returns 0 after a normal end, the code ProgramEnded
// carries, or 2 for another std::exception.
int RunMachine(std::function<void()> program) {
  int exitCode = 0;
  std::thread worker([&] {
    try {
      program();
      RunExitProcedures();
    } catch (const ProgramEnded& end) {
      exitCode = end.exitCode;
    } catch (const std::exception& e) {
      RunExitProcedures();
      std::fprintf(stderr, "Runtime error: %s\n", e.what());
      exitCode = 2;
    }
  });
  // Joining first makes the worker's write to exitCode safe to read and lets the program finish
  // before its final messages are taken.
  worker.join();
  for (const std::string& line : machine::TakeFinalMessages()) std::printf("%s\n", line.c_str());
  return exitCode;
}

}  // namespace platform

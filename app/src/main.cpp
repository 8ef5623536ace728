// TAVO-TERM's settings come from its files and the environment (see the
// README); the command line may only name an address to call.
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/startup.h"
#include "faces/frontend.h"
#include "terminal/startup_dial.h"
#include "window/sdl_window.h"

int main(int argc, char** argv) {
  const app::CommandLine line =
      app::ReadCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (line.exitCode >= 0) {
    std::fputs(line.output.c_str(), line.exitCode == 0 ? stdout : stderr);
    return line.exitCode;
  }
  terminal::SetStartupDial(line.dial);
  return platform::RunMachine(app::Program, &platform::face::OpenSdl);
}

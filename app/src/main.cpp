// TAVO-TERM reads no command line; its settings come from its files and the
// environment (see the README).
#include "app/startup.h"
#include "faces/frontend.h"
#include "window/sdl_window.h"

int main() {
  return platform::RunMachine(app::Program, &platform::face::OpenSdl);
}

// The program: start-up checks and resources, then the terminal.
#pragma once

namespace app {

// The whole program, run on the program thread.
void Program();

}  // namespace app

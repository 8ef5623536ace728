// The command path alone: streams of commands that draw nothing (opcode 6
// with its one byte, opcode 12 with its five packed bytes) through the
// command loop from a line in memory. Prints the time a command; under
// callgrind (--toggle-collect='app::GraphicsLoopPass()') the instructions a
// command and, from the difference of the two streams, a parameter byte.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/startup.h"
#include "platform/graph.h"
#include "support/headless_graphics.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const std::string kind = argc > 1 ? argv[1] : "colour";
  const int count = argc > 2 ? std::atoi(argv[2]) : 200000;
  const fs::path dir = fs::temp_directory_path() / ("tavo-cmdpath-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::copy_file(fs::path(TAVO_DATA_DIR) / "MAINFONT.FNT", dir / "MAINFONT.FNT");
  fs::current_path(dir);
  tavotest::MemoryLine* line = tavotest::StartHeadlessGraphics();
  if (!line || platform::graph::InitGraph() != platform::graph::grOk) return 1;
  const std::string one =
      kind == "packed" ? std::string("\x0c\x0a\x02\x81\x41\x90", 6) : std::string("\x06\x05", 2);
  std::string stream;
  for (int i = 0; i < count; ++i) stream += one;
  line->Feed(stream);
  const auto start = std::chrono::steady_clock::now();
  long passes = 0;
  while (app::GraphicsLoopPass()) ++passes;
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %ld commands, %.1f ns a command\n", kind.c_str(), passes, 1e9 * s / passes);
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  return 0;
}

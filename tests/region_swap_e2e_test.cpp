// The region store's swap files across runs of the real program: a run that
// is killed leaves them behind, the next run started in that folder removes
// them before anything else.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/graphics_host.h"
#include "support/program_runner.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavotest::Bytes;
using tavotest::ProgramRunner;
using tavotest::TestServer;

std::vector<std::string> SwapFiles(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("TVOSWP$1.", 0) == 0) out.push_back(name);
  }
  return out;
}

fs::path Kept(const std::string& name) {
  return fs::temp_directory_path() / ("tavo-killed-" + std::to_string(getpid()) + "-" + name);
}

TEST(RegionSwapEndToEnd, SwapFilesOfAKilledRunAreRemovedAtTheNextStart) {
  std::vector<std::string> left;
  {
    TestServer host;
    ProgramRunner program;
    program.SetEnv("TAVOTERM_COM1", "tcp:127.0.0.1:" + std::to_string(host.Port()));
    {
      std::ofstream def(program.Home() / "TAVOTERM.DEF", std::ios::binary);
      def << "1\r\n38400\r\n4\r\n1\r\n1\r\nATZ\r\nATDT\r\n\r\n\r\n";
    }
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(host.Accept(15s));
    ASSERT_TRUE(program.WaitForScreenText("[INITIALIZING MODEM]", 15s)) << program.Screen();
    host.ReadUntil("ATZ\r", 5s);
    host.Send("OK\r\n");
    EXPECT_EQ(program.Command("idle 300"), "ok");
    host.Send(Bytes({255, 7}));
    ASSERT_NE(host.ReadUntil("\xff", 5s).find('\xff'), std::string::npos);
    // Whole-screen saves at levels 1..12: past the memory the store keeps,
    // the later ones go to swap files. Opcode 12 sets both corners (four
    // 10-bit values), 19 the level, 58 and its guard byte saves.
    std::string saves = Bytes({12, 0, 0, 0x09, 0xFD, 0x5D});  // (0,0)-(639,349)
    for (uint8_t level = 1; level <= 12; ++level) saves += Bytes({19, level, 58, 255});
    host.Send(saves);
    for (int i = 0; i < 100 && SwapFiles(program.Home()).empty(); ++i)
      std::this_thread::sleep_for(50ms);
    EXPECT_EQ(program.Command("idle 200"), "ok");
    left = SwapFiles(program.Home());
    ASSERT_FALSE(left.empty());
    kill(program.Pid(), SIGKILL);
    program.WaitForExit(5s);
    // Kept for the next run, which starts in a folder of its own.
    for (const std::string& name : left) fs::copy_file(program.Home() / name, Kept(name));
  }
  ProgramRunner next;
  for (const std::string& name : left) fs::rename(Kept(name), next.Home() / name);
  ASSERT_EQ(SwapFiles(next.Home()).size(), left.size());
  ASSERT_TRUE(next.Start());
  // Start-up removes them before its first wait.
  EXPECT_EQ(next.Command("idle 100"), "ok");
  EXPECT_TRUE(SwapFiles(next.Home()).empty());
}

}  // namespace

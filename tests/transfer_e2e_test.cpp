// The real program, headless: a host that runs sz starts a ZMODEM download
// by itself ("rz" CR), into the download directory, and the screen comes back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "support/program_runner.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(TransferEndToEnd, ZmodemStartStringFromTheHostStartsADownload) {
  tavotest::ProgramRunner program;
  const fs::path host = program.Home() / "host";
  const fs::path downloads = program.Home() / "downloads";
  fs::create_directories(host);
  fs::create_directories(downloads);
  std::string data(300000, '\0');
  std::mt19937 rng(5);
  for (char& c : data) c = static_cast<char>(rng());
  std::ofstream(host / "from host.bin", std::ios::binary) << data;
  std::ofstream(program.Home() / "TAVOTERM.DEF", std::ios::binary)
      << "1\r\n38400\r\n0\r\n0\r\n0\r\nAT\r\nATDT\r\n"
      << downloads.string() << "\r\n\r\n";
  // The host shows a line, then runs sz, then stays on the line a while.
  program.SetEnv("TAVOTERM_COM1", "exec:cd '" + host.string() +
                                      "' && sleep 1 && echo READY && sz -b 'from host.bin'"
                                      " 2>/dev/null; sleep 20");
  ASSERT_TRUE(program.Start());
  ASSERT_TRUE(program.WaitForScreenText("READY", 10s)) << program.Screen();

  std::string got;
  for (int i = 0; i < 200 && got.size() < data.size(); ++i) {
    std::this_thread::sleep_for(50ms);
    std::ifstream in(downloads / "from host.bin", std::ios::binary);
    got.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_TRUE(got == data) << got.size() << " bytes arrived";
  // The status window is gone again and the terminal goes on.
  ASSERT_TRUE(program.WaitForScreenText("READY", 5s));
  for (int i = 0; i < 100 && program.Screen().find("LAST MESSAGE") != std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(program.Screen().find("LAST MESSAGE"), std::string::npos) << program.Screen();
  // One line in the terminal says how it went.
  EXPECT_TRUE(program.WaitForScreenText("from host.bin received: 300000 bytes in ", 5s))
      << program.Screen();
}

}  // namespace

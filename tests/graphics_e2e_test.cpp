// Graphics mode of the real program, headless, with the test playing the host
// on a raw TCP line and looking at the screen through the control socket.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/graphics_host.h"
#include "support/program_runner.h"

namespace {

using namespace std::chrono_literals;
using tavotest::Bytes;
using tavotest::ProgramRunner;
using tavotest::ReferenceCrc;
using tavotest::TestServer;

// Starts the program on a raw TCP line to the test's host, answers the modem
// initialisation and asks for graphics.
void StartInGraphics(ProgramRunner& program, TestServer& host) {
  program.SetEnv("TAVOTERM_COM1", "tcp:127.0.0.1:" + std::to_string(host.Port()));
  {
    // COM1, 38400, IRQ 4, mouse on, carrier detect on.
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
  EXPECT_NE(host.ReadUntil("\xff", 5s).find('\xff'), std::string::npos);
}

TEST(GraphicsEndToEnd, ExampleStreamFillsTheBarAndTheChecksumAnswers) {
  TestServer host;
  ProgramRunner program;
  StartInGraphics(program, host);
  host.Send(Bytes({1, 0, 10, 2, 0, 20, 3, 0, 100, 4, 0, 50, 6, 4, 24, 27, 56, 255}));
  const std::string reply = host.ReadUntil("\x8e", 5s);
  const size_t at = reply.find('\x8e');
  ASSERT_NE(at, std::string::npos);
  std::string crc = reply.substr(at + 1);
  for (int i = 0; i < 50 && crc.size() < 2; ++i) crc += host.ReadUntil("never sent", 100ms);
  const std::string fed =
      Bytes({0, 0, 0, 0, 0, 10, 0, 0, 0, 10, 0, 20, 0, 100, 0, 0, 0, 100, 0, 50});
  const uint16_t expected = ReferenceCrc(fed);
  ASSERT_GE(crc.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(crc[0]), expected >> 8);
  EXPECT_EQ(static_cast<uint8_t>(crc[1]), expected & 0xFF);

  // The reply came after the bar: the picture is complete.
  EXPECT_EQ(program.Command("mode"), "graphics");
  const std::string shot = (program.Home() / "bar.png").string();
  ASSERT_EQ(program.Command("snap " + shot), "ok");
  const auto png = tavotest::ReadIndexedPng(shot);
  ASSERT_TRUE(png.has_value());
  ASSERT_EQ(png->pixels.size(), 640u * 350u);
  int wrong = 0;
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x) {
      const bool inside = x >= 10 && x <= 100 && y >= 20 && y <= 50;
      if (png->pixels[y * 640 + x] != (inside ? 4 : 0)) ++wrong;
    }
  EXPECT_EQ(wrong, 0) << "exactly the bar (10,20)-(100,50) in colour 4";

  // 254, 255 leaves graphics for the text terminal.
  host.Send(Bytes({254, 255}));
  for (int i = 0; i < 100 && program.Command("mode") != "text"; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(program.Command("mode"), "text");
}

// A board's menu screen (tools/gfxscene menu): panels, text in several fonts,
// ellipses, a filled lamp and XOR lines. TAVO_GRAPHICS_SNAP=FILE keeps the
// picture (the README shows it).
TEST(GraphicsEndToEnd, MenuScreenOfABoard) {
  std::ifstream in(TAVO_MENU_SCENE, std::ios::binary);
  const std::string scene((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(scene.empty());
  TestServer host;
  ProgramRunner program;
  StartInGraphics(program, host);
  host.Send(scene + Bytes({56, 255}));
  EXPECT_NE(host.ReadUntil("\x8e", 5s).find('\x8e'), std::string::npos);
  EXPECT_EQ(program.Command("idle 200"), "ok");
  const char* keep = std::getenv("TAVO_GRAPHICS_SNAP");
  // The terminal works in its own folder: a name relative to ours goes whole.
  const std::string shot =
      keep ? std::filesystem::absolute(keep).string() : (program.Home() / "menu.png").string();
  ASSERT_EQ(program.Command("snap " + shot), "ok");
  const auto png = tavotest::ReadIndexedPng(shot);
  ASSERT_TRUE(png.has_value());
  auto at = [&](int x, int y) { return png->pixels[y * 640 + x]; };
  EXPECT_EQ(at(5, 340), 1) << "the backdrop";
  EXPECT_EQ(at(100, 40), 14) << "the title panel's face (style 2)";
  EXPECT_EQ(at(20, 30), 15) << "its light edge";
  EXPECT_EQ(at(380, 110), 10) << "the filled lamp";
}

}  // namespace

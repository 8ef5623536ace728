// Alt-D, Enter: the directory dials a host through the built-in modem, and the
// host's graphics prompts get the entry's login, once each.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "support/program_runner.h"
#include "terminal/dial_list.h"

namespace {

using namespace std::chrono_literals;
using tavotest::ProgramRunner;
using tavotest::TestServer;

size_t CountOf(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// Opcode 8 with a text; 255 ends the string and is doubled on the telnet wire.
std::string TextCommand(const std::string& text) {
  return "\x08" + text + "\xff\xff";
}

TEST(EndToEnd, DialingDirectoryConnectsAndLogsInOnce) {
  TestServer host;
  ProgramRunner program;
  std::ofstream(program.Home() / "TAVOTERM.DEF", std::ios::binary)
      << "1\r\n2400\r\n0\r\n1\r\n1\r\nAT E1 &C1 &D2 X4 S11=55\r\nATDT\r\n\r\n\r\n";
  terminal::DialList list = terminal::ParseDialingList({}, 2400);
  list[0] = {"Test host", "127.0.0.1:" + std::to_string(host.Port()), 9600, "Ann Smith",
             "secret pw"};
  const std::vector<uint8_t> file = terminal::SavedDialingListFile(list, 2400);
  std::ofstream(program.Home() / "TAVOTERM.LST", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  ASSERT_TRUE(program.Start());
  ASSERT_TRUE(program.WaitForScreenText("[INITIALIZING MODEM]", 15s)) << program.Screen();
  ASSERT_EQ(program.Command("idle 300"), "ok");

  EXPECT_EQ(program.Command("key Alt-D"), "ok");
  ASSERT_TRUE(program.WaitForScreenText("DIALING DIRECTORY", 5s)) << program.Screen();
  EXPECT_EQ(program.Command("key Enter"), "ok");
  ASSERT_TRUE(program.WaitForScreenText("DIALING", 5s)) << program.Screen();
  ASSERT_TRUE(host.Accept(10s));
  // The call is up: the directory closes and the status line shows the entry's speed.
  bool closed = false;
  for (int i = 0; i < 250 && !closed; ++i) {
    closed = program.Screen().find("DIALING") == std::string::npos;
    if (!closed) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(closed) << program.Screen();
  EXPECT_NE(program.Screen().find("9600"), std::string::npos) << program.Screen();

  host.Send("\xff\xff\x07");  // the graphics request
  std::string received = host.ReadUntil("\xff", 5s);
  ASSERT_NE(received.find('\xff'), std::string::npos) << "no answer to the graphics request";
  host.Send(TextCommand("Welcome! Your FIRST & LAST name:"));
  received += host.ReadUntil("Ann Smith\r", 5s);
  host.Send(TextCommand("Enter your system password:"));
  received += host.ReadUntil("secret pw\r", 5s);
  // The same prompts again, and both at once: nothing more is sent.
  host.Send(TextCommand("Your FIRST & LAST name"));
  host.Send(TextCommand("Your FIRST & LAST name, your system password"));
  host.Send(
      "\x08"
      "END\xff\xff");
  received += host.ReadUntil("never", 500ms);
  EXPECT_EQ(CountOf(received, "Ann Smith\r"), 1u) << received;
  EXPECT_EQ(CountOf(received, "secret pw\r"), 1u) << received;
  EXPECT_EQ(program.Command("mode"), "graphics");
}

}  // namespace

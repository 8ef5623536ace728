// T-MODEM in the real program, headless: the test plays the host on a raw TCP
// line, asks for graphics, and sends and takes a file, each with a corrupted
// third block, using the host written from the protocol's description.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/loopback.h"
#include "support/program_runner.h"
#include "support/tmodem_peer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void Put(tavotest::HostLine& host, const std::string& bytes) {
  for (char c : bytes) host.Write(static_cast<uint8_t>(c));
  host.Push();
}

// Reads until the text has come, or 5 s without a byte.
bool ReadUntil(tavotest::HostLine& host, const std::string& text) {
  std::string seen;
  while (seen.find(text) == std::string::npos) {
    const auto b = host.Read(5);
    if (!b) return false;
    seen.push_back(static_cast<char>(*b));
  }
  return true;
}

TEST(TmodemEndToEnd, CorruptedBlocksBothWaysLeaveIdenticalFiles) {
  tavotest::LoopbackListener listener;
  tavotest::ProgramRunner program;
  program.SetEnv("TAVOTERM_COM1", "tcp:127.0.0.1:" + std::to_string(listener.port));
  fs::create_directory(program.Home() / "dl");
  {
    // COM1, 38400, IRQ 4, mouse on, carrier detect on, download path dl/.
    std::ofstream def(program.Home() / "TAVOTERM.DEF", std::ios::binary);
    def << "1\r\n38400\r\n4\r\n1\r\n1\r\nATZ\r\nATDT\r\ndl/\r\n\r\n";
  }
  ASSERT_TRUE(program.Start());
  const int fd = listener.Accept(15000);
  ASSERT_GE(fd, 0);
  tavotest::SocketHostLine host(fd);
  ASSERT_TRUE(ReadUntil(host, "ATZ\r"));
  Put(host, "OK\r\n");
  ASSERT_EQ(program.Command("idle 300"), "ok");
  Put(host, std::string("\xff\x07"));
  ASSERT_TRUE(ReadUntil(host, "\xff"));

  const auto file = tavotest::TestFile(20000);

  // Opcode 10 names the file, 45 255 starts the receive.
  Put(host, std::string("\x0aGET.BIN\xff\x2d\xff"));
  const tavotest::PeerLog sent = tavotest::PeerSendFile(host, file, {.corruptBlock = 3});
  EXPECT_EQ(sent.answer, std::optional<uint8_t>(0xFE));
  EXPECT_EQ(sent.resumes, std::vector<uint32_t>{2048});
  ASSERT_EQ(program.Command("idle 200"), "ok");
  std::ifstream got(program.Home() / "dl" / "GET.BIN", std::ios::binary);
  const std::vector<uint8_t> received{std::istreambuf_iterator<char>(got), {}};
  EXPECT_TRUE(received == file);

  // Opcode 8 the path, 10 the name, 46 255 starts the send.
  std::ofstream(program.Home() / "dl" / "PUT.BIN", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  Put(host, std::string("\x08") + "dl/PUT.BIN\xff" + "\x0aPUT.BIN\xff\x2e\xff");
  const tavotest::PeerLog taken = tavotest::PeerReceiveFile(host, {.corruptBlock = 3});
  EXPECT_TRUE(taken.received == file);
  EXPECT_EQ(taken.resumes, std::vector<uint32_t>{2048});

  // The end byte did not reach the command loop as opcode 254.
  ASSERT_EQ(program.Command("idle 300"), "ok");
  EXPECT_EQ(program.Command("mode"), "graphics");
}

}  // namespace

// The built-in modem as a serial line, calling a test server on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comms/kit.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "serial/lines.h"
#include "support/loopback.h"
#include "support/test_clock.h"

namespace {

namespace serial = platform::serial;
using Bytes = std::vector<uint8_t>;

using Server = tavotest::LoopbackListener;

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const uint64_t end = platform::NowMs() + static_cast<uint64_t>(timeoutMs);
  while (!done()) {
    if (platform::NowMs() >= end) return false;
    platform::WaitEvent(10);
  }
  return true;
}

class ModemLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    line_ = serial::MakeModemLine();
    ASSERT_TRUE(line_);
    ASSERT_TRUE(line_->Open(38400));
    line_->SetDtr(true);
    line_->SetRts(true);
  }
  void TearDown() override {
    line_.reset();
    if (peer_ >= 0) close(peer_);
  }

  void Send(std::string_view s) { SendBytes(Bytes(s.begin(), s.end())); }
  void SendBytes(const Bytes& b) {
    size_t done = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
          done += line_->Write(b.data() + done, b.size() - done);
          return done == b.size();
        },
        3000));
  }
  // What the modem says to the program, until it has said want (or 3 s).
  std::string ReadUntil(std::string_view want) {
    WaitUntil(
        [&] {
          uint8_t buf[512];
          const size_t n = line_->Read(buf, sizeof buf);
          said_.append(reinterpret_cast<char*>(buf), n);
          return said_.find(want) != std::string::npos;
        },
        3000);
    return std::exchange(said_, {});
  }
  Bytes ReadBytes(size_t count) {
    Bytes got;
    WaitUntil(
        [&] {
          uint8_t buf[4096];
          const size_t n = line_->Read(buf, std::min(sizeof buf, count - got.size()));
          got.insert(got.end(), buf, buf + n);
          return got.size() >= count;
        },
        5000);
    return got;
  }
  // What the host received, until count bytes (or 3 s); the line is serviced meanwhile.
  Bytes PeerRead(size_t count) {
    Bytes got;
    WaitUntil(
        [&] {
          uint8_t buf[4096];
          const ssize_t n = recv(peer_, buf, sizeof buf, MSG_DONTWAIT);
          if (n > 0) got.insert(got.end(), buf, buf + n);
          return got.size() >= count;
        },
        3000);
    return got;
  }
  void PeerSend(const Bytes& b) {
    ASSERT_EQ(send(peer_, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
  }
  // True once the host sees the call end.
  bool PeerSeesHangUp() {
    return WaitUntil(
        [&] {
          uint8_t b;
          return recv(peer_, &b, 1, MSG_DONTWAIT) == 0;
        },
        3000);
  }
  // Dials the server raw and takes the call; the modem is then in data mode.
  void Call(const std::string& setup = "ATE0S12=5\r") {
    Send(setup);
    ASSERT_NE(ReadUntil("OK\r\n").find("OK"), std::string::npos);
    Send("ATDT tcp:127.0.0.1:" + std::to_string(server_.port) + "\r");
    peer_ = server_.Accept();
    ASSERT_GE(peer_, 0);
    ASSERT_EQ(ReadUntil("CONNECT 38400\r\n"), "\r\nCONNECT 38400\r\n");
    ASSERT_TRUE(line_->Dcd());
  }
  // +++ with the guard time (S12=5: 100 ms) on both sides.
  void Escape() {
    platform::Delay(150);
    Send("+++");
    ASSERT_EQ(ReadUntil("OK\r\n"), "\r\nOK\r\n");
  }

  std::unique_ptr<serial::Line> line_;
  Server server_;
  int peer_ = -1;
  std::string said_;
};

Bytes AllByteValues() {
  Bytes b(256);
  for (int i = 0; i < 256; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  return b;
}

TEST_F(ModemLineTest, CallCarriesEveryByteAndEndsWithTheHost) {
  EXPECT_FALSE(line_->Dcd());
  EXPECT_TRUE(line_->Cts());
  EXPECT_EQ(line_->Uart(), serial::UartType::U16550A);
  Call();
  const Bytes all = AllByteValues();
  SendBytes(all);
  EXPECT_EQ(PeerRead(all.size()), all);
  PeerSend(all);
  EXPECT_EQ(ReadBytes(all.size()), all);

  // The host's last words arrive before the modem says the call is over.
  PeerSend({'b', 'y', 'e'});
  close(peer_);
  peer_ = -1;
  EXPECT_EQ(ReadUntil("NO CARRIER\r\n"), "bye\r\nNO CARRIER\r\n");
  EXPECT_FALSE(line_->Dcd());
  Send("AT\r");
  EXPECT_EQ(ReadUntil("OK\r\n"), "\r\nOK\r\n");
}

TEST_F(ModemLineTest, TelnetIsTheDefault) {
  Send("ATE0\r");
  ReadUntil("OK\r\n");
  Send("ATDT127.0.0.1:" + std::to_string(server_.port) + "\r");
  peer_ = server_.Accept();
  ASSERT_GE(peer_, 0);
  ASSERT_EQ(ReadUntil("CONNECT 38400\r\n"), "\r\nCONNECT 38400\r\n");
  // A telnet client doubles 0xFF on the wire (after its own negotiation);
  // a raw call would not.
  Send("\xffZ");
  Bytes wire;
  WaitUntil(
      [&] {
        const Bytes more = PeerRead(1);
        wire.insert(wire.end(), more.begin(), more.end());
        return !wire.empty() && wire.back() == 'Z';
      },
      3000);
  ASSERT_GE(wire.size(), 3u);
  EXPECT_EQ(Bytes(wire.end() - 3, wire.end()), (Bytes{0xFF, 0xFF, 'Z'}));
}

TEST_F(ModemLineTest, RefusedCallSaysNoCarrierAtOnce) {
  uint16_t closedPort;
  {
    Server gone;
    closedPort = gone.port;
  }
  // S7 is long, so only the refusal can end the dial within the wait.
  Send("ATE0S7=60\r");
  ReadUntil("OK\r\n");
  Send("ATDT127.0.0.1:" + std::to_string(closedPort) + "\r");
  EXPECT_EQ(ReadUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(line_->Dcd());
}

TEST_F(ModemLineTest, DroppingDtrHangsUp) {
  Call();
  line_->SetDtr(false);
  EXPECT_TRUE(PeerSeesHangUp());
  EXPECT_FALSE(line_->Dcd());
  EXPECT_EQ(ReadUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
}

TEST_F(ModemLineTest, DtrIgnoredWithAmpersandD0) {
  Call("ATE0S12=5&D0\r");
  line_->SetDtr(false);
  platform::Delay(50);
  EXPECT_TRUE(line_->Dcd());
  PeerSend({'h', 'i'});
  EXPECT_EQ(ReadUntil("hi"), "hi");
}

TEST_F(ModemLineTest, CallSurvivesClosingThePort) {
  Call();
  line_->Close();
  EXPECT_FALSE(line_->IsOpen());
  // The host talks while the port is closed: the modem keeps it.
  PeerSend({'w', 'h', 'i', 'l', 'e'});
  platform::Delay(100);
  ASSERT_TRUE(line_->Open(38400));
  EXPECT_TRUE(line_->Dcd());
  EXPECT_EQ(ReadUntil("while"), "while");
  Send("back");
  EXPECT_EQ(PeerRead(4), (Bytes{'b', 'a', 'c', 'k'}));
}

TEST_F(ModemLineTest, HostHangingUpWhileThePortIsClosed) {
  Call();
  line_->Close();
  close(peer_);
  peer_ = -1;
  // The socket is still watched with the port closed.
  EXPECT_TRUE(WaitUntil([&] { return !line_->Dcd(); }, 3000));
  ASSERT_TRUE(line_->Open(38400));
  EXPECT_EQ(ReadUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
}

TEST_F(ModemLineTest, EscapeThenOnlineThenHangUp) {
  Call();
  Escape();
  EXPECT_TRUE(line_->Dcd());
  // The host's words wait while the modem is in command mode.
  PeerSend({'l', 'a', 't', 'e', 'r'});
  Send("ATS12?\r");
  EXPECT_EQ(ReadUntil("OK\r\n"), "\r\n005\r\n\r\nOK\r\n");
  Send("ATO\r");
  EXPECT_EQ(ReadUntil("later"), "\r\nCONNECT 38400\r\nlater");
  Send("data");
  EXPECT_EQ(PeerRead(7), (Bytes{'+', '+', '+', 'd', 'a', 't', 'a'}));

  Escape();
  Send("ATH\r");
  EXPECT_EQ(ReadUntil("OK\r\n"), "\r\nOK\r\n");
  EXPECT_TRUE(PeerSeesHangUp());
  EXPECT_FALSE(line_->Dcd());
}

TEST_F(ModemLineTest, HostHangingUpInCommandMode) {
  Call();
  Escape();
  close(peer_);
  peer_ = -1;
  EXPECT_EQ(ReadUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(line_->Dcd());
}

// A program that does not read: the modem stops asking for the socket once
// its buffers are full, nothing is lost, and an idle call asks for no timer.
TEST_F(ModemLineTest, UnreadDataIsHeldWithinBoundsAndNothingIsLost) {
  Call();
  // A small send buffer at the host, so that the push-back reaches it soon.
  const int sendBuffer = 16384;
  setsockopt(peer_, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  Bytes sent(2 << 20);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7 + i / 256);
  size_t done = 0;
  auto pollsForInput = [&] {
    std::vector<pollfd> fds;
    line_->AddPollFds(fds);
    for (const pollfd& p : fds)
      if (p.events & POLLIN) return true;
    return false;
  };
  // Fill until the host can send no more and the modem no longer reads.
  WaitUntil(
      [&] {
        const ssize_t n =
            send(peer_, sent.data() + done, sent.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) done += static_cast<size_t>(n);
        return !pollsForInput() && n < 0;
      },
      5000);
  EXPECT_FALSE(pollsForInput());
  EXPECT_LT(done, sent.size());
  platform::Delay(200);  // the guard time passes: nothing is due
  EXPECT_EQ(line_->NextTimeoutMs(), -1);

  Bytes got;
  WaitUntil(
      [&] {
        if (done < sent.size()) {
          const ssize_t n =
              send(peer_, sent.data() + done, sent.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
          if (n > 0) done += static_cast<size_t>(n);
        }
        uint8_t buf[8192];
        while (const size_t n = line_->Read(buf, sizeof buf)) got.insert(got.end(), buf, buf + n);
        return got.size() >= sent.size();
      },
      10000);
  EXPECT_TRUE(got == sent) << "received " << got.size() << " of " << sent.size();
}

TEST_F(ModemLineTest, TelephoneNumberEndsInNoCarrierWithoutANetwork) {
  tavotest::TestClock clock;  // the ringing costs no time
  Send("ATE0\r");
  ReadUntil("OK\r\n");
  Send("ATDT5551234\r");
  EXPECT_GT(line_->NextTimeoutMs(), 0);  // a timer, not a spin
  EXPECT_EQ(ReadUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(line_->NextTimeoutMs(), -1);
}

// The program's own path to the modem: the kit on COM3 with the modem behind
// it, the init string, a dial, the port closed and opened around the call,
// and the hang-up by DTR.
TEST(ModemThroughTheKit, InitDialReopenAndHangUp) {
  constexpr int kCom3 = 3;
  constexpr comms::PortHandle kPort = kCom3 - 1;
  struct Restore {
    ~Restore() {
      comms::InitKit();
      serial::SetComLine(kCom3, nullptr);
    }
  } restore;
  comms::InitKit();
  serial::SetComLine(kCom3, serial::MakeModemLine());
  Server server;
  auto answer = [&](std::string_view until) {
    std::string got;
    const uint64_t end = platform::NowMs() + 3000;
    while (got.find(until) == std::string::npos && platform::NowMs() < end) {
      comms::WaitForInput(kPort, 50);
      while (comms::BytesWaiting(kPort) > 0)
        got.push_back(static_cast<char>(comms::ReadByte(kPort)));
    }
    return got;
  };

  ASSERT_EQ(comms::OpenPort(kPort, 19200), kPort);
  comms::SetDtrLine(kPort, true);
  comms::WriteTextWait(kPort, "AT E1 &C1 &D2 X4 S11=55\r", 182);
  EXPECT_EQ(answer("OK\r\n"), "AT E1 &C1 &D2 X4 S11=55\r\r\nOK\r\n");
  EXPECT_FALSE(comms::CarrierPresent(kPort));

  const std::string dial = "ATDT tcp:127.0.0.1:" + std::to_string(server.port) + "\r";
  comms::WriteTextWait(kPort, dial, 182);
  const int peer = server.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_EQ(answer("CONNECT 19200\r\n"), dial + "\r\nCONNECT 19200\r\n");
  EXPECT_TRUE(comms::CarrierPresent(kPort));

  comms::ClosePort(kPort);
  ASSERT_EQ(comms::OpenPort(kPort, 19200), kPort);
  EXPECT_TRUE(comms::CarrierPresent(kPort));
  ASSERT_EQ(send(peer, "hello", 5, MSG_NOSIGNAL), 5);
  EXPECT_EQ(answer("hello"), "hello");

  comms::SetDtrLine(kPort, false);
  EXPECT_FALSE(comms::CarrierPresent(kPort));
  EXPECT_EQ(answer("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
  close(peer);
}

// TAVOTERM_PACE=1: the program's writes go at the port's speed, a FIFO's
// worth at a time, and the modem asks to be woken when the next may go.
TEST(ModemLinePacing, WritesGoAtThePortSpeed) {
  setenv("TAVOTERM_PACE", "1", 1);
  auto line = serial::MakeModemLine();
  const bool opened = line->Open(1200);
  unsetenv("TAVOTERM_PACE");
  ASSERT_TRUE(opened);
  const std::string text(100, ' ');
  const size_t first = line->Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  EXPECT_GT(first, 0u);
  EXPECT_LE(first, serial::Pacer::kBurstBytes);
  EXPECT_EQ(line->Write(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0u);
  const int wake = line->NextTimeoutMs();  // the writer is woken when the next byte may go
  EXPECT_GT(wake, 0);
  EXPECT_LE(wake, 9);
  // 1200 baud: a byte each 8.3 ms.
  platform::Delay(100);
  const size_t later = line->Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  EXPECT_GE(later, 8u);
  EXPECT_LE(later, serial::Pacer::kBurstBytes);
}

}  // namespace

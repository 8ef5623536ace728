// The serial lines: the telnet codec, TCP connections, telnet against a real
// telnetd, exec lines, device lines on a pseudo-terminal, COM port settings
// and pacing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../platform/src/serial/connection.h"
#include "../platform/src/serial/lines.h"
#include "../platform/src/serial/telnet_codec.h"
#include "comms/kit.h"
#include "platform/capture.h"
#include "platform/machine.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "support/loopback.h"
#include "support/telnetd.h"

namespace serial = platform::serial;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240,
                  NOP = 241;
constexpr uint8_t BINARY = 0, OPT_ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31, LINEMODE = 34,
                  COMPRESS = 85, COMPRESS2 = 86;

Bytes AllByteValues() {
  Bytes b;
  for (int i = 0; i < 256; ++i) b.push_back(static_cast<uint8_t>(i));
  return b;
}

Bytes Drain(serial::ByteQueue& q) {
  Bytes out(q.Size());
  q.Take(out.data(), out.size());
  return out;
}

bool Contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Repeats step until done() or the time is up; true when done.
bool WaitUntil(
    const std::function<bool()>& done, int timeoutMs,
    const std::function<void()>& step = [] { platform::WaitEvent(20); }) {
  const uint64_t end = platform::NowMs() + static_cast<uint64_t>(timeoutMs);
  while (!done()) {
    if (platform::NowMs() >= end) return false;
    step();
  }
  return true;
}

// ---- the telnet codec -------------------------------------------------------

// A codec that has the peer's agreement to binary mode both ways.
struct BinaryCodec {
  serial::TelnetCodec codec;
  serial::ByteQueue data;
  BinaryCodec() {
    const Bytes agree = {IAC, DO, BINARY, IAC, WILL, BINARY};
    codec.Receive(agree.data(), agree.size(), data);
    codec.Wire().Clear();
  }
};

TEST(TelnetCodec, OffersBinaryBothWaysAndSuppressedGoAhead) {
  serial::TelnetCodec codec;
  const Bytes wire = Drain(codec.Wire());
  EXPECT_TRUE(Contains(wire, {IAC, WILL, BINARY}));
  EXPECT_TRUE(Contains(wire, {IAC, DO, BINARY}));
  EXPECT_TRUE(Contains(wire, {IAC, DO, SGA}));
  EXPECT_FALSE(codec.BinaryIn());
  EXPECT_FALSE(codec.BinaryOut());
}

TEST(TelnetCodec, AnswersTheServersNegotiation) {
  struct Case {
    const char* what;
    Bytes from;
    Bytes answer;  // must appear in what goes back
  };
  const std::vector<Case> cases = {
      {"terminal type offered", {IAC, DO, TTYPE}, {IAC, WILL, TTYPE}},
      {"terminal type asked",
       {IAC, DO, TTYPE, IAC, SB, TTYPE, 1, IAC, SE},
       {IAC, SB, TTYPE, 0, 'A', 'N', 'S', 'I', IAC, SE}},
      {"window size", {IAC, DO, NAWS}, {IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE}},
      {"server echo accepted", {IAC, WILL, OPT_ECHO}, {IAC, DO, OPT_ECHO}},
      {"no local echo", {IAC, DO, OPT_ECHO}, {IAC, WONT, OPT_ECHO}},
      {"server go-ahead suppression accepted", {IAC, WILL, SGA}, {}},
      {"linemode refused", {IAC, DO, LINEMODE}, {IAC, WONT, LINEMODE}},
      {"unknown option refused", {IAC, WILL, 200}, {IAC, DONT, 200}},
      {"compression refused", {IAC, WILL, COMPRESS2}, {IAC, DONT, COMPRESS2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serial::TelnetCodec codec;
    codec.Wire().Clear();
    serial::ByteQueue data;
    codec.Receive(c.from.data(), c.from.size(), data);
    const Bytes wire = Drain(codec.Wire());
    if (c.answer.empty()) {
      EXPECT_TRUE(wire.empty());
    } else {
      EXPECT_TRUE(Contains(wire, c.answer)) << testing::PrintToString(wire);
    }
    EXPECT_EQ(data.Size(), 0u);
  }
}

TEST(TelnetCodec, TracksBinaryAndEchoStates) {
  serial::TelnetCodec codec;
  serial::ByteQueue data;
  const Bytes agree = {IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, OPT_ECHO};
  codec.Receive(agree.data(), agree.size(), data);
  EXPECT_TRUE(codec.BinaryIn());
  EXPECT_TRUE(codec.BinaryOut());
  EXPECT_TRUE(codec.RemoteEcho());
  const Bytes refuse = {IAC, WONT, BINARY, IAC, DONT, BINARY};
  codec.Receive(refuse.data(), refuse.size(), data);
  EXPECT_FALSE(codec.BinaryIn());
  EXPECT_FALSE(codec.BinaryOut());
}

// The same stream, whole, byte by byte and cut at every point, gives the
// same data and the same answers.
TEST(TelnetCodec, DataAndAnswersDoNotDependOnHowReadsSplitTheStream) {
  Bytes stream = {IAC, WILL, BINARY, IAC, DO,   BINARY, 'a', IAC, IAC, 'b', IAC, NOP, 'c',
                  IAC, DO,   TTYPE,  IAC, SB,   TTYPE,  1,   IAC, SE,  IAC, IAC, IAC, IAC,
                  13,  0,    IAC,    SB,  NAWS, 1,      IAC, IAC, IAC, SE,  'z'};
  const Bytes expectedData = {'a', IAC, 'b', 'c', IAC, IAC, 13, 0, 'z'};

  auto run = [&](const std::vector<size_t>& cuts) {
    serial::TelnetCodec codec;
    serial::ByteQueue data;
    size_t from = 0;
    for (size_t cut : cuts) {
      codec.Receive(stream.data() + from, cut - from, data);
      from = cut;
    }
    codec.Receive(stream.data() + from, stream.size() - from, data);
    return std::pair{Drain(data), Drain(codec.Wire())};
  };
  const auto whole = run({});
  EXPECT_EQ(whole.first, expectedData);
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < stream.size(); ++i) everyByte.push_back(i);
  EXPECT_EQ(run(everyByte), whole);
  for (size_t i = 1; i < stream.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(run({i}), whole);
  }
}

TEST(TelnetCodec, CrNulIsPaddingOnlyOutsideBinaryMode) {
  {
    serial::TelnetCodec codec;
    serial::ByteQueue data;
    const Bytes a = {'x', 13}, b = {0, 'y', 13, 10, 0};
    codec.Receive(a.data(), a.size(), data);  // CR at the end of one read, NUL in the next
    codec.Receive(b.data(), b.size(), data);
    EXPECT_EQ(Drain(data), (Bytes{'x', 13, 'y', 13, 10, 0}));
  }
  {
    BinaryCodec binary;
    const Bytes a = {'x', 13, 0, 'y'};
    binary.codec.Receive(a.data(), a.size(), binary.data);
    EXPECT_EQ(Drain(binary.data), a);
  }
}

TEST(TelnetCodec, SendEscapesForTheWire) {
  const Bytes data = {'a', IAC, 13, 0, IAC, IAC, 13, 10};
  {
    BinaryCodec binary;
    binary.codec.Send(data.data(), data.size());
    EXPECT_EQ(Drain(binary.codec.Wire()),
              (Bytes{'a', IAC, IAC, 13, 0, IAC, IAC, IAC, IAC, 13, 10}));
  }
  {
    serial::TelnetCodec codec;  // binary not agreed: a CR goes as CR NUL
    codec.Wire().Clear();
    codec.Send(data.data(), data.size());
    EXPECT_EQ(Drain(codec.Wire()), (Bytes{'a', IAC, IAC, 13, 0, 0, IAC, IAC, IAC, IAC, 13, 0, 10}));
  }
}

// Subnegotiations a peer should never send must not change how data is read:
// compression starts, the old MCCP marker, one that never ends.
TEST(TelnetCodec, HostileSubnegotiationsLeaveTheDataAlone) {
  Bytes longSub = {IAC, SB, 99};
  longSub.insert(longSub.end(), 100000, 'q');
  longSub.insert(longSub.end(), {IAC, SE});
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"compression start", {IAC, SB, COMPRESS2, IAC, SE}},
      {"MCCPv1 at the end of a read", {IAC, SB, COMPRESS, WILL}},
      {"endless subnegotiation", longSub},
  };
  for (const auto& [what, prefix] : cases) {
    SCOPED_TRACE(what);
    BinaryCodec binary;
    binary.codec.Receive(prefix.data(), prefix.size(), binary.data);
    if (prefix.back() == WILL) {  // finish the MCCPv1 marker in a later read
      const Bytes se = {SE};
      binary.codec.Receive(se.data(), se.size(), binary.data);
    }
    const Bytes after = AllByteValues();
    Bytes wire = after;
    wire.insert(wire.begin() + 255, IAC);  // the 0xFF doubled
    binary.codec.Receive(wire.data(), wire.size(), binary.data);
    EXPECT_EQ(Drain(binary.data), after);
  }
}

// ---- TCP connections --------------------------------------------------------

using Listener = tavotest::LoopbackListener;

// A port with nothing listening on it.
uint16_t ClosedPort() {
  Listener l;
  return l.port;  // closed again when l goes
}

void SendAll(int fd, const Bytes& b) {
  size_t done = 0;
  while (done < b.size()) {
    const ssize_t n = send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
}

// Reads from fd until want bytes have come or the time is up.
Bytes RecvSome(int fd, size_t want, int timeoutMs = 3000) {
  Bytes got;
  const uint64_t end = platform::NowMs() + static_cast<uint64_t>(timeoutMs);
  while (got.size() < want && platform::NowMs() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    uint8_t buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

void ServiceConnection(serial::Connection& c) {
  pollfd p{c.Fd(), static_cast<short>(POLLIN | (c.WantsWrite() ? POLLOUT : 0)), 0};
  if (c.Fd() >= 0) poll(&p, 1, 10);
  c.Service();
}

Bytes ReadConnection(serial::Connection& c, size_t want, int timeoutMs = 3000) {
  Bytes got;
  WaitUntil([&] { return got.size() >= want; }, timeoutMs,
            [&] {
              ServiceConnection(c);
              uint8_t buf[4096];
              const size_t n = c.Read(buf, sizeof buf);
              got.insert(got.end(), buf, buf + n);
            });
  return got;
}

TEST(TcpConnection, CarriesEveryByteValueBothWays) {
  Listener server;
  auto c = serial::Connect("127.0.0.1", server.port, false);
  ASSERT_TRUE(c);
  const int peer = server.Accept();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(WaitUntil([&] { return c->GetState() == serial::Connection::State::Open; }, 3000,
                        [&] { ServiceConnection(*c); }));
  const Bytes all = AllByteValues();
  EXPECT_EQ(c->Write(all.data(), all.size()), all.size());
  EXPECT_EQ(RecvSome(peer, all.size()), all);
  SendAll(peer, all);
  EXPECT_EQ(ReadConnection(*c, all.size()), all);

  // The peer hangs up: what it sent last is still read, then the state is Closed.
  SendAll(peer, {'b', 'y', 'e'});
  close(peer);
  EXPECT_TRUE(WaitUntil([&] { return c->GetState() == serial::Connection::State::Closed; }, 3000,
                        [&] { ServiceConnection(*c); }));
  EXPECT_EQ(ReadConnection(*c, 3), (Bytes{'b', 'y', 'e'}));
}

// A reader that does not keep up: the input stops growing, the socket is no
// longer asked for, and nothing is lost when reading resumes.
TEST(TcpConnection, BoundsItsInputWithoutLosingBytes) {
  Listener server;
  auto c = serial::Connect("localhost", server.port, false);
  ASSERT_TRUE(c);
  const int peer = server.Accept();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(WaitUntil([&] { return c->GetState() == serial::Connection::State::Open; }, 3000,
                        [&] { ServiceConnection(*c); }));
  Bytes sent(1 << 20);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7 + i / 251);
  fcntl(peer, F_SETFL, O_NONBLOCK);
  size_t pushed = 0;
  WaitUntil([&] { return !c->WantsRead(); }, 3000,
            [&] {
              const ssize_t n =
                  send(peer, sent.data() + pushed, sent.size() - pushed, MSG_NOSIGNAL);
              if (n > 0) pushed += static_cast<size_t>(n);
              c->Service();
            });
  EXPECT_FALSE(c->WantsRead());
  EXPECT_GE(c->InputQueued(), 64u * 1024);
  EXPECT_LE(c->InputQueued(), 96u * 1024);

  Bytes got;
  WaitUntil([&] { return got.size() == sent.size(); }, 10000,
            [&] {
              if (pushed < sent.size()) {
                const ssize_t n =
                    send(peer, sent.data() + pushed, sent.size() - pushed, MSG_NOSIGNAL);
                if (n > 0) pushed += static_cast<size_t>(n);
              }
              ServiceConnection(*c);
              uint8_t buf[3000];
              const size_t n = c->Read(buf, sizeof buf);
              got.insert(got.end(), buf, buf + n);
            });
  EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes";
  close(peer);
}

TEST(TcpConnection, RefusedAndUnresolvable) {
  auto c = serial::Connect("127.0.0.1", ClosedPort(), true);
  ASSERT_TRUE(c);
  EXPECT_TRUE(WaitUntil([&] { return c->GetState() == serial::Connection::State::Closed; }, 3000,
                        [&] { ServiceConnection(*c); }));
  EXPECT_EQ(c->Write(reinterpret_cast<const uint8_t*>("x"), 1), 0u);
  // A name is looked up in the background: the call fails later, never by
  // holding up the program.
  const auto before = std::chrono::steady_clock::now();
  auto unknown = serial::Connect("no-such-host.invalid", 23, false);
  ASSERT_TRUE(unknown);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
  EXPECT_TRUE(WaitUntil([&] { return unknown->GetState() == serial::Connection::State::Closed; },
                        10000, [&] { ServiceConnection(*unknown); }));

  auto line = serial::MakeNetworkLine("127.0.0.1", ClosedPort(), false);
  EXPECT_FALSE(line->Open(38400));
  EXPECT_FALSE(line->Dcd());
}

// ---- telnet against a real telnet server -------------------------------------

using tavotest::TelnetServer;

Bytes ReadLine(serial::Line& line, size_t want, int timeoutMs = 5000) {
  Bytes got;
  WaitUntil([&] { return got.size() >= want; }, timeoutMs,
            [&] {
              platform::WaitEvent(20);
              uint8_t buf[4096];
              const size_t n = line.Read(buf, std::min(sizeof buf, want - got.size()));
              got.insert(got.end(), buf, buf + n);
            });
  return got;
}

// Reads until the text has arrived; returns everything read.
std::string ReadUntil(serial::Line& line, const std::string& text, int timeoutMs = 5000) {
  std::string got;
  WaitUntil([&] { return got.find(text) != std::string::npos; }, timeoutMs,
            [&] {
              platform::WaitEvent(20);
              char buf[256];
              const size_t n = line.Read(reinterpret_cast<uint8_t*>(buf), sizeof buf);
              got.append(buf, n);
            });
  return got;
}

void WriteLine(serial::Line& line, const Bytes& b) {
  size_t done = 0;
  ASSERT_TRUE(WaitUntil([&] { return done == b.size(); }, 5000,
                        [&] {
                          done += line.Write(b.data() + done, b.size() - done);
                          platform::WaitEvent(5);
                        }));
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tavo-lines-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name, const std::string& text, bool executable) const {
    const std::string p = path_ + "/" + name;
    std::ofstream(p) << text;
    if (executable) chmod(p.c_str(), 0755);
    return p;
  }

 private:
  std::string path_;
};

TEST(TelnetLine, NegotiatesWithTelnetdAndPassesEveryByteBothWays) {
  if (!tavotest::TelnetdInstalled()) GTEST_SKIP() << tavotest::kTelnetd << " is not installed";
  TempDir dir;
  // The terminal type and window size the server learnt, then an echo.
  const std::string host = dir.File("host.sh",
                                    "#!/bin/sh\n"
                                    "stty raw -echo\n"
                                    "echo \"READY $TERM $(stty size)\"\n"
                                    "exec cat\n",
                                    true);
  TelnetServer server(host);
  auto line =
      serial::MakeLineFromSetting("telnet:127.0.0.1:" + std::to_string(server.listener.port));
  ASSERT_TRUE(line);
  ASSERT_TRUE(line->Open(38400));
  line->SetDtr(true);
  EXPECT_TRUE(line->Dcd());
  const std::string banner = ReadUntil(*line, "\n");
  EXPECT_THAT(banner, testing::HasSubstr("READY"));
  EXPECT_THAT(banner, testing::ContainsRegex("[Aa][Nn][Ss][Ii] 24 80"));

  // Every value, runs of 0xFF, CR NUL and CR LF: binary mode changes none.
  Bytes data = AllByteValues();
  data.insert(data.end(), 300, IAC);
  data.insert(data.end(), {13, 0, 13, 10, 10, 13, IAC, 0, 17, 19});
  const Bytes back = data;
  data.insert(data.end(), back.rbegin(), back.rend());
  WriteLine(*line, data);
  EXPECT_EQ(ReadLine(*line, data.size()), data);

  // Dropping DTR hangs up.
  line->SetDtr(false);
  EXPECT_FALSE(line->Dcd());
}

TEST(ModemLine, DialsTelnetdAndPassesEveryByteBothWays) {
  if (!tavotest::TelnetdInstalled()) GTEST_SKIP() << tavotest::kTelnetd << " is not installed";
  TempDir dir;
  const std::string host = dir.File("host.sh",
                                    "#!/bin/sh\n"
                                    "stty raw -echo\n"
                                    "echo \"READY $(stty size)\"\n"
                                    "exec cat\n",
                                    true);
  TelnetServer server(host);
  auto modem = serial::MakeModemLine();
  ASSERT_TRUE(modem);
  ASSERT_TRUE(modem->Open(38400));
  modem->SetDtr(true);
  modem->SetRts(true);
  const std::string dial = "ATDT 127.0.0.1:" + std::to_string(server.listener.port) + "\r";
  WriteLine(*modem, Bytes(dial.begin(), dial.end()));
  // The modem's answer, then the host's greeting over the telnet call.
  std::string got;
  WaitUntil([&] { return got.find("24 80") != std::string::npos; }, 10000,
            [&] {
              platform::WaitEvent(20);
              char buf[256];
              got.append(buf, modem->Read(reinterpret_cast<uint8_t*>(buf), sizeof buf));
            });
  EXPECT_THAT(got, testing::HasSubstr("CONNECT 38400"));
  EXPECT_THAT(got, testing::HasSubstr("READY 24 80"));
  EXPECT_TRUE(modem->Dcd());

  Bytes data = AllByteValues();
  data.insert(data.end(), 300, IAC);
  const Bytes back = data;
  data.insert(data.end(), back.rbegin(), back.rend());
  WriteLine(*modem, data);
  EXPECT_EQ(ReadLine(*modem, data.size()), data);

  modem->SetDtr(false);  // &D2: hang up
  EXPECT_TRUE(WaitUntil([&] { return !modem->Dcd(); }, 3000, [] { platform::WaitEvent(20); }));
  modem->Close();
}

TEST(TcpLine, CarriesDataAndSurvivesClosingThePort) {
  Listener server;
  auto line = serial::MakeLineFromSetting("tcp:127.0.0.1:" + std::to_string(server.port));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->Describe(), "tcp:127.0.0.1:" + std::to_string(server.port));
  ASSERT_TRUE(line->Open(9600));
  const int peer = server.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_TRUE(line->Dcd());
  const Bytes xonXoff = {17, 19, IAC, 0, 13};  // flow-control bytes are data here
  WriteLine(*line, xonXoff);
  EXPECT_EQ(RecvSome(peer, xonXoff.size()), xonXoff);

  line->Close();
  EXPECT_FALSE(line->IsOpen());
  ASSERT_TRUE(line->Open(9600));
  EXPECT_EQ(server.Accept(200), -1) << "reopening the port must not call again";
  SendAll(peer, xonXoff);
  EXPECT_EQ(ReadLine(*line, xonXoff.size()), xonXoff);

  close(peer);
  EXPECT_TRUE(WaitUntil([&] { return !line->Dcd(); }, 3000));
  line->Close();
}

// ---- a host that never reads -------------------------------------------------

// The host's end of a telnet call made by the line: a telnet: line, or the
// built-in modem dialling.
int OpenTelnetCall(serial::Line& line, bool modem, const Listener& server) {
  const std::string address = "127.0.0.1:" + std::to_string(server.port);
  if (!line.Open(38400)) return -1;
  line.SetDtr(true);
  if (!modem) return server.Accept();
  const std::string dial = "ATE0DT" + address + "\r";
  WriteLine(line, Bytes(dial.begin(), dial.end()));
  const int peer = server.Accept();
  if (ReadUntil(line, "CONNECT 38400\r\n").find("CONNECT") == std::string::npos) return -1;
  return peer;
}

// Negotiation without end: each pair makes the client agree to NAWS, send its
// window size and take the agreement back, 15 bytes of answers for 6.
Bytes NawsFlood() {
  Bytes flood;
  for (int i = 0; i < 4096; ++i) flood.insert(flood.end(), {IAC, DO, NAWS, IAC, DONT, NAWS});
  return flood;
}

struct FloodResult {
  size_t sent = 0;        // bytes the host got out
  size_t mostQueued = 0;  // the line's output queue at its fullest
};

// The host sends the flood over and over, reading nothing, until TCP holds it
// back (or it has sent more than any buffer of the client should hold).
FloodResult FloodUntilHeldBack(serial::Line& line, int peer, const Bytes& flood) {
  constexpr size_t kEnough = 16u << 20;
  FloodResult r;
  int stalled = 0;
  while (r.sent < kEnough && stalled < 10) {
    const size_t at = r.sent % flood.size();
    const ssize_t n = send(peer, flood.data() + at, flood.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      r.sent += static_cast<size_t>(n);
      stalled = 0;
    } else {
      ++stalled;
    }
    platform::WaitEvent(n > 0 ? 0 : 10);
    r.mostQueued = std::max(r.mostQueued, line.OutputQueued());
  }
  return r;
}

// A host that keeps asking for answers and never reads them must not grow
// the client's memory: the line stops reading it while the answers wait, and
// asks poll only for room to send. Once the host reads, every answer arrives
// and data flows both ways; a host that hangs up instead is noticed.
TEST(TelnetLine, AHostThatNeverReadsIsHeldBackByTcp) {
  const Bytes flood = NawsFlood();
  for (const bool modem : {false, true}) {
    for (const bool hostReads : {true, false}) {
      SCOPED_TRACE(std::string(modem ? "built-in modem" : "telnet: line") +
                   (hostReads ? ", the host reads at last" : ", the host hangs up"));
      Listener server;
      // Small segments and buffers at the host, so that TCP holds either
      // side back soon.
      const int segment = 1400, small = 16384, large = 1 << 20;
      setsockopt(server.fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
      auto line =
          modem ? serial::MakeModemLine()
                : serial::MakeLineFromSetting("telnet:127.0.0.1:" + std::to_string(server.port));
      ASSERT_TRUE(line);
      const int peer = OpenTelnetCall(*line, modem, server);
      ASSERT_GE(peer, 0);
      setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
      setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

      const FloodResult r = FloodUntilHeldBack(*line, peer, flood);
      EXPECT_LT(r.sent, 16u << 20) << "the host was never held back";
      EXPECT_GE(r.mostQueued, serial::kOutgoingReadLimit);
      EXPECT_LE(r.mostQueued, serial::kOutgoingReadLimit + 3 * serial::kReadChunk);
      std::vector<pollfd> fds;
      line->AddPollFds(fds);
      ASSERT_EQ(fds.size(), 1u);
      EXPECT_EQ(fds[0].events, POLLOUT);
      EXPECT_EQ(poll(fds.data(), fds.size(), 0), 0) << "the wait would spin";
      const uint8_t ok[] = {'o', 'k'};
      EXPECT_EQ(line->Write(ok, sizeof ok), 0u) << "a full queue takes no more";

      if (!hostReads) {
        close(peer);
        EXPECT_TRUE(WaitUntil([&] { return !line->Dcd(); }, 3000));
        EXPECT_EQ(line->OutputQueued(), 0u);
        continue;
      }
      // The host ends its last pair and reads all the client says: its
      // offers, then the same answer to every pair.
      size_t sent = r.sent;
      const size_t whole = (sent + 5) / 6 * 6;
      serial::TelnetCodec client;
      Bytes expected = Drain(client.Wire());
      serial::ByteQueue data;
      client.Receive(flood.data(), 6, data);
      const Bytes answer = Drain(client.Wire());
      for (size_t pairs = whole / 6; pairs != 0; --pairs)
        expected.insert(expected.end(), answer.begin(), answer.end());
      setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &large, sizeof large);
      Bytes got;
      WaitUntil([&] { return got.size() >= expected.size(); }, 10000,
                [&] {
                  const ssize_t more = send(peer, flood.data() + sent % flood.size(), whole - sent,
                                            MSG_DONTWAIT | MSG_NOSIGNAL);
                  if (more > 0) sent += static_cast<size_t>(more);
                  uint8_t buf[1 << 16];
                  ssize_t n;
                  while ((n = recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0)
                    got.insert(got.end(), buf, buf + n);
                  platform::WaitEvent(5);
                });
      EXPECT_TRUE(got == expected)
          << "the host got " << got.size() << " of " << expected.size() << " bytes";
      EXPECT_EQ(line->OutputQueued(), 0u);
      SendAll(peer, {'h', 'i'});
      EXPECT_EQ(ReadLine(*line, 2), (Bytes{'h', 'i'}));
      WriteLine(*line, Bytes(ok, ok + sizeof ok));
      EXPECT_EQ(RecvSome(peer, 2), Bytes(ok, ok + sizeof ok));
      close(peer);
    }
  }
}

// A program that does not read (it is in a menu) must not make the one wait
// of the program return at once, again and again.
int WaitsWithin(int ms) {
  int waits = 0;
  const uint64_t end = platform::NowMs() + static_cast<uint64_t>(ms);
  while (platform::NowMs() < end) {
    platform::WaitEvent(100);
    ++waits;
  }
  return waits;
}

TEST(LineWaits, AnUnreadLineDoesNotMakeTheWaitSpin) {
  Listener server;
  auto tcp = serial::MakeNetworkLine("127.0.0.1", server.port, false);
  ASSERT_TRUE(tcp->Open(38400));
  const int peer = server.Accept();
  ASSERT_GE(peer, 0);
  fcntl(peer, F_SETFL, O_NONBLOCK);
  const Bytes block(1 << 16, 'x');
  for (int i = 0; i < 8; ++i) {  // more than the line holds: the rest waits in TCP
    send(peer, block.data(), block.size(), MSG_NOSIGNAL);
    platform::WaitEvent(20);
  }
  WaitsWithin(200);  // let the input fill
  EXPECT_LE(WaitsWithin(500), 8);
  uint8_t b = 0;
  EXPECT_EQ(tcp->Read(&b, 1), 1u);
  EXPECT_EQ(b, 'x');
  close(peer);

  setenv("TAVOTERM_PACE", "1", 1);
  auto paced = serial::MakeExecLine("printf 'paced bytes wait'; exec sleep 30");
  ASSERT_TRUE(paced->Open(2400));
  unsetenv("TAVOTERM_PACE");
  WaitsWithin(200);
  EXPECT_LE(WaitsWithin(500), 8);
  paced->SetDtr(true);
  paced->SetDtr(false);
}

// ---- exec lines ----------------------------------------------------------------

pid_t ReadPid(serial::Line& line) {
  const std::string text = ReadUntil(line, "\n");
  return static_cast<pid_t>(std::atoi(text.c_str()));
}

bool ProcessGone(pid_t pid) {
  return kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(ExecLine, RunsTheCommandOnARawTerminal) {
  auto line = serial::MakeLineFromSetting("exec:exec cat");
  ASSERT_TRUE(line);
  ASSERT_TRUE(line->Open(38400));
  EXPECT_TRUE(line->Dcd());
  EXPECT_EQ(line->Uart(), serial::UartType::U16550A);
  Bytes data = AllByteValues();
  data.insert(data.end(), {13, 10, 3, 4, 26, 28});  // nothing is a line edit or a signal
  WriteLine(*line, data);
  EXPECT_EQ(ReadLine(*line, data.size()), data);
  line->SetDtr(true);
  line->SetDtr(false);
  EXPECT_TRUE(WaitUntil([&] { return !line->Dcd(); }, 2000));
}

// The README's example for a shell: the terminal sends CR for Enter, which a
// shell on the raw line does not take as the end of a line until `stty sane`
// turns CR into a new line (and the echo on).
TEST(ExecLine, AShellAfterSttySaneTakesEnterAsTheEndOfALine) {
  auto line = serial::MakeLineFromSetting("exec:stty sane; echo ready; exec /bin/sh");
  ASSERT_TRUE(line);
  ASSERT_TRUE(line->Open(38400));
  line->SetDtr(true);
  // What is typed before stty has run stays raw, as it would for a person.
  ASSERT_NE(ReadUntil(*line, "ready").find("ready"), std::string::npos);
  WriteLine(*line, {'e', 'c', 'h', 'o', ' ', '$', '(', '(', '6', '*', '7', ')', ')', '\r'});
  EXPECT_NE(ReadUntil(*line, "42\r\n").find("42\r\n"), std::string::npos);
  line->SetDtr(false);
}

TEST(ExecLine, CarrierDropsWhenTheCommandEndsAfterItsLastWords) {
  auto line = serial::MakeExecLine("printf 'bye'");
  ASSERT_TRUE(line->Open(2400));
  EXPECT_EQ(ReadUntil(*line, "bye"), "bye");
  EXPECT_TRUE(WaitUntil([&] { return !line->Dcd(); }, 3000));
  // Opening again runs the command again.
  ASSERT_TRUE(line->Open(2400));
  EXPECT_EQ(ReadUntil(*line, "bye"), "bye");

  // More than the line holds, then the end: every byte is read before the
  // carrier drops.
  std::string expected;
  for (int i = 1; i <= 30000; ++i) expected += std::to_string(i) + "\n";
  auto talker = serial::MakeExecLine("seq 1 30000");
  ASSERT_TRUE(talker->Open(38400));
  WaitsWithin(300);  // it fills the line and waits for the reader
  std::string got;
  EXPECT_TRUE(WaitUntil([&] { return !talker->Dcd(); }, 10000,
                        [&] {
                          char buf[1000];
                          got.append(buf,
                                     talker->Read(reinterpret_cast<uint8_t*>(buf), sizeof buf));
                          platform::WaitEvent(5);
                        }));
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

TEST(ExecLine, SurvivesClosingThePortAndEndsWithDtrOrTheProgram) {
  auto line = serial::MakeExecLine("echo $$; exec sleep 30");
  ASSERT_TRUE(line->Open(38400));
  line->SetDtr(true);
  const pid_t pid = ReadPid(*line);
  ASSERT_GT(pid, 1);
  line->Close();
  ASSERT_TRUE(line->Open(38400));
  EXPECT_TRUE(line->Dcd());
  EXPECT_FALSE(ProcessGone(pid));
  line->SetDtr(false);  // hangs up
  EXPECT_FALSE(line->Dcd());
  EXPECT_TRUE(ProcessGone(pid)) << "killed and reaped";

  platform::machine::ResetExitProceduresForTest();
  auto other = serial::MakeExecLine("echo $$; exec sleep 30");
  ASSERT_TRUE(other->Open(38400));
  const pid_t otherPid = ReadPid(*other);
  ASSERT_GT(otherPid, 1);
  platform::RunExitProcedures();
  EXPECT_TRUE(ProcessGone(otherPid));
  platform::machine::ResetExitProceduresForTest();
}

// ---- device lines ----------------------------------------------------------------

TEST(DeviceLine, CarriesDataThroughATerminalDevice) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  auto line = serial::MakeLineFromSetting(name);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->Describe(), name);
  ASSERT_TRUE(line->Open(115200));
  line->SetDtr(true);  // not supported by a pseudo-terminal: tolerated
  line->SetRts(true);
  EXPECT_TRUE(line->Dcd());
  EXPECT_TRUE(line->Cts());
  EXPECT_EQ(line->Uart(), serial::UartType::U16550A);

  const Bytes data = AllByteValues();
  WriteLine(*line, data);
  EXPECT_EQ(RecvSome(master, data.size()), data);
  ASSERT_EQ(write(master, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  EXPECT_EQ(ReadLine(*line, data.size()), data);
  line->Close();
  EXPECT_FALSE(line->IsOpen());

  // The device goes away under an open port: the line lets go of it.
  ASSERT_TRUE(line->Open(115200));
  close(master);
  EXPECT_TRUE(WaitUntil([&] { return !line->Dcd(); }, 2000));
  EXPECT_FALSE(line->IsOpen());
  close(slave);

  EXPECT_FALSE(serial::MakeDeviceLine("/nonexistent/ttyS9")->Open(9600));
  EXPECT_FALSE(serial::MakeDeviceLine("/dev/null")->Open(9600)) << "not a terminal";
}

// ---- COM ports --------------------------------------------------------------------

TEST(ComLines, SettingsNameTheirLines) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"telnet:bbs.example.org:23", "telnet:bbs.example.org:23"},
      {"TCP:127.0.0.1:2000", "tcp:127.0.0.1:2000"},
      {"tcp:[::1]:2323", "tcp:[::1]:2323"},
      {"exec:cat -u", "exec:cat -u"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"", ""},
      {"telnet:host", ""},
      {"telnet:host:0", ""},
      {"tcp:host:65536", ""},
      {"tcp::23", ""},
      {"tcp:host:23x", ""},
      {"exec:  ", ""},
      {"ttyS0", ""},
  };
  for (const auto& [setting, described] : cases) {
    SCOPED_TRACE(setting);
    auto line = serial::MakeLineFromSetting(setting);
    if (described.empty()) {
      EXPECT_EQ(line, nullptr);
    } else {
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(line->Describe(), described);
    }
  }
}

TEST(ComLines, BiosListsTheReachablePorts) {
  EXPECT_EQ(serial::StandardBase(1), 0x3F8);
  EXPECT_EQ(serial::StandardBase(2), 0x2F8);
  EXPECT_EQ(serial::StandardBase(3), 0x3E8);
  EXPECT_EQ(serial::StandardBase(4), 0x2E8);
  EXPECT_EQ(serial::StandardBase(5), 0);

  serial::ResetComLinesForTest();  // earlier tests may have made COM3 and COM4
  setenv("TAVOTERM_COM3", "exec:cat", 1);
  setenv("TAVOTERM_COM4", "/nonexistent/ttyS9", 1);
  ASSERT_NE(serial::ComLine(3), nullptr);
  EXPECT_EQ(serial::ComLine(3)->Describe(), "exec:cat");
  EXPECT_TRUE(serial::ComLineKnown(3));
  EXPECT_EQ(serial::BiosComWord(2), 0x3E8);
  ASSERT_NE(serial::ComLine(4), nullptr);
  EXPECT_FALSE(serial::ComLineKnown(4)) << "the device does not exist";
  EXPECT_EQ(serial::BiosComWord(3), 0);

  serial::SetComLine(2, serial::MakeExecLine("cat"));
  EXPECT_TRUE(serial::ComLineKnown(2));
  EXPECT_EQ(serial::BiosComWord(1), 0x2F8);
  serial::SetComLine(2, nullptr);
  EXPECT_EQ(serial::ComLine(2), nullptr);
  EXPECT_FALSE(serial::ComLineKnown(2));
  EXPECT_EQ(serial::BiosComWord(1), 0);
  EXPECT_EQ(serial::ComLine(0), nullptr);
  EXPECT_FALSE(serial::ComLineKnown(5));

  unsetenv("TAVOTERM_COM3");
  unsetenv("TAVOTERM_COM4");
  serial::ResetComLinesForTest();
}

TEST(ComLines, UartNames) {
  EXPECT_STREQ(serial::UartName(serial::UartType::None), "No UART");
  EXPECT_STREQ(serial::UartName(serial::UartType::U8250B), "8250B");
  EXPECT_STREQ(serial::UartName(serial::UartType::U8250A16450), "8250A/16450");
  EXPECT_STREQ(serial::UartName(serial::UartType::U16550), "16550");
  EXPECT_STREQ(serial::UartName(serial::UartType::U16550A), "16550A");
}

// ---- pacing ----------------------------------------------------------------------

TEST(Pacer, HoldsTheRateWithoutBurstsOrSpins) {
  constexpr uint64_t kMs = 1'000'000;
  for (uint32_t baud : {300u, 2400u, 9600u, 38400u, 115200u}) {
    SCOPED_TRACE(baud);
    serial::Pacer pacer;
    pacer.SetBaud(baud);
    uint64_t now = 1000 * kMs;
    size_t moved = 0;
    // A reader that takes whatever is allowed and waits as told.
    const uint64_t end = now + 10'000 * kMs;
    while (now < end) {
      const size_t n = pacer.AllowanceAt(now);
      pacer.Take(n);
      moved += n;
      const int wait = pacer.MsUntilNextAt(now);
      ASSERT_GE(wait, 1) << "a wait of 0 with nothing allowed is a spin";
      now += static_cast<uint64_t>(wait) * kMs;
    }
    EXPECT_NEAR(static_cast<double>(moved), baud, baud / 100.0 + pacer.BurstBytes());

    // After a long silence no more than a FIFO's worth, or 20 ms of bytes
    // at fast rates, goes at once.
    now += 60'000 * kMs;
    const size_t burst = std::max<size_t>(serial::Pacer::kBurstBytes, baud / 10 / 50);
    EXPECT_EQ(pacer.BurstBytes(), burst);
    EXPECT_EQ(pacer.AllowanceAt(now), burst);
  }
  serial::Pacer off;
  EXPECT_FALSE(off.Paced());
  EXPECT_EQ(off.Allowance(), serial::Pacer::kUnlimited);
  EXPECT_EQ(off.MsUntilNext(), -1);
}

TEST(Pacer, PacesAnExecLineWhenAsked) {
  setenv("TAVOTERM_PACE", "1", 1);
  auto line = serial::MakeExecLine("exec cat");
  ASSERT_TRUE(line->Open(9600));  // 960 bytes a second
  unsetenv("TAVOTERM_PACE");
  const Bytes data(480, 'p');
  const uint64_t start = platform::NowMs();
  WriteLine(*line, data);
  EXPECT_EQ(ReadLine(*line, data.size()), data);
  const uint64_t took = platform::NowMs() - start;
  // Out and back at 960 bytes a second, less a burst each way.
  EXPECT_GE(took, 450u);
  EXPECT_LE(took, 3000u);
  line->SetDtr(true);
  line->SetDtr(false);
}

// ---- the host's last bytes before its hang-up ------------------------------

// On every kind of line, a host that sends and hangs up at once: through the
// kit, every byte it sent is read before the carrier is seen to drop, and
// what the line says after the drop (a modem's NO CARRIER) comes after.
TEST(LineHangUp, TheHostsLastBytesAreReadBeforeTheCarrierDrops) {
  std::string payload;
  for (int i = 0; i < 10000; ++i)
    payload.push_back(i % 61 == 60 ? '\n' : static_cast<char>('A' + i % 26));
  TempDir dir;
  const std::string file = dir.File("payload", payload, false);
  std::vector<uint8_t> capture;
  platform::capture::AppendRecord(capture, 0, false,
                                  reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
  const std::string replay =
      dir.File("capture", std::string(capture.begin(), capture.end()), false);
  const std::vector<std::string> kinds = {"modem", "telnet", "tcp", "exec", "replay"};
  constexpr int kCom = 3;
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    comms::InitKit();
    Listener server;
    const std::string address = "127.0.0.1:" + std::to_string(server.port);
    std::unique_ptr<serial::Line> made =
        kind == "modem"    ? serial::MakeModemLine()
        : kind == "exec"   ? serial::MakeLineFromSetting("exec:cat " + file)
        : kind == "replay" ? serial::MakeLineFromSetting("replay:" + replay + "@max")
                           : serial::MakeLineFromSetting(kind + ":" + address);
    ASSERT_TRUE(made);
    serial::SetComLine(kCom, std::move(made));
    const comms::PortHandle port = comms::OpenPort(kCom - 1, 38400);
    ASSERT_EQ(comms::KitStatus(), 0);
    comms::SetDtrLine(port, true);
    if (kind == "modem") {
      comms::WriteTextWait(port, "ATE0DT tcp:" + address + "\r", 182);
    }
    int peer = -1;
    if (kind == "modem" || kind == "telnet" || kind == "tcp") {
      peer = server.Accept(5000);
      ASSERT_GE(peer, 0);
    }
    std::string got;
    if (kind == "modem") {
      ASSERT_TRUE(WaitUntil(
          [&] { return got.find("CONNECT") != std::string::npos && got.back() == '\n'; }, 5000,
          [&] {
            platform::WaitEvent(20);
            uint8_t b[256];
            got.append(reinterpret_cast<char*>(b), comms::ReadBytes(port, b, sizeof b));
          }));
      got.clear();
    }
    if (peer >= 0) {
      SendAll(peer, Bytes(payload.begin(), payload.end()));
      close(peer);
    }
    // Time for the line to see the hang-up while nothing is read: the ring
    // fills and the rest waits in the line.
    platform::Delay(500);
    EXPECT_TRUE(WaitUntil([&] { return !comms::CarrierPresent(port); }, 10000,
                          [&] {
                            uint8_t b[300];
                            const size_t n = comms::ReadBytes(port, b, sizeof b);
                            got.append(reinterpret_cast<char*>(b), n);
                            if (n == 0) comms::WaitForInput(port, 50);
                          }));
    EXPECT_EQ(got.size(), payload.size());
    EXPECT_TRUE(got == payload);
    if (kind == "modem") {
      std::string after;
      WaitUntil([&] { return after.find("NO CARRIER") != std::string::npos; }, 3000,
                [&] {
                  uint8_t b[64];
                  after.append(reinterpret_cast<char*>(b), comms::ReadBytes(port, b, sizeof b));
                  platform::WaitEvent(20);
                });
      EXPECT_EQ(after, "\r\nNO CARRIER\r\n");
    }
    comms::ClosePort(port);
    serial::SetComLine(kCom, nullptr);
  }
  comms::InitKit();
}

}  // namespace

// The kit's transfers against lrzsz (sz, rz, sx, rx, sb, rb) on a
// pseudo-terminal: every protocol both ways, odd sizes, names with spaces,
// batches and a ZMODEM resume; on a line at full speed and on a paced one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "comms/kit.h"
#include "comms/transfer.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "serial/lines.h"
#include "support/telnetd.h"

namespace {

namespace fs = std::filesystem;
constexpr int kCom = 4;
constexpr comms::PortHandle kPort = kCom - 1;

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

void WriteFile(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

struct Proto {
  const char* name;
  int kind;             // comms::TransferType
  const char* send;     // lrzsz sender
  const char* receive;  // lrzsz receiver
};

class TransferInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    comms::InitKit();
    char tmpl[] = "/tmp/tavo-xfer-XXXXXX";
    dir_ = mkdtemp(tmpl);
    ours_ = dir_ / "ours";
    theirs_ = dir_ / "theirs";
    fs::create_directories(ours_);
    fs::create_directories(theirs_);
  }
  void TearDown() override {
    comms::InitKit();
    platform::serial::SetComLine(kCom, nullptr);
    unsetenv("TAVOTERM_PACE");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Starts the peer command in the folder "theirs" and opens the port on it.
  void Peer(const std::string& command, uint32_t baud = 115200) {
    platform::serial::SetComLine(
        kCom, platform::serial::MakeLineFromSetting("exec:cd " + Quote(theirs_.string()) +
                                                    " && exec " + command + " 2>/dev/null"));
    ASSERT_EQ(comms::OpenPort(kPort, baud), kPort);
    ASSERT_EQ(comms::KitStatus(), 0);
    // As the session's hook does: a line whose peer has gone ends the wait.
    comms::SetWaitHook(kPort, [] { return !comms::CarrierPresent(kPort); });
  }
  bool Run(comms::Transfer* t, bool send) {
    if (send) {
      comms::RunSend(t);
    } else {
      comms::RunReceive(t);
    }
    const bool ok = comms::TransferSucceeded(*t);
    status_ = comms::KitStatus();
    comms::FreeTransfer(t);
    // Let the peer finish writing its file.
    for (int i = 0; i < 200 && comms::CarrierPresent(kPort); ++i) platform::Delay(10);
    comms::ClosePort(kPort);
    return ok;
  }
  void BothWays(const Proto& p, size_t size, uint32_t seed);
  fs::path dir_, ours_, theirs_;
  int status_ = 0;  // of the last transfer
};

comms::Transfer* Make(int kind) {
  switch (kind) {
    case comms::kXmodem:
      return comms::NewXmodem(kPort, false, false);
    case comms::kXmodem1K:
      return comms::NewXmodem(kPort, true, false);
    case comms::kXmodem1KG:
      return comms::NewXmodem(kPort, true, true);
    case comms::kYmodem:
      return comms::NewYmodem(kPort, false, false);
    case comms::kYmodemG:
      return comms::NewYmodem(kPort, true, true);
    default:
      return comms::NewZmodem(kPort);
  }
}

bool IsX(int kind) {
  return kind <= comms::kXmodem1KG;
}

// XMODEM knows no length: the file arrives padded with ^Z to its block.
void ExpectSame(const std::string& sent, const std::string& got, int kind, const char* how) {
  if (!IsX(kind) || sent.empty()) {
    EXPECT_TRUE(got == sent) << how << ": " << got.size() << " bytes, not " << sent.size();
    return;
  }
  ASSERT_GE(got.size(), sent.size()) << how;
  EXPECT_TRUE(got.compare(0, sent.size(), sent) == 0) << how;
  EXPECT_EQ(got.find_first_not_of('\x1A', sent.size()), std::string::npos) << how;
  EXPECT_LT(got.size() - sent.size(), 1024u) << how;
}

const Proto kProtos[] = {
    {"XmodemCrc", comms::kXmodem, "sx -b", "rx -b -c"},
    {"Xmodem1K", comms::kXmodem1K, "sx -b -k", "rx -b -c"},
    {"Xmodem1KG", comms::kXmodem1KG, "sx -b -k", "rx -b -c"},
    {"Ymodem", comms::kYmodem, "sb -b", "rb -b"},
    {"YmodemG", comms::kYmodemG, "sb -b -k", "rb -b"},
    {"Zmodem", comms::kZmodem, "sz -b", "rz -b"},
};

// One file each way, whole; XMODEM names come from the user.
void TransferInterop::BothWays(const Proto& p, size_t size, uint32_t seed) {
  const std::string name = IsX(p.kind) ? "plain.bin" : "with space " + std::to_string(size);
  const std::string data = RandomBytes(size, seed);
  const std::string how = std::string(p.name) + " " + std::to_string(size);

  WriteFile(ours_ / name, data);
  Peer(std::string(p.receive) + (IsX(p.kind) ? " " + Quote(name) : ""));
  comms::Transfer* t = Make(p.kind);
  comms::SetSendName(t, (ours_ / name).string());
  EXPECT_TRUE(Run(t, true)) << "send " << how << ", status " << status_;
  ExpectSame(data, ReadFile(theirs_ / name), p.kind, ("send " + how).c_str());
  fs::remove(theirs_ / name);
  fs::remove(ours_ / name);

  WriteFile(theirs_ / name, data);
  Peer(std::string(p.send) + " " + Quote(name));
  t = Make(p.kind);
  comms::SetReceiveDirectory(t, ours_.string());
  comms::SetReceiveName(t, name);
  comms::SetExistingFileAction(t, comms::kExistingOverwrite);
  EXPECT_TRUE(Run(t, false)) << "receive " << how << ", status " << status_;
  ExpectSame(data, ReadFile(ours_ / name), p.kind, ("receive " + how).c_str());
  fs::remove(theirs_ / name);
  fs::remove(ours_ / name);
}

class EveryProtocol : public TransferInterop, public ::testing::WithParamInterface<Proto> {};

// Sizes around the block edges and a large random file. lrzsz answers
// 128-byte blocks slowly, so those protocols move 64 KiB rather than 1 MiB.
TEST_P(EveryProtocol, MovesFilesBothWaysWithLrzsz) {
  const Proto& p = GetParam();
  std::vector<size_t> sizes = {IsX(p.kind) ? size_t{1} : size_t{0}, 1025};
  if (p.kind == comms::kZmodem) sizes.insert(sizes.end(), {1, 128});
  const bool smallBlocks = p.kind == comms::kXmodem || p.kind == comms::kYmodem;
  sizes.push_back(smallBlocks ? 64 * 1024 : 1024 * 1024);
  uint32_t seed = 1;
  for (size_t size : sizes) BothWays(p, size, seed++);
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, EveryProtocol, ::testing::ValuesIn(kProtos),
                         [](const auto& param) { return std::string(param.param.name); });

class PacedProtocol : public TransferInterop, public ::testing::WithParamInterface<Proto> {};

// A paced line at 115200 baud: the waits meet real byte times. One
// protocol of each kind of engine: XMODEM with ACKs, a -G stream, ZMODEM.
TEST_P(PacedProtocol, MovesFilesOnAPacedLine) {
  setenv("TAVOTERM_PACE", "1", 1);
  BothWays(GetParam(), 6000, 7);
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, PacedProtocol,
                         ::testing::Values(kProtos[1], kProtos[4], kProtos[5]),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(TransferInterop, BatchesOfThreeBothWays) {
  const std::string names[] = {"one", "two words", "three.txt"};
  for (const Proto& p : {kProtos[3], kProtos[5]}) {
    std::vector<std::string> data;
    for (int i = 0; i < 3; ++i) data.push_back(RandomBytes(1000 + 3000 * i, 40 + i));

    comms::Transfer* t = Make(p.kind);
    for (int i = 0; i < 3; ++i) {
      WriteFile(ours_ / names[i], data[i]);
      comms::AddSendName(t, (ours_ / names[i]).string());
    }
    Peer(p.receive);
    EXPECT_TRUE(Run(t, true)) << p.name;
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(ReadFile(theirs_ / names[i]) == data[i]) << p.name << " send " << names[i];
      fs::remove(theirs_ / names[i]);
      fs::remove(ours_ / names[i]);
      WriteFile(theirs_ / names[i], data[i]);
    }
    Peer(std::string(p.send) + " one 'two words' three.txt");
    t = Make(p.kind);
    comms::SetReceiveDirectory(t, ours_.string());
    EXPECT_TRUE(Run(t, false)) << p.name;
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(ReadFile(ours_ / names[i]) == data[i]) << p.name << " receive " << names[i];
      fs::remove(theirs_ / names[i]);
      fs::remove(ours_ / names[i]);
    }
  }
}

// sz -r asks for crash recovery: the partial file here is kept and only the
// rest is sent (the first half here differs from the source, to tell).
TEST_F(TransferInterop, ZmodemResumesAPartialDownload) {
  const std::string data = RandomBytes(200000, 9);
  WriteFile(theirs_ / "big.bin", data);
  const std::string partial(80000, '\0');
  WriteFile(ours_ / "big.bin", partial);
  Peer("sz -b -r big.bin");
  comms::Transfer* t = comms::NewZmodem(kPort);
  comms::SetReceiveDirectory(t, ours_.string());
  comms::SetZmodemFileOptions(t, false, false, 1);
  EXPECT_TRUE(Run(t, false));
  EXPECT_TRUE(ReadFile(ours_ / "big.bin") == partial + data.substr(partial.size()));
}

// After each transfer the user is told in a line per file what happened:
// bytes, time and rate; why it failed; the rule that skipped it.
TEST_F(TransferInterop, EachFileEndsWithALineSayingWhatBecameOfIt) {
  WriteFile(theirs_ / "news.txt", RandomBytes(30000, 3));
  WriteFile(ours_ / "up.bin", RandomBytes(5000, 4));
  const std::string amount = R"( ([0-9]+ ms|[0-9]+\.[0-9] s) \([0-9]+ bytes/s\))";
  struct Case {
    const char* what;
    const char* peer;
    bool send;
    std::string local;  // the file to send, or the receive directory
    std::string line;   // a regular expression
  };
  const Case cases[] = {
      {"download", "sz -b news.txt", false, ours_.string(),
       "news.txt received: 30000 bytes in" + amount},
      // The copy here now has the sender's date and length.
      {"the same again", "sz -b news.txt", false, ours_.string(),
       R"(news.txt skipped by the rule "newer or longer": the copy here is as new and as long)"},
      {"into a folder that is not there", "sz -b news.txt", false, (dir_ / "none").string(),
       "news.txt not received: Cannot create the file"},
      {"upload", "rz -b", true, (ours_ / "up.bin").string(), "up.bin sent: 5000 bytes in" + amount},
      {"upload of a missing file", "rz -b", true, (ours_ / "gone.bin").string(),
       ".*gone.bin not sent: Cannot read the file"},
  };
  for (const Case& c : cases) {
    Peer(c.peer);
    comms::Transfer* t = comms::NewZmodem(kPort);
    if (c.send) {
      comms::SetSendName(t, c.local);
      comms::SetZmodemFileOptions(t, false, false, 1);
      comms::RunSend(t);
    } else {
      comms::SetReceiveDirectory(t, c.local);
      comms::SetZmodemFileOptions(t, false, false, 1);
      comms::RunReceive(t);
    }
    const std::vector<std::string> lines = comms::TransferSummary(*t);
    comms::FreeTransfer(t);
    for (int i = 0; i < 200 && comms::CarrierPresent(kPort); ++i) platform::Delay(10);
    comms::ClosePort(kPort);
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_TRUE(std::regex_match(lines.front(), std::regex(c.line)))
        << c.what << ": " << lines.front();
    EXPECT_EQ(lines.size(), 1u) << c.what << ": " << lines.back();
  }
}

// Once through the built-in modem: it dials telnetd on 127.0.0.1, which runs
// lrzsz on its own terminal, and ZMODEM moves a random file both ways over
// the telnet call, where each of its 0xFF bytes travels doubled.
TEST_F(TransferInterop, ZmodemThroughTheModemOverTelnet) {
  if (!tavotest::TelnetdInstalled()) GTEST_SKIP() << tavotest::kTelnetd << " is not installed";
  const std::string data = RandomBytes(300000, 21);
  ASSERT_GT(std::count(data.begin(), data.end(), '\xFF'), 1000);
  WriteFile(theirs_ / "ff.bin", data);
  platform::serial::SetComLine(kCom, platform::serial::MakeModemLine());

  for (const bool download : {true, false}) {
    const fs::path host = dir_ / (download ? "send.sh" : "receive.sh");
    WriteFile(host, "#!/bin/sh\nstty raw -echo\ncd " + Quote(theirs_.string()) + " && exec " +
                        (download ? "sz -b ff.bin" : "rz -b -y") + " 2>/dev/null\n");
    chmod(host.c_str(), 0755);
    tavotest::TelnetServer server(host.string());
    ASSERT_EQ(comms::OpenPort(kPort, 38400), kPort);
    comms::SetDtrLine(kPort, true);
    comms::WriteTextWait(kPort, "ATDT127.0.0.1:" + std::to_string(server.listener.port) + "\r",
                         182);
    std::string said;
    const uint64_t end = platform::NowMs() + 10000;
    while (said.find("CONNECT") == std::string::npos && platform::NowMs() < end) {
      comms::WaitForInput(kPort, 50);
      while (comms::BytesWaiting(kPort) > 0)
        said.push_back(static_cast<char>(comms::ReadByte(kPort)));
    }
    ASSERT_NE(said.find("CONNECT 38400"), std::string::npos) << said;
    comms::SetWaitHook(kPort, [] { return !comms::CarrierPresent(kPort); });

    comms::Transfer* t = comms::NewZmodem(kPort);
    if (download) {
      comms::SetReceiveDirectory(t, ours_.string());
      comms::RunReceive(t);
    } else {
      comms::SetSendName(t, (ours_ / "ff.bin").string());
      fs::remove(theirs_ / "ff.bin");
      comms::RunSend(t);
    }
    EXPECT_TRUE(comms::TransferSucceeded(*t)) << (download ? "download" : "upload");
    comms::FreeTransfer(t);
    // The host hangs up once lrzsz has ended (and written its file).
    for (int i = 0; i < 500 && comms::CarrierPresent(kPort); ++i) platform::Delay(10);
    comms::SetDtrLine(kPort, false);
    comms::ClosePort(kPort);
    const fs::path got = download ? ours_ / "ff.bin" : theirs_ / "ff.bin";
    EXPECT_TRUE(ReadFile(got) == data) << (download ? "download" : "upload");
  }
}

}  // namespace

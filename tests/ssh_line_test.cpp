// SSH lines and the modem's SSH calls against a real OpenSSH server: every
// byte value both ways, host keys (unknown, refused, changed, not
// recordable), the ways of logging in, the server ending the call, ZMODEM
// with lrzsz over the channel, and the address forms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "comms/kit.h"
#include "comms/transfer.h"
#include "platform/line_questions.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "serial/lines.h"
#include "serial/modem_engine.h"
#include "serial/ssh_connection.h"
#include "support/sshd.h"

namespace {

namespace fs = std::filesystem;
namespace serial = platform::serial;
using Bytes = std::vector<uint8_t>;
using Kind = serial::LineQuestion::Kind;
using testing::HasSubstr;

// Polls the condition until it holds or the time is up. The condition is tested before the clock,
// so it runs at least once even with a timeout of 0. Callers rely on it being run again and again,
// since their lambdas read or write a further piece on each round.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const uint64_t end = platform::NowMs() + static_cast<uint64_t>(timeoutMs);
  while (!done()) {
    if (platform::NowMs() >= end) return false;
    platform::WaitEvent(20);
  }
  return true;
}

// Binary mode keeps each byte as it is on disk. A file that cannot be opened gives an empty
// string, so a missing file shows up as a failed comparison in the caller.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The test user (whose shell starts fast) where it can be made, else whoever
// runs the tests: the server takes their key either way.
std::string LocalUser() {
  // Worked out on the first call and kept for the rest of the run, however many addresses are
  // built from it.
  static const std::string user =
      tavotest::EnsureSshTestUser() ? tavotest::kSshTestUser : tavotest::ShellOutput("id -un");
  return user;
}

// Each test gets its own server, an empty home folder and no key agent. What a test adds decides
// the first question it sees: without TrustServer it is the host key, with it the call goes
// straight on to the log-in.
class SshLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves out the test body, but TearDown still runs. It therefore has to cope with
    // a home_ that was never set.
    if (!tavotest::SshdInstalled()) GTEST_SKIP() << "openssh-server is not installed";
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tavo-sshhome-XXXXXX";
    home_ = mkdtemp(tmpl);
    fs::create_directories(home_ / ".ssh");
    oldHome_ = platform::GetEnv("HOME");
    setenv("HOME", home_.c_str(), 1);
    oldAgent_ = platform::GetEnv("SSH_AUTH_SOCK");
    // An agent of whoever runs the tests could offer keys of its own and change which way of
    // logging in is used.
    unsetenv("SSH_AUTH_SOCK");
    ASSERT_TRUE(server_.Start());
    fs::create_directories(server_.Dir() / "run");
    fs::permissions(server_.Dir() / "run", fs::perms::all);  // for the server's user
    // The script turns the terminal raw before it prints READY, so a test that has seen READY can
    // send any byte and get it back unchanged from cat. The same line reports the terminal type,
    // then rows and columns, as in "READY ansi 24 80".
    server_.SetHost("#!/bin/sh\ntouch " + Marker() +
                    "\nstty raw -echo\necho \"READY $TERM $(stty size)\"\nexec cat\n");
    while (auto q = serial::PeekQuestion()) serial::AnswerQuestion(q->id, false);
  }
  // Questions are peeked at without naming a line, so one left over here could be taken by the
  // next test for its own. They are refused before the environment is put back.
  void TearDown() override {
    while (auto q = serial::PeekQuestion()) serial::AnswerQuestion(q->id, false);
    if (!oldHome_.empty()) setenv("HOME", oldHome_.c_str(), 1);
    if (!oldAgent_.empty()) setenv("SSH_AUTH_SOCK", oldAgent_.c_str(), 1);
    // The check matters: kill with a pid of -1, the value when no agent was started, would signal
    // every process this user may signal.
    if (agentPid_ > 0) kill(agentPid_, SIGTERM);
    // With an error code the removal reports failure instead of throwing out of TearDown.
    std::error_code ec;
    if (!home_.empty()) fs::remove_all(home_, ec);
  }

  // The forced command leaves this file: the host has been logged in to.
  std::string Marker() const { return (server_.Dir() / "run" / "logged-in").string(); }
  bool LoggedIn() const { return fs::exists(Marker()); }
  // The host is given by number because TrustServer records it in that same form. The default user
  // is looked up at each call, not when the class is built.
  std::string Address(const std::string& user = LocalUser()) const {
    return user + "@127.0.0.1:" + std::to_string(server_.Port());
  }
  fs::path KnownHosts() const { return home_ / ".ssh" / "known_hosts"; }

  // A key pair in ~/.ssh that the server takes.
  void MakeClientKey(const std::string& passphrase = "") {
    // This is one of the default key names of OpenSSH. No test passes the path to the line, so the
    // key has to be found through HOME.
    const fs::path key = home_ / ".ssh" / "id_ed25519";
    // An empty passphrase makes an unencrypted key. The single quotes let a passphrase hold
    // spaces, but it must not contain a single quote itself.
    tavotest::RunShell("ssh-keygen -q -t ed25519 -N '" + passphrase + "' -f " + key.string());
    server_.Authorize(key.string() + ".pub");
  }
  // The server's key recorded as OpenSSH would.
  void TrustServer() {
    std::ofstream(KnownHosts(), std::ios::app)
        << "[127.0.0.1]:" << server_.Port() << " " << ReadFile(server_.Dir() / "hostkey.pub");
  }

  // Waits for the line's next question; it stays unanswered.
  std::optional<serial::LineQuestion> NextQuestion(serial::Line* line, int timeoutMs = 10000) {
    std::optional<serial::LineQuestion> q;
    // The condition stores what it finds in q, so after a timeout q is empty and the caller's
    // ASSERT_TRUE stops the test.
    WaitUntil([&] { return (q = serial::PeekQuestion()).has_value(); }, timeoutMs);
    (void)line;
    return q;
  }
  void Answer(const serial::LineQuestion& q, bool yes, std::string text = {}) {
    // Only a Secret question gets the text; for the other kinds the pointer is null. It points at
    // this function's own copy, which lasts for the length of the call.
    serial::AnswerQuestion(q.id, yes, q.kind == Kind::Secret ? &text : nullptr);
  }

  // Returns whatever has arrived, even after a timeout, so callers check the result for the text
  // again. Bytes that came in behind the text in the same read are in the result too and are gone
  // from the line.
  static std::string ReadUntil(serial::Line& line, const std::string& text, int timeoutMs = 10000) {
    std::string got;
    WaitUntil(
        [&] {
          char buf[4096];
          got.append(buf, line.Read(reinterpret_cast<uint8_t*>(buf), sizeof buf));
          // The whole buffer is searched each time, so a text split over two reads, "REA" and then
          // "DY", is still found.
          return got.find(text) != std::string::npos;
        },
        timeoutMs);
    return got;
  }
  static Bytes ReadCount(serial::Line& line, size_t want) {
    Bytes got;
    WaitUntil(
        [&] {
          uint8_t buf[4096];
          // Never asks for more than is still missing: with 812 wanted and 700 read, it asks for
          // 112. Later bytes stay in the line for the next reader. After a timeout the result is
          // short and the caller's comparison fails.
          const size_t n = line.Read(buf, std::min(sizeof buf, want - got.size()));
          got.insert(got.end(), buf, buf + n);
          return got.size() >= want;
        },
        10000);
    return got;
  }
  static void WriteAll(serial::Line& line, const Bytes& b) {
    size_t done = 0;
    // A failed ASSERT leaves only this helper; the calling test carries on. The ten seconds cover
    // the whole block of data, not one write.
    ASSERT_TRUE(WaitUntil(
        [&] {
          // Write may take only part of what it is offered, so the next round goes on from the
          // first byte not yet taken.
          done += line.Write(b.data() + done, b.size() - done);
          return done == b.size();
        },
        10000));
  }

  // Returns once DTR is up, without waiting for the log-in: the tests answer the questions of the
  // call afterwards on this same thread. A refused setting gives null, and EXPECT is used because
  // ASSERT cannot return from a function with a result.
  std::unique_ptr<serial::Line> OpenSshLine(const std::string& address) {
    auto line = serial::MakeLineFromSetting("ssh:" + address);
    EXPECT_TRUE(line);
    if (!line) return nullptr;
    EXPECT_TRUE(line->Open(38400));
    line->SetDtr(true);
    return line;
  }

  tavotest::SshServer server_;
  fs::path home_;
  // The values SetUp replaced. An empty one counts as not having been set, and TearDown then
  // leaves the variable alone.
  std::string oldHome_, oldAgent_;
  pid_t agentPid_ = -1;
};

TEST(SshAddress, Forms) {
  struct Case {
    const char* text;
    bool ok;
    const char* user;
    const char* host;
    uint16_t port;
  };
  // A missing port becomes 22. Brackets part the colons of an IPv6 address from the one before the
  // port, and are not kept: "[::1]:2022" gives host "::1" and port 2022. Port 70000 is refused
  // because it does not fit in 16 bits.
  const Case cases[] = {
      {"bbs.example.org", true, "", "bbs.example.org", 22},
      {"sysop@bbs.example.org:2222", true, "sysop", "bbs.example.org", 2222},
      {"[::1]:2022", true, "", "::1", 2022},
      {"a@[fe80::1]", true, "a", "fe80::1", 22},
      {"host:0", false, "", "", 0},
      {"host:70000", false, "", "", 0},
      {"@host", false, "", "", 0},
      {"ho st", false, "", "", 0},
      {"host:", false, "", "", 0},
      {"", false, "", "", 0},
  };
  for (const Case& c : cases) {
    const auto a = serial::ParseSshAddress(c.text);
    ASSERT_EQ(a.has_value(), c.ok) << c.text;
    if (!a) continue;
    EXPECT_EQ(a->user, c.user) << c.text;
    EXPECT_EQ(a->host, c.host) << c.text;
    EXPECT_EQ(a->port, c.port) << c.text;
  }
  // A bad address gives no line at all, rather than a line that fails when it is opened.
  EXPECT_EQ(serial::MakeLineFromSetting("ssh:host:99999"), nullptr);
  // The prefix is accepted in capitals, and Describe gives it back in small letters.
  auto line = serial::MakeLineFromSetting("SSH:me@bbs.example.org:2222");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->Describe(), "ssh:me@bbs.example.org:2222");
}

TEST(SshAddress, ModemDialStrings) {
  using K = serial::modem::DialTarget::Kind;
  struct Case {
    const char* text;
    K kind;
    const char* user;
    const char* host;
    uint16_t port;
  };
  // The leading T of a tone-dial command may be there or not, with or without a space after it,
  // and the ssh prefix may be in either case.
  const Case cases[] = {
      {"T ssh:bbs.example.org", K::Host, "", "bbs.example.org", 22},
      {"ssh:guest@bbs.example.org:2222", K::Host, "guest", "bbs.example.org", 2222},
      {"TSSH:sysop@[::1]", K::Host, "sysop", "::1", 22},
      {"Tssh:5551234", K::Host, "", "5551234", 22},  // a host, never a telephone number
      {"Tssh:@host", K::Invalid, "", "", 0},
      {"Tssh:me@", K::Invalid, "", "", 0},
      {"Tssh:host:0", K::Invalid, "", "", 0},
  };
  for (const Case& c : cases) {
    const serial::modem::DialTarget t = serial::modem::ParseDialString(c.text);
    ASSERT_EQ(t.kind, c.kind) << c.text;
    // For an invalid string only the kind is checked; the empty fields in the table are fillers.
    if (t.kind != K::Host) continue;
    EXPECT_TRUE(t.ssh) << c.text;
    EXPECT_FALSE(t.telnet) << c.text;
    EXPECT_EQ(t.user, c.user) << c.text;
    EXPECT_EQ(t.host, c.host) << c.text;
    EXPECT_EQ(t.port, c.port) << c.text;
  }
}

// A port line has no result codes: a call that cannot be made says why.
TEST(SshCall, RefusedCallSaysWhy) {
  // Declared outside the block so that the number outlives the listener that held the port.
  uint16_t port = 0;
  {
    tavotest::LoopbackListener closed;  // a port nobody listens on once it goes
    port = closed.port;
  }
  while (auto q = serial::PeekQuestion()) serial::AnswerQuestion(q->id, false);
  auto line = serial::MakeLineFromSetting("ssh:127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(line);
  // Opening succeeds although nobody listens: the failure shows up only after DTR is raised, first
  // as a notice and then in Problem().
  ASSERT_TRUE(line->Open(38400));
  line->SetDtr(true);
  std::optional<serial::LineQuestion> q;
  ASSERT_TRUE(WaitUntil([&] { return (q = serial::PeekQuestion()).has_value(); }, 10000));
  EXPECT_EQ(q->kind, Kind::Notice);
  EXPECT_EQ(q->title, " SSH CALL FAILED ");
  EXPECT_THAT(q->lines.at(1), HasSubstr("refused"));
  serial::AnswerQuestion(q->id, true);
  EXPECT_TRUE(WaitUntil([&] { return !line->Problem().empty(); }, 5000));
  EXPECT_FALSE(line->Dcd());
  EXPECT_THAT(line->Problem(), HasSubstr("refused"));
}

// An unknown key is asked about before anything of ours reaches the host;
// Y records it, and the next call asks nothing.
TEST_F(SshLine, UnknownKeyAskedThenRecordedAndEveryByteBothWays) {
  MakeClientKey();
  auto line = OpenSshLine(Address());
  const auto q = NextQuestion(line.get());
  ASSERT_TRUE(q);
  ASSERT_EQ(q->kind, Kind::YesNo);
  std::string shown;
  for (const std::string& l : q->lines) shown += l + "\n";
  EXPECT_THAT(shown, HasSubstr("127.0.0.1:" + std::to_string(server_.Port())));
  EXPECT_THAT(shown, HasSubstr(server_.Fingerprint()));
  EXPECT_FALSE(line->Dcd());
  // A log-in made too early would need a moment to leave its marker, so an immediate check could
  // pass by chance.
  platform::Delay(200);
  EXPECT_FALSE(LoggedIn()) << "nothing is sent before the key is accepted";
  Answer(*q, true);

  // Reading the whole banner line also clears it away, so the echo compared below starts at its
  // first byte.
  const std::string banner = ReadUntil(*line, "\n");
  EXPECT_THAT(banner, HasSubstr("READY ansi 24 80"));
  EXPECT_TRUE(line->Dcd());
  EXPECT_THAT(ReadFile(KnownHosts()), HasSubstr("[127.0.0.1]:" + std::to_string(server_.Port())));

  // 812 bytes in all: the values 0 to 255 rising, then falling so that each has other neighbours,
  // then 300 times 0xFF.
  Bytes data;
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 256; ++i) data.push_back(static_cast<uint8_t>(round ? 255 - i : i));
  // 0xFF is the Telnet command byte. A line that doubled or swallowed it would change the length
  // of this run.
  data.insert(data.end(), 300, 0xFF);
  WriteAll(*line, data);
  EXPECT_EQ(ReadCount(*line, data.size()), data);

  // Dropping DTR hangs up; the next call knows the host.
  line->SetDtr(false);
  EXPECT_FALSE(line->Dcd());
  line->Close();
  fs::remove(Marker());
  ASSERT_TRUE(line->Open(38400));
  line->SetDtr(true);
  EXPECT_THAT(ReadUntil(*line, "READY"), HasSubstr("READY"));
  // The log-in went through without a question, so the entry written by the first call was found
  // and matched.
  EXPECT_FALSE(serial::QuestionWaiting());
}

TEST_F(SshLine, KeyNotAcceptedEndsTheCallBeforeLogIn) {
  MakeClientKey();
  auto line = OpenSshLine(Address());
  const auto q = NextQuestion(line.get());
  ASSERT_TRUE(q);
  Answer(*q, false);
  ASSERT_TRUE(WaitUntil([&] { return !line->Problem().empty(); }, 5000));
  EXPECT_FALSE(line->Dcd());
  EXPECT_FALSE(LoggedIn());
  // Refusing must leave no record behind; the modem call below depends on that, since it has to be
  // asked about the same key again.
  EXPECT_FALSE(fs::exists(KnownHosts()));
  EXPECT_THAT(line->Problem(), HasSubstr("not accepted"));

  // Through the modem: NO CARRIER.
  auto modem = serial::MakeModemLine();
  ASSERT_TRUE(modem->Open(38400));
  modem->SetDtr(true);
  const std::string dial = "ATDT ssh:" + Address() + "\r";
  WriteAll(*modem, Bytes(dial.begin(), dial.end()));
  const auto asked = NextQuestion(modem.get());
  ASSERT_TRUE(asked);
  ASSERT_EQ(asked->kind, Kind::YesNo);
  Answer(*asked, false);
  EXPECT_THAT(ReadUntil(*modem, "NO CARRIER"), HasSubstr("NO CARRIER"));
  EXPECT_FALSE(serial::QuestionWaiting()) << "refusing the key is no failure to report";
  EXPECT_FALSE(LoggedIn());
}

// Recorded plainly, and hashed as Debian's OpenSSH records hosts.
TEST_F(SshLine, ChangedKeyIsRefusedNamingBothFingerprintsAndTheFile) {
  MakeClientKey();
  TrustServer();
  // The order counts: the old key is recorded and its fingerprint noted before the server gets a
  // new one, because Fingerprint() then gives the new key's.
  const std::string recorded = server_.Fingerprint();
  server_.NewHostKey();
  const std::string offered = server_.Fingerprint();
  ASSERT_NE(recorded, offered);
  // The plain form has to come first, since ssh-keygen -H rewrites the same file in place and
  // hashing cannot be undone.
  for (const bool hashed : {false, true}) {
    SCOPED_TRACE(hashed ? "hashed" : "plain");
    if (hashed) {
      ASSERT_EQ(
          tavotest::RunShell("ssh-keygen -q -H -f " + KnownHosts().string() + " >/dev/null 2>&1"),
          0);
      // Hashed entries begin with this mark. Without the check the second round could quietly test
      // the plain form again.
      ASSERT_THAT(ReadFile(KnownHosts()), testing::StartsWith("|1|"));
    }
    auto line = OpenSshLine(Address());
    const auto q = NextQuestion(line.get());
    ASSERT_TRUE(q);
    EXPECT_EQ(q->kind, Kind::Notice) << "never a question a key press could answer";
    std::string shown;
    // Joined without a separator, so a path or fingerprint broken over two lines of the notice is
    // still found.
    for (const std::string& l : q->lines) shown += l;
    EXPECT_THAT(shown, HasSubstr(recorded));
    EXPECT_THAT(shown, HasSubstr(offered));
    EXPECT_THAT(shown, HasSubstr(KnownHosts().string()));
    Answer(*q, true);
    // Waits out the full second and expects the carrier to stay down, even though the notice was
    // answered with yes.
    EXPECT_FALSE(WaitUntil([&] { return line->Dcd(); }, 1000));
    EXPECT_FALSE(LoggedIn());
    EXPECT_THAT(line->Problem(), HasSubstr("changed"));
  }
}

// The agent logs in; a known_hosts that cannot be written is reported and
// the call goes on.
TEST_F(SshLine, AgentLogInAndAKnownHostsThatCannotBeWritten) {
  // Kept outside ~/.ssh and under a name that is not a default one, so that the agent is what
  // offers it.
  const fs::path key = home_ / "agent_key";
  tavotest::RunShell("ssh-keygen -q -t ed25519 -N '' -f " + key.string());
  server_.Authorize(key.string() + ".pub");
  const std::string sock = (home_ / "agent.sock").string();
  // ssh-agent prints shell commands, and sed takes the number out of the one for its pid:
  // "SSH_AGENT_PID=1234; export ..." gives 1234. The agent goes on running after this shell ends,
  // so TearDown needs the pid to stop it.
  const std::string pid = tavotest::ShellOutput(
      "ssh-agent -a " + sock + " | sed -n 's/^SSH_AGENT_PID=\\([0-9]*\\);.*/\\1/p'");
  agentPid_ = std::atoi(pid.c_str());
  // Empty output becomes 0 in atoi, so this also catches an agent that did not start.
  ASSERT_GT(agentPid_, 0);
  ASSERT_EQ(
      tavotest::RunShell("SSH_AUTH_SOCK=" + sock + " ssh-add -q " + key.string() + " 2>/dev/null"),
      0);
  setenv("SSH_AUTH_SOCK", sock.c_str(), 1);
  // ~/.ssh is a file: nothing can be recorded under it (whoever we run as).
  fs::remove_all(home_ / ".ssh");
  std::ofstream(home_ / ".ssh") << "not a folder\n";

  auto line = OpenSshLine(Address());
  const auto q = NextQuestion(line.get());
  ASSERT_TRUE(q);
  ASSERT_EQ(q->kind, Kind::YesNo);
  Answer(*q, true);
  const auto notice = NextQuestion(line.get());
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->kind, Kind::Notice);
  EXPECT_EQ(notice->title, " HOST KEY NOT RECORDED ");
  Answer(*notice, true);
  EXPECT_THAT(ReadUntil(*line, "READY"), HasSubstr("READY ansi"));
  EXPECT_TRUE(line->Dcd());
  // TearDown sets the variable only if it had a value before; otherwise it would go on naming the
  // socket of a stopped agent.
  unsetenv("SSH_AUTH_SOCK");
}

TEST_F(SshLine, KeyFileWithAPassphraseAsksForIt) {
  MakeClientKey("open sesame");
  // With the host already known, the first question is the one for the passphrase.
  TrustServer();
  auto line = OpenSshLine(Address());
  auto q = NextQuestion(line.get());
  ASSERT_TRUE(q);
  ASSERT_EQ(q->kind, Kind::Secret);
  EXPECT_EQ(q->prompt, "Passphrase:");
  Answer(*q, true, "wrong");
  // The first question must be answered before this, as peeking does not take a question away.
  q = NextQuestion(line.get());
  ASSERT_TRUE(q);
  ASSERT_EQ(q->kind, Kind::Secret) << "asked again after a wrong passphrase";
  Answer(*q, true, "open sesame");
  EXPECT_THAT(ReadUntil(*line, "READY"), HasSubstr("READY"));
}

TEST_F(SshLine, PasswordLogInAndThreeWrongPasswords) {
  if (!tavotest::EnsureSshTestUser()) GTEST_SKIP() << "password log-ins need root";
  // No client key is made in this test, which leaves the password as the way in.
  TrustServer();
  auto line = OpenSshLine(Address(tavotest::kSshTestUser));
  for (const char* typed : {"nope", tavotest::kSshTestPassword}) {
    const auto q = NextQuestion(line.get());
    ASSERT_TRUE(q);
    ASSERT_EQ(q->kind, Kind::Secret);
    EXPECT_EQ(q->prompt, "Password:");
    EXPECT_FALSE(q->echo);
    Answer(*q, true, typed);
  }
  EXPECT_THAT(ReadUntil(*line, "READY"), HasSubstr("READY"));
  line->SetDtr(false);
  line->Close();
  // The successful log-in left the marker. It has to go, or the last check of this test would see
  // the first call's file.
  fs::remove(Marker());

  ASSERT_TRUE(line->Open(38400));
  line->SetDtr(true);
  for (int i = 0; i < 3; ++i) {
    const auto q = NextQuestion(line.get());
    ASSERT_TRUE(q);
    ASSERT_EQ(q->kind, Kind::Secret) << i;
    Answer(*q, true, "wrong " + std::to_string(i));
  }
  // The third wrong answer brings a notice and not a fourth question.
  const auto notice = NextQuestion(line.get());
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->kind, Kind::Notice);
  EXPECT_THAT(notice->lines.at(0), HasSubstr("Three wrong passwords"));
  Answer(*notice, true);
  ASSERT_TRUE(WaitUntil([&] { return !line->Problem().empty(); }, 5000));
  EXPECT_FALSE(line->Dcd());
  EXPECT_FALSE(LoggedIn());
}

// What the board sent before it ended the session all arrives; the carrier
// stays up until it has been read.
TEST_F(SshLine, ServerEndingTheSessionDropsTheCarrierAfterTheLastBytes) {
  MakeClientKey();
  TrustServer();
  // The session ends in order, or the server's process for the call is killed
  // (the connection goes without a word). Less than the line holds, so the end
  // is seen before a byte is read.
  for (const char* end :
       {"",
        "sleep 0.3; p=$PPID\n"
        "while [ \"$(cat /proc/$p/comm)\" != sshd ]; do p=$(cut -d' ' -f4 /proc/$p/stat); done\n"
        "kill -9 $p\n"}) {
    // The second script waits 0.3 seconds, then climbs from the shell's parent through the parent
    // pids (field 4 of /proc/PID/stat) to the first process named sshd and kills it.
    SCOPED_TRACE(*end ? "killed" : "ended");
    // This replaces the usual script, so there is no READY line. The output is 30000 times x and
    // then END, 30003 bytes, with no line end the terminal could convert.
    server_.SetHost(std::string("#!/bin/sh\nhead -c 30000 /dev/zero | tr '\\0' 'x'\nprintf END\n") +
                    end);
    auto line = OpenSshLine(Address());
    // Long enough for the script to finish, including its pause before the kill, while nothing has
    // been read yet.
    platform::Delay(1000);
    EXPECT_TRUE(line->Dcd()) << "bytes wait: the carrier is still up";
    const std::string got = ReadUntil(*line, "END");
    EXPECT_EQ(got.size(), 30003u);
    EXPECT_TRUE(got.ends_with("xEND"));
    EXPECT_TRUE(WaitUntil([&] { return !line->Dcd(); }, 3000));
  }
}

// More than the board's window at once: the rest waits for its adjustments
// (slowly: the server writes into its pseudo-terminal at about 0.5 MB/s).
TEST_F(SshLine, UploadLargerThanTheWindowArrivesWhole) {
  MakeClientKey();
  TrustServer();
  // 5 * 2^19 is 2621440 bytes, or 2.5 MiB: half a MiB more than the window, so the upload cannot
  // finish without an adjustment. At 0.5 MB/s it takes about 5 of the 10 seconds WriteAll allows.
  constexpr size_t kBytes = 5u << 19;  // the server opens a window of 2 MiB
  // head stops after exactly this many bytes and wc then prints its count, so the number comes
  // back only when the whole upload has arrived.
  server_.SetHost("#!/bin/sh\nstty raw -echo\necho GO\nhead -c " + std::to_string(kBytes) +
                  " | wc -c\n");
  auto line = OpenSshLine(Address());
  ASSERT_THAT(ReadUntil(*line, "GO\r\n"), HasSubstr("GO"));
  Bytes data(kBytes);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  WriteAll(*line, data);
  EXPECT_THAT(ReadUntil(*line, std::to_string(kBytes)), HasSubstr(std::to_string(kBytes)));
}

// ATDT ssh: with the log-in of a dialing-directory entry.
TEST_F(SshLine, ModemDialsSshWithTheDirectoryEntrysLogIn) {
  if (!tavotest::EnsureSshTestUser()) GTEST_SKIP() << "password log-ins need root";
  TrustServer();
  auto modem = serial::MakeModemLine();
  ASSERT_TRUE(modem->Open(38400));
  modem->SetDtr(true);
  // Has to be set before dialing. The dial string below names no user, so both name and password
  // come from here.
  serial::SetNextCallLogin(tavotest::kSshTestUser, tavotest::kSshTestPassword);
  const std::string dial = "ATDT ssh:127.0.0.1:" + std::to_string(server_.Port()) + "\r";
  WriteAll(*modem, Bytes(dial.begin(), dial.end()));
  // CONNECT comes before the host's own text, so waiting for READY collects both in one buffer.
  const std::string got = ReadUntil(*modem, "READY ansi 24 80");
  EXPECT_THAT(got, HasSubstr("CONNECT 38400"));
  EXPECT_THAT(got, HasSubstr("READY ansi 24 80"));
  EXPECT_FALSE(serial::QuestionWaiting()) << "the stored password was enough";
  Bytes data;
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<uint8_t>(i));
  WriteAll(*modem, data);
  EXPECT_EQ(ReadCount(*modem, data.size()), data);
  // The host leaves: NO CARRIER.
  modem->SetDtr(false);
  EXPECT_TRUE(WaitUntil([&] { return !modem->Dcd(); }, 3000));
}

TEST_F(SshLine, ZmodemBothWaysWithLrzszOnTheServer) {
  constexpr int kCom = 4;
  // Port handles count from 0 while COM numbers count from 1, so COM4 is handle 3.
  constexpr comms::PortHandle kPort = kCom - 1;
  MakeClientKey();
  TrustServer();
  // A fixed seed gives the same bytes on each run. Random data also contains the control
  // characters that ZMODEM has to escape.
  std::mt19937 rng(7);
  std::string data(300000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  const fs::path theirs = server_.Dir() / "files";
  const fs::path ours = home_ / "down";
  fs::create_directories(theirs);
  fs::create_directories(ours);
  fs::permissions(theirs, fs::perms::all);  // the server's user writes the upload
  std::ofstream(theirs / "z.bin", std::ios::binary) << data;
  comms::InitKit();
  // The download comes first because it leaves z.bin in our folder, and that copy is what the
  // upload then sends.
  for (const bool download : {true, false}) {
    // exec puts sz or rz in the shell's place, so the session ends when the transfer program does.
    // Its messages on stderr would otherwise go into the same terminal as the protocol.
    server_.SetHost("#!/bin/sh\nstty raw -echo\ncd " + theirs.string() + " && exec " +
                    (download ? "sz -b z.bin" : "rz -b -y") + " 2>/dev/null\n");
    serial::SetComLine(kCom, serial::MakeLineFromSetting("ssh:" + Address()));
    ASSERT_EQ(comms::OpenPort(kPort, 115200), kPort);
    comms::SetDtrLine(kPort, true);
    ASSERT_TRUE(WaitUntil([&] { return comms::CarrierPresent(kPort); }, 10000));
    comms::SetWaitHook(kPort, [] { return !comms::CarrierPresent(kPort); });
    comms::Transfer* t = comms::NewZmodem(kPort);
    if (download) {
      comms::SetReceiveDirectory(t, ours.string());
      comms::RunReceive(t);
    } else {
      // With the original gone, a z.bin found there afterwards can only be the uploaded one.
      fs::remove(theirs / "z.bin");
      comms::SetSendName(t, (ours / "z.bin").string());
      comms::RunSend(t);
    }
    EXPECT_TRUE(comms::TransferSucceeded(*t)) << (download ? "download" : "upload");
    comms::FreeTransfer(t);
    // Gives the program on the server up to 500 * 10 ms to finish and end the session by itself,
    // before DTR is dropped.
    for (int i = 0; i < 500 && comms::CarrierPresent(kPort); ++i) platform::Delay(10);
    comms::SetDtrLine(kPort, false);
    comms::ClosePort(kPort);
    // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 random bytes twice.
    EXPECT_TRUE(ReadFile((download ? ours : theirs) / "z.bin") == data)
        << (download ? "download" : "upload");
  }
  comms::InitKit();
  // The COM table outlives the test, so the SSH line is taken out of it before the server goes
  // away.
  serial::SetComLine(kCom, nullptr);
}

}  // namespace

// The real program calling an SSH board: the host-key and password boxes
// answered at the keyboard, a dialing-directory entry's stored log-in, and
// the command-line forms.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/command_line.h"
#include "support/program_runner.h"
#include "support/sshd.h"
#include "terminal/dial_list.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavotest::ProgramRunner;

constexpr char kSetup[] = "1\r\n2400\r\n0\r\n1\r\n1\r\nAT E1 &C1 &D2 X4 S11=55\r\nATDT\r\n\r\n\r\n";

TEST(CommandLine, Forms) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* dial;
  };
  // An exit code of -1 means that the program should start, 0 that it only prints what was asked
  // for, and 2 that the arguments were refused. A URL turns into the dialer's form: "//" and a
  // closing slash go, and the scheme is matched in either case. A bare address passes unchanged. A
  // user name is accepted for ssh but refused for telnet.
  const Case cases[] = {
      {{}, -1, ""},
      {{"telnet://bbs.example.org"}, -1, "telnet:bbs.example.org"},
      {{"telnet://bbs.example.org:2323/"}, -1, "telnet:bbs.example.org:2323"},
      {{"ssh://sysop@bbs.example.org:2222"}, -1, "ssh:sysop@bbs.example.org:2222"},
      {{"SSH://[::1]"}, -1, "ssh:[::1]"},
      {{"bbs.example.org:23"}, -1, "bbs.example.org:23"},
      {{"--help"}, 0, ""},
      {{"--version"}, 0, ""},
      {{"a", "b"}, 2, ""},
      {{"--bogus"}, 2, ""},
      {{"ftp://host/file"}, 2, ""},
      {{"telnet://me@host"}, 2, ""},
      {{"host name"}, 2, ""},
      {{""}, 2, ""},
  };
  for (const Case& c : cases) {
    const app::CommandLine line = app::ReadCommandLine(c.args);
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(line.exitCode, c.exitCode) << what;
    EXPECT_EQ(line.dial, c.dial) << what;
    // Whenever the program is to end at once, there has to be something to print.
    if (c.exitCode >= 0) {
      EXPECT_FALSE(line.output.empty()) << what;
    }
  }
  // rfind with position 0 can match only at the start, so the output must begin with the usage
  // text.
  EXPECT_EQ(app::ReadCommandLine({"--bogus"}).output.rfind("usage: tavoterm", 0), 0u);
}

// The program itself: what it prints and the exit code, without starting up.
TEST(CommandLine, ProgramPrintsAndExits) {
  struct Case {
    const char* args;
    int exitCode;
    const char* printed;
  };
  const Case cases[] = {
      {"--help", 0, "ssh://[USER@]HOST[:PORT]"},
      {"--version", 0, "TAVO-TERM 2.70"},
      {"one two", 2, "usage: tavoterm"},
      {"--nonsense", 2, "usage: tavoterm"},
  };
  for (const Case& c : cases) {
    // Standard error is joined to standard output, so the text is found whichever of the two the
    // program prints to.
    const std::string command =
        std::string("TAVOTERM_VIDEO=headless ") + TAVO_BINARY + " " + c.args + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[256];
    // Reads to the end of the output before pclose, so the program is not cut off while it still
    // has something to write.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = pclose(p);
    // pclose returns a wait status, and WEXITSTATUS has a meaning only once WIFEXITED has
    // confirmed a normal exit.
    ASSERT_TRUE(WIFEXITED(status)) << c.args;
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.args;
    EXPECT_NE(out.find(c.printed), std::string::npos) << c.args << ": " << out;
  }
}

TEST(CommandLine, TelnetAddressIsDialledThroughTheModem) {
  tavotest::TestServer bbs;
  ProgramRunner program;
  // Has to be in place before Start, so that the program finds its settings when it comes up; the
  // dial prefix ATDT expected below is in this file.
  std::ofstream(program.Home() / "TAVOTERM.DEF", std::ios::binary) << kSetup;
  program.AddArg("telnet://127.0.0.1:" + std::to_string(bbs.Port()));
  ASSERT_TRUE(program.Start());
  ASSERT_TRUE(bbs.Accept(20s));
  ASSERT_TRUE(program.WaitForScreenText("CONNECT", 10s)) << program.Screen();
  // The URL given as argument shows up as an ordinary modem command, the prefix followed by the
  // dialer's form of the address.
  EXPECT_NE(program.Screen().find("ATDT telnet:127.0.0.1:"), std::string::npos) << program.Screen();
}

class SshE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp returns at once and the test body does not run, so machines without the
    // server or without root report a skip and not a failure.
    if (!tavotest::SshdInstalled()) GTEST_SKIP() << "openssh-server is not installed";
    if (!tavotest::EnsureSshTestUser()) GTEST_SKIP() << "password log-ins need root";
    ASSERT_TRUE(server_.Start());
    fs::create_directories(program_.Home() / "user" / ".ssh");
    // Gives the program a home directory of its own, so known_hosts starts out missing and the
    // file of whoever runs the tests is left alone.
    program_.SetEnv("HOME", (program_.Home() / "user").string());
    program_.SetEnv("SSH_AUTH_SOCK", "");
    std::ofstream(program_.Home() / "TAVOTERM.DEF", std::ios::binary) << kSetup;
  }
  fs::path KnownHosts() { return program_.Home() / "user" / ".ssh" / "known_hosts"; }
  std::string KnownHostsText() {
    std::ifstream in(KnownHosts());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Declared before program_ and therefore destroyed after it, so the server outlives the program
  // that is connected to it.
  tavotest::SshServer server_;
  ProgramRunner program_;
};

// The unknown key and the password are asked in boxes over the terminal; the
// password shows as stars only.
TEST_F(SshE2e, CommandLineCallAsksForTheKeyAndThePasswordInBoxes) {
  program_.AddArg(std::string("ssh://") + tavotest::kSshTestUser +
                  "@127.0.0.1:" + std::to_string(server_.Port()));
  ASSERT_TRUE(program_.Start());
  ASSERT_TRUE(program_.WaitForScreenText("UNKNOWN HOST KEY", 20s)) << program_.Screen();
  EXPECT_NE(program_.Screen().find(server_.Fingerprint()), std::string::npos) << program_.Screen();
  EXPECT_EQ(program_.Command("key Y"), "ok");
  ASSERT_TRUE(program_.WaitForScreenText("Password:", 10s)) << program_.Screen();
  const std::string password = tavotest::kSshTestPassword;
  EXPECT_EQ(program_.Command("type " + password), "ok");
  // One star for each character, so the count proves that the whole password has arrived before
  // Enter is sent.
  ASSERT_TRUE(program_.WaitForScreenText(std::string(password.size(), '*'), 5s))
      << program_.Screen();
  EXPECT_EQ(program_.Screen().find(password), std::string::npos) << "the password is never shown";
  EXPECT_EQ(program_.Command("key Enter"), "ok");
  ASSERT_TRUE(program_.WaitForScreenText("READY ansi 24 80", 10s)) << program_.Screen();
  EXPECT_NE(program_.Screen().find("CONNECT"), std::string::npos);
  EXPECT_EQ(program_.Screen().find("Password:"), std::string::npos) << "the box is gone";
  // OpenSSH writes a host on a port other than 22 as [host]:port, and this is the form looked for.
  EXPECT_NE(KnownHostsText().find("[127.0.0.1]:" + std::to_string(server_.Port())),
            std::string::npos);
  EXPECT_EQ(program_.Command("type typed on the board"), "ok");
  EXPECT_TRUE(program_.WaitForScreenText("typed on the board", 5s)) << program_.Screen();
}

// An ssh: number in the dialing directory logs in with the entry's user name
// and password: no box.
TEST_F(SshE2e, DirectoryEntryLogsInWithItsStoredNameAndPassword) {
  // 127.1 is the short form of 127.0.0.1. "ssh:127.1:" takes 10 characters and a port up to 5,
  // which just makes the 15 checked below; with the full address it would be 19.
  const std::string number = "ssh:127.1:" + std::to_string(server_.Port());
  ASSERT_LE(number.size(), 15u);
  std::ofstream(KnownHosts()) << "[127.1]:" << server_.Port() << " "
                              << std::ifstream(server_.Dir() / "hostkey.pub").rdbuf();
  // Parsing an empty file gives a list with default entries, of which only the first is replaced;
  // it is the one Enter dials below.
  terminal::DialList list = terminal::ParseDialingList({}, 2400);
  list[0] = {"SSH board", number, 9600, tavotest::kSshTestUser, tavotest::kSshTestPassword};
  const std::vector<uint8_t> file = terminal::SavedDialingListFile(list, 2400);
  std::ofstream(program_.Home() / "TAVOTERM.LST", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  ASSERT_TRUE(program_.Start());
  ASSERT_TRUE(program_.WaitForScreenText("[INITIALIZING MODEM]", 15s)) << program_.Screen();
  ASSERT_EQ(program_.Command("idle 300"), "ok");
  EXPECT_EQ(program_.Command("key Alt-D"), "ok");
  ASSERT_TRUE(program_.WaitForScreenText("DIALING DIRECTORY", 5s)) << program_.Screen();
  EXPECT_EQ(program_.Command("key Enter"), "ok");
  ASSERT_TRUE(program_.WaitForScreenText("DIALING", 5s)) << program_.Screen();
  // The dialer takes what the modem says during its count-down (the board's
  // first line with it); once the directory closes the call is the terminal's.
  bool closed = false;
  // Up to 500 looks, 20 ms apart, give the call about ten seconds.
  for (int i = 0; i < 500 && !closed; ++i) {
    // The word is also part of the title DIALING DIRECTORY, so it is gone only when both the
    // dialer and the directory have closed.
    closed = program_.Screen().find("DIALING") == std::string::npos;
    if (!closed) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(closed) << program_.Screen();
  EXPECT_EQ(program_.Screen().find("LOG-IN"), std::string::npos) << program_.Screen();
  EXPECT_EQ(program_.Command("type on the board"), "ok");
  EXPECT_TRUE(program_.WaitForScreenText("on the board", 5s)) << program_.Screen();
}

}  // namespace

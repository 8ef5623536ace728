// 16 MiB of BBS text from a real sshd through the SSH line into the text
// terminal loop, beside OpenSSH's own client writing the same stream to
// /dev/null, in the same run. Both ask for a pseudo-terminal; the client's
// time is taken less that of a call that sends nothing (its connect, key
// exchange and log-in), the line's from a byte it sends to the board to the
// end of the stream. Best of five each, taking turns.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ansi_corpus.h"
#include "bench_util.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "platform/system.h"
#include "support/sshd.h"
#include "terminal/terminal.h"
#include "textui/emulator.h"

namespace {

namespace fs = std::filesystem;
using benchutil::Clock;
constexpr int kRuns = 5;
constexpr size_t kCorpusBytes = 16u << 20;

double OpenSshSeconds(const std::string& command) {
  const auto t0 = Clock::now();
  if (tavotest::RunShell(command) != 0) return -1;
  return benchutil::SecondsSince(t0);
}

}  // namespace

int main() {
  if (!tavotest::SshdInstalled()) return std::fprintf(stderr, "openssh-server is missing\n"), 1;
  const std::string user =
      tavotest::EnsureSshTestUser() ? tavotest::kSshTestUser : tavotest::ShellOutput("id -un");
  tavotest::SshServer server;
  if (!server.Start()) return std::fprintf(stderr, "sshd did not start\n"), 1;
  const fs::path home = server.Dir() / "home";
  fs::create_directories(home / ".ssh");
  setenv("HOME", home.c_str(), 1);
  unsetenv("SSH_AUTH_SOCK");
  const fs::path key = home / ".ssh" / "id_ed25519";
  tavotest::RunShell("ssh-keygen -q -t ed25519 -N '' -f " + key.string());
  server.Authorize(key.string() + ".pub");
  const fs::path knownHosts = home / ".ssh" / "known_hosts";
  std::ofstream(knownHosts) << "[127.0.0.1]:" << server.Port() << " "
                            << std::ifstream(server.Dir() / "hostkey.pub").rdbuf();

  // The stream ends with the graphics request, which ends the text loop.
  const fs::path corpus = server.Dir() / "corpus.ans";
  std::ofstream(corpus, std::ios::binary)
      << benchcorpus::GenerateBbsAnsi(kCorpusBytes) << "\xff\x07";
  chmod(server.Dir().c_str(), 0755);
  const size_t bytes = static_cast<size_t>(fs::file_size(corpus));
  // The client names what it wants; the line (a shell request) asks for the
  // stream once for every byte it sends.
  server.SetHost(
      "#!/bin/sh\nstty raw -echo\ncase \"$SSH_ORIGINAL_COMMAND\" in\n"
      "  empty) exit 0 ;;\n  stream) exec cat " +
      corpus.string() +
      " ;;\nesac\n"
      "while [ \"$(head -c1)\" ]; do cat " +
      corpus.string() + "; done\n");

  const std::string ssh =
      "ssh -tt -q -i " + key.string() + " -o UserKnownHostsFile=" + knownHosts.string() +
      " -o BatchMode=yes -p " + std::to_string(server.Port()) + " " + user + "@127.0.0.1 ";
  const std::string line = "ssh:" + user + "@127.0.0.1:" + std::to_string(server.Port());
  setenv("TAVOTERM_COM1", line.c_str(), 1);
  fs::current_path(server.Dir());
  comms::Setup() = comms::SetupRecord{};
  comms::OpenSession();
  terminal::InitEmulator();
  const uint64_t end = platform::NowMs() + 20000;
  while (!comms::CarrierUp() && platform::NowMs() < end) platform::WaitEvent(50);
  if (!comms::CarrierUp()) return std::fprintf(stderr, "the SSH line never connected\n"), 1;

  // The two take turns, so that a machine busy with other work slows both alike.
  double openssh = 0, ours = 0;
  for (int run = 0; run < kRuns; ++run) {
    const double empty = OpenSshSeconds(ssh + "empty </dev/null >/dev/null");
    const double full = OpenSshSeconds(ssh + "stream </dev/null >/dev/null");
    if (empty < 0 || full < 0) return std::fprintf(stderr, "ssh failed\n"), 1;
    openssh = std::max(openssh, bytes / (full - empty) / 1e6);

    const auto t0 = Clock::now();
    comms::SendByte('x');
    terminal::GraphicsRequested() = true;  // no banner, no modem initialisation
    terminal::RunTextTerminal();
    ours = std::max(ours, bytes / benchutil::SecondsSince(t0) / 1e6);
  }
  comms::CloseSession();

  std::printf("BBS ANSI text %.1f MB over SSH (pseudo-terminal both), best of %d\n", bytes / 1e6,
              kRuns);
  std::printf("OpenSSH client -> /dev/null      %8.1f MB/s\n", openssh);
  std::printf("SSH line -> text loop -> screen  %8.1f MB/s\n", ours);
  std::printf("  ratio (target >= 0.8)          %8.2f\n", ours / openssh);
  return 0;
}

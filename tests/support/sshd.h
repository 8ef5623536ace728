// A real OpenSSH server on 127.0.0.1 for the SSH line's tests: its own host
// key, configuration, authorized_keys and forced command in a folder of its
// own; no system service is touched.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/loopback.h"

namespace tavotest {

inline constexpr const char* kSshd = "/usr/sbin/sshd";
// A user with a password for the password log-ins (made by the test when
// missing; sshd checks passwords against the system's own files).
inline constexpr const char* kSshTestUser = "tavossh";
inline constexpr const char* kSshTestPassword = "board-pass-7";

inline bool SshdInstalled() {
  return access(kSshd, X_OK) == 0 && access("/usr/bin/ssh-keygen", X_OK) == 0;
}

inline int RunShell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ShellOutput(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The test user exists with its password and a home it can enter (or sshd
// says so on the board's screen); false when that cannot be (not root).
// Tests run in parallel: one at a time changes the user files.
inline bool EnsureSshTestUser() {
  if (geteuid() != 0) return false;
  const std::string user = kSshTestUser;
  const std::string script =
      "if ! id -u " + user + " >/dev/null 2>&1; then useradd -M -d /tmp -s /bin/sh " + user +
      " && echo " + user + ":" + kSshTestPassword + " | chpasswd || exit 1; fi; " +
      "[ \"$(getent passwd " + user + " | cut -d: -f6)\" = /tmp ] || usermod -d /tmp " + user;
  return RunShell("flock /tmp/tavo-ssh-user.lock sh -c '" + script + "' >/dev/null 2>&1") == 0;
}

class SshServer {
 public:
  SshServer() {
    char tmpl[] = "/tmp/tavo-sshd-XXXXXX";
    dir_ = mkdtemp(tmpl);
    chmod(dir_.c_str(), 0755);  // the test user's forced command lives here
    NewHostKey();
    std::ofstream(dir_ / "authorized_keys");
    SetHost("#!/bin/sh\nstty raw -echo\necho \"READY $TERM $(stty size)\"\nexec cat\n");
  }
  ~SshServer() {
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  uint16_t Port() const { return port_; }
  const std::filesystem::path& Dir() const { return dir_; }

  // The forced command every log-in runs.
  void SetHost(const std::string& script) {
    const auto p = dir_ / "host.sh";
    std::ofstream(p) << script;
    chmod(p.c_str(), 0755);
  }
  void Authorize(const std::filesystem::path& publicKey) {
    std::ifstream in(publicKey);
    std::ofstream(dir_ / "authorized_keys", std::ios::app) << in.rdbuf();
  }
  // A fresh host key, as when a board's machine is replaced; restarts.
  void NewHostKey() {
    const bool running = pid_ > 0;
    Stop();
    std::filesystem::remove(dir_ / "hostkey");
    std::filesystem::remove(dir_ / "hostkey.pub");
    RunShell("ssh-keygen -q -t ed25519 -N '' -f " + (dir_ / "hostkey").string());
    if (running) Start();
  }
  std::string Fingerprint() const {
    return ShellOutput("ssh-keygen -l -E sha256 -f " + (dir_ / "hostkey.pub").string() +
                       " | cut -d' ' -f2");
  }

  bool Start() {
    mkdir("/run/sshd", 0755);  // the privilege-separation folder sshd asks for as root
    if (port_ == 0) {
      LoopbackListener probe;  // a free port; closed again before sshd binds it
      port_ = probe.port;
    }
    std::ofstream(dir_ / "sshd_config")
        << "ListenAddress 127.0.0.1\n"
        << "PidFile none\nUsePAM no\nPermitRootLogin yes\nStrictModes no\n"
        << "AuthorizedKeysFile " << (dir_ / "authorized_keys").string() << "\n"
        << "PasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
        << "ForceCommand " << (dir_ / "host.sh").string() << "\n"
        << "MaxAuthTries 10\nLogLevel ERROR\n";
    pid_ = fork();
    if (pid_ == 0) {
      alarm(60);  // never outlive a failed test
      const std::string log = (dir_ / "sshd.log").string();
      freopen(log.c_str(), "a", stderr);
      const std::string port = std::to_string(port_);
      execl(kSshd, kSshd, "-f", (dir_ / "sshd_config").c_str(), "-h", (dir_ / "hostkey").c_str(),
            "-p", port.c_str(), "-D", "-e", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Ready once it takes a connection.
    for (int i = 0; i < 200; ++i) {
      const int c = ConnectTo(port_);
      if (c >= 0) {
        close(c);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  static int ConnectTo(uint16_t port) {
    const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (c >= 0 && connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return c;
    if (c >= 0) close(c);
    return -1;
  }

  std::filesystem::path dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tavotest

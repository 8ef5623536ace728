// inetutils telnetd, started as inetd would for one connection on a loopback
// listener, running a program of the test's instead of login.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/loopback.h"

namespace tavotest {

inline constexpr const char* kTelnetd = "/usr/sbin/telnetd";

inline bool TelnetdInstalled() {
  return access(kTelnetd, X_OK) == 0;
}

struct TelnetServer {
  LoopbackListener listener;
  pid_t pid = -1;
  explicit TelnetServer(const std::string& program) {
    pid = fork();
    if (pid == 0) {
      alarm(30);  // never outlive a failed test; the alarm survives exec
      const int c = listener.Accept(20000);
      if (c < 0) _exit(1);
      dup2(c, 0);
      dup2(c, 1);
      dup2(c, 2);
      execl(kTelnetd, "telnetd", "-h", "-E", program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~TelnetServer() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  TelnetServer(const TelnetServer&) = delete;
  TelnetServer& operator=(const TelnetServer&) = delete;
};

}  // namespace tavotest

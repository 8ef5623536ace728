#include "pty_child.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system.h"

extern char** environ;

namespace platform {
namespace {

// A hung-up program gets this long to end on SIGHUP before SIGKILL.
constexpr uint64_t kHangUpGraceMs = 500;

bool DropFromEnvironment(const char* entry) {
  return std::strncmp(entry, "TERM=", 5) == 0 || std::strncmp(entry, "LINES=", 6) == 0 ||
         std::strncmp(entry, "COLUMNS=", 8) == 0;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

void PtyChild::Reap() {
  if (reaped) return;
  int status = 0;
  const pid_t done = waitpid(pid, &status, WNOHANG);
  if (done == pid) {
    reaped = true;
    exitStatus = status;
  } else if (done < 0 && errno == ECHILD) {
    reaped = true;  // SIGCHLD is ignored somewhere and the kernel reaped it
  }
}

void PtyChild::CloseMaster() {
  if (master >= 0) close(master);
  master = -1;
}

void PtyChild::HangUp() {
  if (!reaped) {
    kill(-pid, SIGHUP);
    const uint64_t deadline = RealNowMs() + kHangUpGraceMs;
    while (!reaped && RealNowMs() < deadline) {
      Reap();
      if (!reaped) usleep(5000);
    }
    kill(-pid, SIGKILL);  // the group may outlive its leader
    if (!reaped) waitpid(pid, nullptr, 0);
    reaped = true;
  } else if (master >= 0) {
    // The leader has ended but others of its group still hold the terminal
    // (the group number stays taken while they live).
    kill(-pid, SIGHUP);
    kill(-pid, SIGKILL);
  }
  CloseMaster();
  if (pidFd >= 0) close(pidFd);
  pidFd = -1;
}

std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return name;
  std::string path = GetEnv("PATH");
  if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t end = path.find(':', start);
    std::string dir =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

std::shared_ptr<PtyChild> StartOnPty(const PtyStart& start) {
  // Everything the child needs is made before the fork: only
  // async-signal-safe calls may follow it in a threaded program.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!DropFromEnvironment(*e)) env.emplace_back(*e);
  }
  env.push_back("TERM=" + start.term);
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = start.argv;
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::string path = start.path;
  winsize size{};
  size.ws_row = start.rows;
  size.ws_col = start.columns;
  termios mode{};
  if (start.mode) mode = *start.mode;

  // The child writes its errno here when the exec fails; the end closes on a
  // successful exec, so the parent reads nothing.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return nullptr;

  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, start.mode ? &mode : nullptr, &size);
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    return nullptr;
  }
  if (pid == 0) {
    // forkpty made the child a session (and group) leader on the terminal.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int keep = report[1];
    if (keep > 3) close_range(3, static_cast<unsigned>(keep - 1), 0);
    close_range(static_cast<unsigned>(keep + 1), ~0U, 0);
    execve(path.c_str(), argv.data(), envp.data());
    const int why = errno;
    [[maybe_unused]] ssize_t n = write(keep, &why, sizeof why);
    _exit(127);
  }
  close(report[1]);
  int why = 0;
  ssize_t got;
  do {
    got = read(report[0], &why, sizeof why);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got > 0) {
    close(master);
    waitpid(pid, nullptr, 0);
    return nullptr;
  }

  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  auto child = std::make_shared<PtyChild>();
  child->pid = pid;
  child->master = master;
  child->reaped = false;
  const long pidFd = syscall(SYS_pidfd_open, pid, 0);
  if (pidFd >= 0) {
    child->pidFd = static_cast<int>(pidFd);
    fcntl(child->pidFd, F_SETFD, FD_CLOEXEC);
  }
  // The program must not outlive this one, whichever way it ends.
  AddExitProcedure([weak = std::weak_ptr<PtyChild>(child)] {
    if (auto c = weak.lock()) c->HangUp();
  });
  return child;
}

}  // namespace platform

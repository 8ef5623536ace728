// exec:COMMAND lines: the command is the host, on a pseudo-terminal in raw
// mode. It starts when the port opens and runs across Close and Open, as a
// call would; dropping DTR hangs it up, and so does the program's end.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system.h"
#include "serial/byte_queue.h"
#include "serial/stream_line.h"

extern char** environ;

namespace platform::serial {
namespace {

constexpr size_t kOutputLimit = 64 * 1024;
constexpr size_t kReadChunk = 4096;
// A hung-up command gets this long to end on SIGHUP before SIGKILL.
constexpr uint64_t kHangUpGraceMs = 500;
// Without a process descriptor to poll, the end of the command is looked
// for this often.
constexpr int kReapPollMs = 250;
// What the command sees: an ANSI terminal of 80 x 24.
constexpr char kTerm[] = "TERM=ansi";
constexpr unsigned short kRows = 24, kColumns = 80;

// The running command: its process group and the master side of its terminal.
struct Child {
  pid_t pid = -1;
  int pidFd = -1;   // readable when the command ends (-1: not available)
  int master = -1;  // -1 once the terminal has closed
  bool reaped = true;

  ~Child() { HangUp(); }

  void Reap() {
    if (reaped) return;
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // ECHILD: someone set SIGCHLD to be ignored and the kernel reaped it.
    if (done == pid || (done < 0 && errno == ECHILD)) reaped = true;
  }

  void CloseMaster() {
    if (master >= 0) close(master);
    master = -1;
  }

  // SIGHUP to the whole group, as a dropped line would; SIGKILL for what lingers.
  void HangUp() {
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
};

class ExecLine final : public StreamLine {
 public:
  explicit ExecLine(std::string command) : command_(std::move(command)) {}

  bool Open(uint32_t baud) override {
    StartPacing(baud);
    if (!Running() && !Start()) return false;
    open_ = true;
    return true;
  }

  void SetDtr(bool on) override {
    if (dtr_ && !on) HangUp();
    dtr_ = on;
  }

  bool Dcd() override { return Running() || !input_.Empty(); }
  size_t OutputQueued() const override { return output_.Size(); }
  std::string Describe() const override { return "exec:" + command_; }

  void AddPollFds(std::vector<pollfd>& fds) override {
    if (!child_) return;
    if (child_->master >= 0) {
      short events = 0;
      if (input_.Size() < kLineInputLimit) events |= POLLIN;
      if (!output_.Empty()) events |= POLLOUT;
      if (events != 0) fds.push_back({child_->master, events, 0});
    }
    if (child_->pidFd >= 0 && !child_->reaped) fds.push_back({child_->pidFd, POLLIN, 0});
  }

  int NextTimeoutMs() override {
    int ms = StreamLine::NextTimeoutMs();
    if (child_ && !child_->reaped && child_->pidFd < 0) {
      ms = ms < 0 ? kReapPollMs : std::min(ms, kReapPollMs);
    }
    return ms;
  }

  void Service() override {
    if (!child_) return;
    ReadMaster();
    Flush();
    child_->Reap();
    ServicePacing();
    if (child_->reaped && child_->master < 0) {
      child_->HangUp();
      child_.reset();
      output_.Clear();
      if (input_.Empty()) Watch(false);
    }
  }

 protected:
  size_t InputWaiting() const override { return input_.Size(); }
  size_t TakeInput(uint8_t* buf, size_t max) override {
    const size_t n = input_.Take(buf, max);
    if (n != 0) ReadMaster();
    if (!child_ && input_.Empty()) Watch(false);
    return n;
  }
  size_t PutOutput(const uint8_t* buf, size_t n) override {
    if (output_.Size() >= kOutputLimit) return 0;
    n = std::min(n, kOutputLimit - output_.Size());
    output_.Append(buf, n);
    Flush();
    return n;
  }
  bool HostConnected() const override { return Running(); }

 private:
  bool Running() const { return child_ && !child_->reaped; }

  bool Start() {
    child_.reset();
    input_.Clear();
    output_.Clear();
    // Everything the child needs is made before the fork: only
    // async-signal-safe calls may follow it in a threaded program.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "TERM=", 5) != 0) env.emplace_back(*e);
    }
    env.emplace_back(kTerm);
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string shell = "/bin/sh", dashC = "-c", command = command_;
    char* argv[] = {shell.data(), shell.data(), dashC.data(), command.data(), nullptr};
    termios raw{};
    cfmakeraw(&raw);
    cfsetspeed(&raw, B38400);
    winsize size{};
    size.ws_row = kRows;
    size.ws_col = kColumns;

    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, &raw, &size);
    if (pid < 0) return false;
    if (pid == 0) {
      // forkpty made the child a session (and group) leader on the terminal.
      signal(SIGPIPE, SIG_DFL);
      signal(SIGHUP, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      close_range(3, ~0U, 0);
      execve(argv[0], argv + 1, envp.data());
      _exit(127);
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    auto child = std::make_shared<Child>();
    child->pid = pid;
    child->master = master;
    child->reaped = false;
    const long pidFd = syscall(SYS_pidfd_open, pid, 0);
    if (pidFd >= 0) {
      child->pidFd = static_cast<int>(pidFd);
      fcntl(child->pidFd, F_SETFD, FD_CLOEXEC);
    }
    // The command must not outlive the program, whichever way it ends.
    AddExitProcedure([weak = std::weak_ptr<Child>(child)] {
      if (auto c = weak.lock()) c->HangUp();
    });
    child_ = std::move(child);
    Watch(true);
    return true;
  }

  void HangUp() {
    if (!child_) return;
    child_->HangUp();
    child_.reset();
    output_.Clear();
    if (input_.Empty()) Watch(false);
  }

  void ReadMaster() {
    uint8_t chunk[kReadChunk];
    while (child_ && child_->master >= 0 && input_.Size() < kLineInputLimit) {
      const ssize_t got = read(child_->master, chunk, sizeof chunk);
      if (got > 0) {
        input_.Append(chunk, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) return;
      child_->CloseMaster();  // EIO: every holder of the terminal has closed it
    }
  }

  void Flush() {
    while (child_ && child_->master >= 0 && !output_.Empty()) {
      const ssize_t put = write(child_->master, output_.Front(), output_.Size());
      if (put > 0) {
        output_.Drop(static_cast<size_t>(put));
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno == EAGAIN) return;
      output_.Clear();
      return;
    }
  }

  std::string command_;
  std::shared_ptr<Child> child_;
  ByteQueue input_;
  ByteQueue output_;
};

}  // namespace

std::unique_ptr<Line> MakeExecLine(const std::string& command) {
  return std::make_unique<ExecLine>(command);
}

}  // namespace platform::serial

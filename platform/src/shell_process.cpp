// The shell's interpreter on its own pseudo-terminal. It is a poll source
// while it lives, so every wait of the program wakes for its output, for room
// to type into it and for its end.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/shell.h"
#include "platform/system.h"
#include "pty_child.h"
#include "serial/byte_queue.h"

namespace platform {
namespace {

// Without a process descriptor to poll, the end of the program is looked
// for this often.
constexpr int kReapPollMs = 100;

class PtyShell final : public ShellProcess, public PollSource {
 public:
  explicit PtyShell(std::shared_ptr<PtyChild> child) : child_(std::move(child)) {
    RegisterPollSource(this);
  }
  ~PtyShell() override {
    UnregisterPollSource(this);
    child_->HangUp();
  }

  size_t Read(uint8_t* buf, size_t max) override {
    while (child_->master >= 0 && max != 0) {
      const ssize_t got = read(child_->master, buf, max);
      if (got > 0) return static_cast<size_t>(got);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) return 0;
      child_->CloseMaster();  // EIO: every holder of the terminal has closed it
    }
    return 0;
  }

  size_t Write(const uint8_t* buf, size_t n) override {
    if (child_->master < 0) return n;  // nobody reads any more: gone, as typed into a closed line
    n = std::min(n, kInputLimit - std::min(kInputLimit, pending_.Size()));
    pending_.Append(buf, n);
    Flush();
    return n;
  }

  bool Ended() override {
    child_->Reap();
    if (!child_->reaped) return false;
    // The interpreter has ended; what it wrote before is still to be shown.
    // Jobs it left in the background may hold the terminal open: they are
    // not waited for.
    if (child_->master < 0) return true;
    pollfd fd{child_->master, POLLIN, 0};
    return poll(&fd, 1, 0) <= 0 || (fd.revents & POLLIN) == 0;
  }

  void AddPollFds(std::vector<pollfd>& fds) override {
    if (child_->master >= 0) {
      short events = POLLIN;
      if (!pending_.Empty()) events |= POLLOUT;
      fds.push_back({child_->master, events, 0});
    }
    if (child_->pidFd >= 0 && !child_->reaped) fds.push_back({child_->pidFd, POLLIN, 0});
  }

  int NextTimeoutMs() override { return child_->pidFd < 0 && !child_->reaped ? kReapPollMs : -1; }

  void Service() override {
    Flush();
    child_->Reap();
  }

 private:
  void Flush() {
    while (child_->master >= 0 && !pending_.Empty()) {
      const ssize_t put = write(child_->master, pending_.Front(), pending_.Size());
      if (put > 0) {
        pending_.Drop(static_cast<size_t>(put));
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno == EAGAIN) return;
      pending_.Clear();
      return;
    }
  }

  std::shared_ptr<PtyChild> child_;
  serial::ByteQueue pending_;
};

}  // namespace

std::string CommandInterpreter() {
  for (const char* name : {"COMSPEC", "SHELL"}) {
    const std::string value = GetEnv(name);
    if (!value.empty()) return value;
  }
  return "/bin/sh";
}

std::unique_ptr<ShellProcess> ShellProcess::Start(const std::string& program, int rows, int columns,
                                                  const std::string& term) {
  PtyStart start;
  start.path = FindProgram(program);
  if (start.path.empty()) return nullptr;
  // Named as a login shell names itself, without the directory.
  const size_t slash = start.path.rfind('/');
  start.argv = {slash == std::string::npos ? start.path : start.path.substr(slash + 1)};
  start.term = term;
  start.rows = static_cast<unsigned short>(rows);
  start.columns = static_cast<unsigned short>(columns);
  std::shared_ptr<PtyChild> child = StartOnPty(start);
  if (!child) return nullptr;
  return std::make_unique<PtyShell>(std::move(child));
}

}  // namespace platform

// exec:COMMAND lines: the command is the host, on a pseudo-terminal in raw
// mode. It starts when the port opens and runs across Close and Open, as a
// call would; dropping DTR hangs it up, and so does the program's end.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system.h"
#include "pty_child.h"
#include "serial/byte_queue.h"
#include "serial/stream_line.h"

namespace platform::serial {
namespace {

// Runs a shell command as the far end of a serial line and shuttles bytes between the program and
// the command's pseudo-terminal. Open starts the command through Start. From then on Service,
// TakeInput and PutOutput move data through two bounded queues, with ReadMaster filling input_ and
// Flush emptying output_. HangUp and the end of the command both release child_, but input_
// outlives it, so the last output can still be read.
constexpr size_t kOutputLimit = 64 * 1024;
constexpr size_t kReadChunk = 4096;
// Without a process descriptor to poll, the end of the command is looked
// for this often.
constexpr int kReapPollMs = 250;
// What the command sees: an ANSI terminal of 80 x 24.
constexpr char kTerm[] = "ansi";
constexpr unsigned short kRows = 24, kColumns = 80;

class ExecLine final : public StreamLine {
 public:
  explicit ExecLine(std::string command) : command_(std::move(command)) {}

  // An open while the command still runs only restarts the pacing at the new baud rate. If the
  // command has ended, Start runs it afresh and discards what was left unread.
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

  // Carrier stays up after the command exits for as long as its output is unread, so a program
  // watching DCD does not stop too early.
  bool Dcd() override { return Running() || !input_.Empty(); }
  size_t OutputQueued() const override { return output_.Size(); }
  std::string Describe() const override { return "exec:" + command_; }

  void AddPollFds(std::vector<pollfd>& fds) override {
    if (!child_) return;
    if (child_->master >= 0) {
      short events = 0;
      // A full input queue stops asking for POLLIN. The command's further output then waits in the
      // terminal until TakeInput makes room.
      if (input_.Size() < kLineInputLimit) events |= POLLIN;
      if (!output_.Empty()) events |= POLLOUT;
      if (events != 0) fds.push_back({child_->master, events, 0});
    }
    if (child_->pidFd >= 0 && !child_->reaped) fds.push_back({child_->pidFd, POLLIN, 0});
  }

  int NextTimeoutMs() override {
    int ms = StreamLine::NextTimeoutMs();
    // Only a child without a pidFd needs the timed wake-up; -1 from the base means no timeout, so
    // it must not go into the min.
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
    // Both conditions are needed: the command may exit with output still in the terminal, or close
    // the terminal and run on.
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
    // With the child already gone, the read that empties the queue is what ends the watch.
    if (!child_ && input_.Empty()) Watch(false);
    return n;
  }
  size_t PutOutput(const uint8_t* buf, size_t n) override {
    if (output_.Size() >= kOutputLimit) return 0;
    // Takes only what fits: with 65,000 bytes queued, a write of 1,000 is accepted as 536 and the
    // caller keeps the rest.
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
    termios raw{};
    cfmakeraw(&raw);
    cfsetspeed(&raw, B38400);
    PtyStart start;
    start.path = "/bin/sh";
    start.argv = {"/bin/sh", "-c", command_};
    start.term = kTerm;
    start.rows = kRows;
    start.columns = kColumns;
    start.mode = &raw;
    child_ = StartOnPty(start);
    if (!child_) return false;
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
      // The terminal no longer takes data, so the queued bytes are dropped; keeping them would ask
      // for POLLOUT again and again.
      output_.Clear();
      return;
    }
  }

  std::string command_;
  std::shared_ptr<PtyChild> child_;
  ByteQueue input_;
  ByteQueue output_;
};

}  // namespace

std::unique_ptr<Line> MakeExecLine(const std::string& command) {
  return std::make_unique<ExecLine>(command);
}

}  // namespace platform::serial

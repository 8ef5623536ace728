// tavo-demohost: the demonstration board on a telnet port of this machine.
// One caller at a time; a caller who rings while the line is taken hears that
// it is busy. Everything the board says and does is in the session library;
// this file owns the sockets, the clock and the ZMODEM sender program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demohost/session.h"
#include "network.h"
#include "telnet_link.h"

namespace {

using demohost::Session;
using demohost::SessionOptions;

// Set by the signal handler and read between passes in Board::Run, so a stop request lets the
// current pass finish and the normal cleanup follow.
volatile sig_atomic_t g_stop = 0;

// Board::Answer copies the timings and logKeys into each call's SessionOptions, so the values here
// win over the defaults the session declares itself.
struct Options {
  std::string address = "127.0.0.1";
  int port = 2323;
  int calls = 0;  // 0: serve until stopped
  int welcomeMs = 2000;
  int answerMs = 2000;
  int graphicsAnswerMs = 5000;
  int goodbyeMs = 3000;
  bool logKeys = false;
};

uint64_t NowMs() {
  using namespace std::chrono;
  // The steady clock never jumps when the system time is changed, so session deadlines and the
  // drain time measured from it stay valid.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value but stands last fails its test here and falls through to the
    // usage text, so argv is never read past its end.
    const bool hasValue = i + 1 < argc;
    if (a == "--port" && hasValue) {
      o.port = std::atoi(argv[++i]);
    } else if (a == "--address" && hasValue) {
      o.address = argv[++i];
    } else if (a == "--calls" && hasValue) {
      o.calls = std::atoi(argv[++i]);
    } else if (a == "--welcome-ms" && hasValue) {
      o.welcomeMs = std::atoi(argv[++i]);
    } else if (a == "--answer-ms" && hasValue) {
      o.answerMs = std::atoi(argv[++i]);
    } else if (a == "--graphics-answer-ms" && hasValue) {
      o.graphicsAnswerMs = std::atoi(argv[++i]);
    } else if (a == "--goodbye-ms" && hasValue) {
      o.goodbyeMs = std::atoi(argv[++i]);
    } else if (a == "--log-keys") {
      o.logKeys = true;
    } else {
      std::fprintf(stderr,
                   "usage: tavo-demohost [--port N (0: any free port)] [--address A]\n"
                   "                     [--calls N (end after N calls)] [--welcome-ms N]\n"
                   "                     [--answer-ms N] [--graphics-answer-ms N]\n"
                   "                     [--goodbye-ms N] [--log-keys]\n");
      return false;
    }
  }
  return o.port >= 0 && o.port <= 65535;
}

void Say(int call, const std::string& line) {
  std::printf("call %d: %s\n", call, line.c_str());
  // Stdout is fully buffered when it goes to a pipe or file; the flush lets a reader there see
  // each line as it happens.
  std::fflush(stdout);
}

// The ZMODEM sender: lrzsz's sz on two pipes.
struct Sender {
  pid_t pid = -1;
  int toChild = -1;
  int fromChild = -1;

  bool Start(const std::filesystem::path& file) {
    int in[2], out[2];
    // With close-on-exec the program keeps only the copies dup2 makes on descriptors 0 to 2, since
    // those copies do not inherit the flag.
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return false;
    }
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
      // Changing into the folder lets sz be given the bare file name instead of the path.
      chdir(file.parent_path().c_str());
      const std::string name = file.filename().string();
      execlp("sz", "sz", "-b", "-q", name.c_str(), static_cast<char*>(nullptr));
      // Reached only when sz could not be run. _exit skips the parent's inherited exit handlers
      // and stdio buffers, and the 127 makes Finish return false.
      _exit(127);
    }
    // The parent drops the child's ends. If it kept out[1] open, reading fromChild would never
    // report the end of the file once sz exits.
    close(in[0]);
    close(out[1]);
    toChild = in[1];
    fromChild = out[0];
    // A full pipe must not block the write in FromCaller, because one thread serves the whole
    // board.
    fcntl(toChild, F_SETFL, O_NONBLOCK);
    return pid > 0;
  }
  bool Running() const { return pid > 0; }
  // Closes the pipes and collects the program; true when it ended well.
  bool Finish(bool kill) {
    if (toChild >= 0) close(toChild);
    if (fromChild >= 0) close(fromChild);
    toChild = fromChild = -1;
    if (pid <= 0) return false;
    // The caller is gone in this case, so sz is told to stop rather than left to finish; otherwise
    // the wait below could last long.
    if (kill) ::kill(pid, SIGTERM);
    int status = 0;
    // Collecting the status keeps the ended child from staying as a zombie. Setting pid to -1
    // afterwards makes Running false, so a second Finish returns early.
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

// Runs the board as a single-threaded poll loop. Each pass waits for the listener, the caller's
// link and, during a ZMODEM transfer, the sender's output. Caller bytes go to the session, or to
// the sender while it runs; Step then lets the session act on the time and moves its output to the
// link. Hangup ends the call, adds its problems to the total and frees the place for the next
// caller.
class Board {
 public:
  Board(Options o, std::filesystem::path files) : options_(o), files_(std::move(files)) {}

  int Run(int listener) {
    listener_ = listener;
    while (!g_stop && (options_.calls == 0 || finished_ < options_.calls || caller_)) {
      Pass();
    }
    if (caller_) Hangup();
    // The exit code is 0 only if no finished call recorded a protocol problem, so a script can use
    // a run as a test.
    return problems_ == 0 ? 0 : 1;
  }

 private:
  void Pass() {
    std::vector<pollfd> fds;
    fds.push_back({listener_, POLLIN, 0});
    int timeout = 1000;
    if (caller_) {
      short events = POLLIN;
      // A socket with room is nearly always writable, so asking for POLLOUT with nothing pending
      // would make poll return at once and the loop spin.
      if (!caller_->link.Pending().empty()) events |= POLLOUT;
      fds.push_back({caller_->link.Fd(), events, 0});
      if (sender_.Running()) fds.push_back({sender_.fromChild, POLLIN, 0});
      const uint64_t now = NowMs();
      const uint64_t due =
          caller_->closingSince ? caller_->closingSince + kDrainMs : caller_->session.Deadline();
      // Sleeps until the deadline but at most a second: 250 ms ahead gives 250, 5000 ms ahead
      // gives 1000, and a past deadline gives 0. The test for a past deadline comes first because
      // the unsigned subtraction would wrap.
      timeout = due <= now ? 0 : static_cast<int>(std::min<uint64_t>(due - now, 1000));
    }
    // A signal interrupts poll with an error; returning leads back to the g_stop test in Run.
    if (poll(fds.data(), fds.size(), timeout) < 0) return;
    if (fds[0].revents & POLLIN) Answer();
    if (!caller_) return;
    // Answer may just have created the caller, who then has no entry in fds until the next pass;
    // the size test covers that. FromCaller may also hang up, which is why caller_ is tested again
    // before each later step.
    if (fds.size() > 1 && fds[1].revents) FromCaller(fds[1].revents);
    if (caller_ && sender_.Running() && fds.size() > 2 && fds[2].revents) FromSender();
    if (caller_) Step();
  }

  void Answer() {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (caller_) {
      // The line is taken: say so and put the receiver down.
      const std::string busy = demohost::BusyPage();
      (void)!write(fd, busy.data(), busy.size());
      close(fd);
      Say(callNumber_ + 1, "busy: a second caller was turned away");
      return;
    }
    ++callNumber_;
    SessionOptions so;
    so.callNumber = callNumber_;
    so.welcomePauseMs = options_.welcomeMs;
    so.answerMs = options_.answerMs;
    so.graphicsAnswerMs = options_.graphicsAnswerMs;
    so.goodbyeMs = options_.goodbyeMs;
    so.logKeys = options_.logKeys;
    caller_ = std::make_unique<Caller>(fd, so, NowMs());
    Say(callNumber_, "connected");
  }

  void FromCaller(short revents) {
    if (revents & POLLOUT) caller_->link.Flush();
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
      std::string data;
      // A false return ends the call. Hangup destroys the caller, so nothing after it may touch
      // caller_.
      if (!caller_->link.Read(data)) {
        Say(callNumber_,
            caller_->session.Closed() ? "the caller hung up" : "the caller dropped the line");
        Hangup();
        return;
      }
      if (sender_.Running()) {
        (void)!write(sender_.toChild, data.data(), data.size());
      } else if (!caller_->closingSince) {
        // Once the line is half-closed, input is still read, to notice the caller hanging up, but
        // no longer reaches the session.
        caller_->session.Receive(data, NowMs());
      }
    }
  }

  void FromSender() {
    char buf[4096];
    const ssize_t n = read(sender_.fromChild, buf, sizeof buf);
    if (n > 0) {
      caller_->link.Send(std::string_view(buf, n));
      return;
    }
    // A read that yields no data is taken as the end of the transfer; the program's exit status
    // decides whether the session hears of success.
    const bool ok = sender_.Finish(false);
    caller_->session.ZmodemFinished(ok, NowMs());
  }

  void Step() {
    Session& s = caller_->session;
    s.Tick(NowMs());
    if (auto file = s.TakeZmodemRequest()) {
      // A failed start is reported before TakeOutput, so whatever the session writes in answer
      // leaves in the same pass. A started sender is first read in a later pass, after the
      // session's earlier output was handed to the link.
      if (!sender_.Start(files_ / *file)) s.ZmodemFinished(false, NowMs());
    }
    const std::string out = s.TakeOutput();
    if (!out.empty()) caller_->link.Send(out);
    if (caller_->link.Pending().size() > kMaxPending) {
      // A caller that keeps sending but never reads would make the board
      // hold ever more of its answers.
      Say(callNumber_, "the caller stopped reading");
      Hangup();
      return;
    }
    for (const std::string& line : s.TakeLog()) Say(callNumber_, line);
    // The half-close waits until the link has nothing pending, because no more bytes can be sent
    // after it.
    if (s.Closed() && caller_->link.Pending().empty()) {
      if (!caller_->closingSince) {
        // Half-close and let the caller hang up, so nothing in flight is lost.
        shutdown(caller_->link.Fd(), SHUT_WR);
        caller_->closingSince = NowMs();
      } else if (NowMs() >= caller_->closingSince + kDrainMs) {
        Hangup();
      }
    }
  }

  void Hangup() {
    if (sender_.Running()) sender_.Finish(true);
    // The problems are counted before caller_.reset() destroys the session that holds them.
    const size_t faults = caller_->session.Problems().size();
    problems_ += static_cast<int>(faults);
    Say(callNumber_,
        faults == 0 ? "ended cleanly" : "ended with " + std::to_string(faults) + " error(s)");
    caller_.reset();
    ++finished_;
  }

  struct Caller {
    Caller(int fd, SessionOptions so, uint64_t now) : link(fd), session(so, now) {}
    TelnetLink link;
    Session session;
    // Zero means not closing. Otherwise it is the time of the half-close: with 50000 here, the
    // board hangs up by itself from 53000 on.
    uint64_t closingSince = 0;
  };

  static constexpr uint64_t kDrainMs = 3000;
  // 1 << 20 is 1048576 bytes of unsent output, tested after each step's output is added.
  static constexpr size_t kMaxPending = 1 << 20;
  Options options_;
  std::filesystem::path files_;
  int listener_ = -1;
  std::unique_ptr<Caller> caller_;
  Sender sender_;
  int callNumber_ = 0;
  int finished_ = 0;
  int problems_ = 0;
};

void OnSignal(int) {
  // Setting a sig_atomic_t flag is among the few things a signal handler may do; printing or
  // cleaning up here would not be.
  g_stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;
  // Without this, writing to a socket or sender pipe whose other end has closed would kill the
  // whole board instead of returning an error.
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  // The files the board offers live in a private folder for this run.
  char folder[] = "/tmp/tavo-demohost.XXXXXX";
  // mkdtemp replaces the X's in place, so folder must be a writable array; afterwards it holds the
  // real path.
  if (mkdtemp(folder) == nullptr) {
    std::perror("tavo-demohost: mkdtemp");
    return 1;
  }
  const std::filesystem::path files(folder);
  {
    // The enclosing block closes the stream, and so flushes the file, before any caller can ask
    // for it.
    std::ofstream f(files / std::string(demohost::kZmodemFileName), std::ios::binary);
    f << demohost::DemoFileContents();
  }

  int port = options.port;
  const int listener = Listen(options.address, port);
  if (listener < 0) {
    std::fprintf(stderr, "tavo-demohost: cannot listen on %s:%d: %s\n", options.address.c_str(),
                 options.port, std::strerror(errno));
    std::filesystem::remove_all(files);
    return 1;
  }
  std::printf("The TAVO-BOARD N1 is listening on %s:%d\n", options.address.c_str(), port);
  std::fflush(stdout);
  Board board(options, files);
  const int result = board.Run(listener);
  close(listener);
  std::error_code ec;
  // The error_code form does not throw, so a folder that cannot be removed does not change the
  // exit code.
  std::filesystem::remove_all(files, ec);
  return result;
}

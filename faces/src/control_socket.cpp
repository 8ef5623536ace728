// The automation socket: one client at a time, one command a line, one answer
// a line (the screen dump excepted).
#include "control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <variant>

#include "control_protocol.h"
#include "faces/render.h"
#include "platform/clipboard.h"
#include "platform/cp437.h"
#include "platform/machine.h"
#include "platform/mouse.h"
#include "platform/scrollback.h"
#include "platform/system.h"
#include "platform/video.h"
#include "snapshot.h"

namespace platform::control {
namespace {

// Serves automation commands on a thread of its own. Start binds the socket and launches Run,
// which accepts a client and hands it to Serve; Serve cuts the received bytes into lines, Execute
// turns each into an answer, and Send delivers it before the next line is taken up. The threads
// meet in stopFd_: Stop writes to it once and nothing reads it back, so it stays readable and ends
// each poll that includes it. Loops that sleep instead of polling ask Stopping between naps.
constexpr size_t kMaxLine = 4096;
constexpr int kIdleLimitMs = 10000;
constexpr int kKeyRoomLimitMs = 10000;
// The waits add up these naps rather than read a clock, so a limit in milliseconds is a lower
// bound on the real time.
constexpr int kCheckEveryMs = 5;

// Reads errno, so it has to run before any cleanup call that may change it.
std::string Errno(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Keys wait for room in the keyboard buffer rather than be lost.
template <typename StopCheck>
bool PushKeys(const std::vector<keymap::BiosKey>& keys, StopCheck stopping) {
  for (keymap::BiosKey k : keys) {
    // waited starts again for each key, so the limit holds for one key and not for the whole text.
    // On false the keys pushed so far stay in the buffer.
    for (int waited = 0; machine::KeyQueueFull(); waited += kCheckEveryMs) {
      if (waited >= kKeyRoomLimitMs || stopping()) return false;
      SleepMs(kCheckEveryMs);
    }
    PushKey(k);
  }
  return true;
}

// The text screen as it shows (looking back and the selection applied).
std::array<uint8_t, kTextCols * kTextRows * 2> ShownText() {
  std::array<uint8_t, kTextCols * kTextRows * 2> shown;
  // The lock is held only while the copy is made; callers format the returned array without it.
  auto lock = TheVideo().Lock();
  bool cursor = false;
  text::ComposeDisplayLocked(TheVideo().Mem(), shown, cursor);
  return shown;
}

// Sends the characters only, one line a row. The closing "end" tells the client where this answer
// of many lines stops.
std::string ScreenDump() {
  const auto text = ShownText();
  std::string out;
  for (int row = 0; row < kTextRows; ++row) {
    for (int col = 0; col < kTextCols; ++col)
      out += cp437::ToUtf8(text[static_cast<size_t>((row * kTextCols + col) * 2)]);
    out += '\n';
  }
  return out + "end\n";
}

std::string Cell(int row, int col) {
  const auto text = ShownText();
  // Two bytes a cell, character then attribute. With 80 columns, row 2 column 3 is at (80 + 2) * 2
  // = 164, its attribute at 165.
  const size_t at = static_cast<size_t>(((row - 1) * kTextCols + (col - 1)) * 2);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02x %02x\n", text[at], text[at + 1]);
  return buf;
}

// Text as lines, then "end".
std::string Lines(const std::string& text) {
  std::string out = text;
  // Adds a missing last line end so that "end" stands on a line of its own; empty text gives just
  // "end".
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out + "end\n";
}

bool TextMode() {
  auto lock = TheVideo().Lock();
  return TheVideo().Mem().mode == VideoMode::Text;
}

std::string Snap(const std::string& file) {
  // Kept on the heap because a FrameInput holds a whole graphics page.
  auto frame = std::make_unique<render::FrameInput>();
  render::CaptureWhole(TheVideo(), *frame, render::kLongestCommandMs);
  if (auto why = snapshot::WritePng(*frame, file)) return "error " + *why + "\n";
  return "ok\n";
}

}  // namespace

std::optional<std::string> Server::Start(const std::string& path, bool pointerWhileConnected) {
  // Makes a second Start replace the first; without a running thread Stop does nothing.
  Stop();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its closing zero as well, which the memcpy below copies with it.
  if (path.empty() || path.size() >= sizeof addr.sun_path)
    return "control socket path must be 1.." + std::to_string(sizeof addr.sun_path - 1) + " bytes";
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  // Only a socket left by an earlier run is removed; any other file stays.
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return path + " exists and is not a socket";
    if (unlink(path.c_str()) != 0) return Errno(("cannot remove " + path).c_str());
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Errno("socket");
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    // The reason is built before close, which may overwrite errno.
    std::string why = Errno(path.c_str());
    close(fd);
    return why;
  }
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) {
    std::string why = Errno("eventfd");
    close(fd);
    // bind has already created the socket file, and Stop will not remove it because no thread was
    // started.
    unlink(path.c_str());
    return why;
  }
  // The members are set before the thread starts, since Run reads them without a lock.
  listenFd_ = fd;
  path_ = path;
  pointerWhileConnected_ = pointerWhileConnected;
  thread_ = std::thread([this] { Run(); });
  return std::nullopt;
}

void Server::Stop() {
  // A joinable thread is the mark of a successful Start, so Start cleans up after its own
  // failures.
  if (!thread_.joinable()) return;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(stopFd_, &one, sizeof one);
  // Run uses both descriptors until it returns, so they are closed only after the join.
  thread_.join();
  close(listenFd_);
  close(stopFd_);
  listenFd_ = stopFd_ = -1;
  unlink(path_.c_str());
}

bool Server::Stopping() const {
  // A zero timeout makes this a look, not a wait, and it leaves the eventfd's count untouched, so
  // later calls give the same answer.
  pollfd p{stopFd_, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

void Server::Run() {
  for (;;) {
    pollfd fds[2] = {{stopFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the listening socket, so a stop wins over a client that arrives at the same
    // moment.
    if (fds[0].revents) return;
    if (!(fds[1].revents & POLLIN)) continue;
    // The client does not block, so every wait for it happens in a poll that also watches stopFd_.
    int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) continue;
    if (pointerWhileConnected_) mouse::SetPresent(true);
    Serve(client);
    if (pointerWhileConnected_) mouse::SetPresent(false);
    close(client);
    if (Stopping()) return;
  }
}

bool Server::Send(int client, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // send may take only part of the text, so done marks where to go on. MSG_NOSIGNAL turns a
    // closed connection into an error return instead of a SIGPIPE that could end the process.
    ssize_t n = send(client, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    // A client that does not read must not keep the machine from ending.
    pollfd fds[2] = {{stopFd_, POLLIN, 0}, {client, POLLOUT, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if (fds[0].revents) return false;
  }
  return true;
}

// One client is served at a time; one that comes meanwhile is told so at
// once rather than left waiting without an answer.
void Server::TurnAwayWaiting() {
  // One at a time, as poll reports them: the listening socket blocks.
  const int waiting = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (waiting < 0) return;
  static const char kBusy[] = "error busy\n";
  [[maybe_unused]] ssize_t n = send(waiting, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL);
  close(waiting);
}

void Server::Serve(int client) {
  std::string pending;
  bool discarding = false;  // inside a line that grew too long
  char buf[1024];
  for (;;) {
    pollfd fds[3] = {{stopFd_, POLLIN, 0}, {client, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    if (fds[2].revents & POLLIN) TurnAwayWaiting();
    // Any event leads to recv, not just POLLIN: a hang-up or an error then shows as a result of 0
    // or below and ends the session.
    if (!fds[1].revents) continue;
    ssize_t n = recv(client, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) return;
    pending.append(buf, static_cast<size_t>(n));
    // One recv may bring several lines, or part of one. Whole lines are answered in order, and the
    // remainder waits in pending.
    for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      std::string answer;
      if (discarding || line.size() > kMaxLine) {
        discarding = false;
        answer = "error line too long\n";
      } else {
        answer = Execute(line, client);
      }
      if (!Send(client, answer)) return;
    }
    // Bounds the memory a line without an end can take. After 5000 bytes without a line end
    // pending is emptied, and when the line end comes the whole line gets a single "line too
    // long".
    if (pending.size() > kMaxLine) {
      discarding = true;
      pending.clear();
    }
  }
}

// Returns the complete answer with its line ends. An empty answer sends nothing, and Serve then
// finds the hang-up at its next recv.
std::string Server::Execute(std::string_view line, int client) {
  Command command = Parse(line);
  if (auto* e = std::get_if<ParseError>(&command)) return "error " + e->why + "\n";
  if (auto* k = std::get_if<KeysCommand>(&command)) {
    // PushKey wakes the program.
    return PushKeys(k->keys, [this] { return Stopping(); }) ? "ok\n"
                                                            : "error keyboard buffer full\n";
  }
  if (auto* m = std::get_if<MouseCommand>(&command)) {
    mouse::Feed(m->x, m->y, m->buttons);
    return "ok\n";
  }
  if (auto* s = std::get_if<SnapCommand>(&command)) return Snap(s->file);
  if (std::holds_alternative<ScreenCommand>(command)) return ScreenDump();
  if (auto* c = std::get_if<CellCommand>(&command)) return Cell(c->row, c->col);
  if (std::holds_alternative<ModeCommand>(command)) {
    auto lock = TheVideo().Lock();
    return TheVideo().Mem().mode == VideoMode::Text ? "text\n" : "graphics\n";
  }
  // Parse has made sure that first is at least 1 and count at least 0, so neither cast wraps.
  if (auto* b = std::get_if<ScrollbackCommand>(&command))
    return Lines(
        text::ScrollbackText(static_cast<size_t>(b->first - 1), static_cast<size_t>(b->count)));
  if (auto* sel = std::get_if<SelectCommand>(&command)) {
    if (!TextMode()) return "error not in text mode\n";
    text::SelectCells({sel->fromRow, sel->fromCol}, {sel->toRow, sel->toCol});
    clipboard::Copy(text::SelectionText());
    return "ok\n";
  }
  if (std::holds_alternative<ClipboardCommand>(command)) return Lines(clipboard::Copied());
  if (auto* p = std::get_if<PasteCommand>(&command)) {
    clipboard::DeliverPaste(p->text);
    return "ok\n";
  }
  if (auto* i = std::get_if<IdleCommand>(&command)) {
    // Idleness is tested before the limit, so "idle 0" succeeds at once, and a request above
    // kIdleLimitMs can still be met when the program has been idle for a while already.
    for (int waited = 0;; waited += kCheckEveryMs) {
      if (IdleForMs() >= i->ms) return "ok\n";
      if (waited >= kIdleLimitMs) return "timeout\n";
      if (Stopping()) return "error the program has ended\n";
      // A client that hung up needs no answer.
      pollfd p{client, POLLRDHUP, 0};
      if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP))) return "";
      SleepMs(kCheckEveryMs);
    }
  }
  // Each alternative of Command has a branch above; this is reached only if one is added without
  // its own.
  return "error unknown command\n";
}

}  // namespace platform::control

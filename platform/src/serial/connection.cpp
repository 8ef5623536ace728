// TCP connections for the network lines and the modem's calls.
#include "serial/connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "serial/byte_queue.h"
#include "serial/telnet_codec.h"

namespace platform::serial {
namespace {

// Input is read from the socket only while it holds less than this, so a
// program that does not read pushes back on the peer through TCP.
constexpr size_t kInputLimit = 64 * 1024;
// Write accepts data while less than this waits for the socket. Answers to
// the host's negotiation come on top, up to kOutgoingReadLimit.
constexpr size_t kOutputLimit = 64 * 1024;
static_assert(kOutputLimit < kOutgoingReadLimit, "the program's own data never pauses reading");
struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

AddrList Lookup(const std::string& host, uint16_t port, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* result = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &result) != 0) return nullptr;
  return AddrList(result);
}

// A name lookup on a helper thread. The resolver may take many seconds (several
// servers, retries each); the program keeps running meanwhile and polls
// wakeFd, which the helper signals when the answer is in. The helper owns a
// share, so a call given up early leaves it to finish alone.
struct PendingLookup {
  PendingLookup() : wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~PendingLookup() {
    if (wakeFd >= 0) close(wakeFd);
  }
  PendingLookup(const PendingLookup&) = delete;
  PendingLookup& operator=(const PendingLookup&) = delete;

  std::mutex mutex;
  bool done = false;
  AddrList result;
  const int wakeFd;
};

std::shared_ptr<PendingLookup> StartLookup(const std::string& host, uint16_t port) {
  auto lookup = std::make_shared<PendingLookup>();
  std::thread([lookup, host, port] {
    AddrList found = Lookup(host, port, 0);
    std::lock_guard<std::mutex> lock(lookup->mutex);
    lookup->result = std::move(found);
    lookup->done = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(lookup->wakeFd, &one, sizeof one);
  }).detach();
  return lookup;
}

class TcpConnection final : public Connection {
 public:
  TcpConnection(AddrList addresses, bool telnet) : addresses_(std::move(addresses)) {
    if (telnet) telnet_ = std::make_unique<TelnetCodec>();
    next_ = addresses_.get();
    TryNextAddress();
  }
  // Connecting while the name is looked up; the wake descriptor stands in for
  // the socket until then.
  TcpConnection(std::shared_ptr<PendingLookup> lookup, bool telnet) : lookup_(std::move(lookup)) {
    if (telnet) telnet_ = std::make_unique<TelnetCodec>();
  }
  ~TcpConnection() override { Close(); }

  int Fd() const override { return lookup_ ? lookup_->wakeFd : fd_; }
  bool WantsRead() const override {
    return lookup_ != nullptr || (state_ == State::Open && MayRead());
  }
  bool WantsWrite() const override {
    if (lookup_) return false;
    return state_ == State::Connecting || (state_ == State::Open && !Outgoing().Empty());
  }
  State GetState() const override { return state_; }

  State Service() override {
    if (lookup_) FinishLookup();
    if (state_ == State::Connecting && fd_ >= 0) FinishConnect();
    if (state_ == State::Open) {
      // Sending first: a queue the host has drained lets reading resume now.
      Flush();
      ReadSocket();
      Flush();
    }
    return state_;
  }

  size_t Read(uint8_t* buf, size_t max) override {
    const size_t n = input_.Take(buf, max);
    // Room again: take what the socket holds now rather than at the next poll.
    if (n != 0 && state_ == State::Open) ReadSocket();
    return n;
  }

  size_t InputQueued() const override { return input_.Size(); }

  size_t Write(const uint8_t* buf, size_t n) override {
    if (state_ == State::Closed) return 0;
    // Takes as long as the socket does, then up to the limit besides.
    size_t accepted = 0;
    while (accepted < n) {
      const size_t queued = Outgoing().Size();
      if (queued >= kOutputLimit) break;
      const size_t now = std::min(n - accepted, kOutputLimit - queued);
      if (telnet_) {
        telnet_->Send(buf + accepted, now);
      } else {
        output_.Append(buf + accepted, now);
      }
      accepted += now;
      if (state_ != State::Open) break;
      Flush();
    }
    return accepted;
  }

  size_t OutputQueued() const override { return Outgoing().Size(); }

  void Close() override {
    lookup_.reset();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    state_ = State::Closed;
    Outgoing().Clear();
  }

  std::string Failure() const override { return failure_; }

 private:
  ByteQueue& Outgoing() { return telnet_ ? telnet_->Wire() : output_; }
  const ByteQueue& Outgoing() const { return telnet_ ? telnet_->Wire() : output_; }

  bool MayRead() const {
    return input_.Size() < kInputLimit && Outgoing().Size() < kOutgoingReadLimit;
  }

  // Starts a non-blocking connect to the next address; Closed when none is left.
  void TryNextAddress() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    while (next_ != nullptr) {
      const addrinfo* address = next_;
      next_ = address->ai_next;
      fd_ = socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                   address->ai_protocol);
      if (fd_ < 0) {
        failure_ = std::strerror(errno);
        continue;
      }
      int one = 1;
      setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (connect(fd_, address->ai_addr, address->ai_addrlen) == 0) {
        state_ = State::Open;
        failure_.clear();
        return;
      }
      if (errno == EINPROGRESS) {
        state_ = State::Connecting;
        return;
      }
      failure_ = std::strerror(errno);
      close(fd_);
      fd_ = -1;
    }
    Close();
  }

  void FinishLookup() {
    {
      std::lock_guard<std::mutex> lock(lookup_->mutex);
      if (!lookup_->done) return;
      addresses_ = std::move(lookup_->result);
    }
    lookup_.reset();
    next_ = addresses_.get();
    if (!next_) failure_ = "the name does not resolve";
    TryNextAddress();  // no address at all: Closed
  }

  void FinishConnect() {
    pollfd p{fd_, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0) return;  // still under way
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    if (error == 0) {
      state_ = State::Open;
      failure_.clear();
    } else {
      failure_ = std::strerror(error);
      TryNextAddress();  // refused there: another address of the host may listen
    }
  }

  void ReadSocket() {
    uint8_t chunk[kReadChunk];
    while (state_ == State::Open && MayRead()) {
      const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
      if (got > 0) {
        if (telnet_) {
          telnet_->Receive(chunk, static_cast<size_t>(got), input_);
        } else {
          input_.Append(chunk, static_cast<size_t>(got));
        }
        if (sendFailed_) Outgoing().Clear();  // answers nobody can take
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (sendFailed_) Close();  // all there was is read
        return;
      }
      if (got < 0 && errno == EINTR) continue;
      Close();  // the peer ended the call; what was received stays readable
    }
  }

  void Flush() {
    ByteQueue& out = Outgoing();
    if (sendFailed_) out.Clear();
    while (state_ == State::Open && !out.Empty()) {
      const ssize_t sent = send(fd_, out.Front(), out.Size(), MSG_NOSIGNAL);
      if (sent > 0) {
        out.Drop(static_cast<size_t>(sent));
        continue;
      }
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (sent < 0 && errno == EINTR) continue;
      // The host reset the call. It may have sent more before it went, left
      // unread while the queue was full: that is read, then the call closes.
      sendFailed_ = true;
      out.Clear();
    }
  }

  std::shared_ptr<PendingLookup> lookup_;
  AddrList addresses_;
  const addrinfo* next_ = nullptr;
  int fd_ = -1;
  State state_ = State::Connecting;
  std::string failure_;
  bool sendFailed_ = false;
  std::unique_ptr<TelnetCodec> telnet_;
  ByteQueue input_;   // data bytes received
  ByteQueue output_;  // bytes for the wire when not telnet
};

}  // namespace

std::unique_ptr<Connection> Connect(const std::string& host, uint16_t port, bool telnet) {
  AddrList addresses = Lookup(host, port, AI_NUMERICHOST);
  if (!addresses && host == "localhost") addresses = Lookup(host, port, 0);
  if (addresses) return std::make_unique<TcpConnection>(std::move(addresses), telnet);
  if (host.empty()) return nullptr;
  return std::make_unique<TcpConnection>(StartLookup(host, port), telnet);
}

}  // namespace platform::serial

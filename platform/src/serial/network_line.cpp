// telnet:HOST:PORT and tcp:HOST:PORT lines. The connection is made when the
// port opens and belongs to the line, as a call belongs to a modem: closing
// the port keeps it, dropping DTR ends it, the next opening makes a new one.
#include <poll.h>

#include "platform/system.h"
#include "serial/connection_line.h"

namespace platform::serial {
namespace {

// Open waits this long for the host to answer. A refusal comes at once; a
// host that does not answer at all makes the opening fail after it.
constexpr uint64_t kConnectWaitMs = 5000;

class NetworkLine final : public ConnectionLine {
 public:
  NetworkLine(std::string host, uint16_t port, bool telnet)
      : host_(std::move(host)), port_(port), telnet_(telnet) {}

  // Each opening of a port whose host could not be reached tries again.
  bool Open(uint32_t baud) override {
    StartPacing(baud);
    if (!connection_ || connection_->GetState() == Connection::State::Closed) {
      if (!ConnectNow()) return false;
    }
    problem_.clear();
    open_ = true;
    return true;
  }

  std::string Describe() const override {
    const bool ipv6 = host_.find(':') != std::string::npos;
    const std::string host = ipv6 ? "[" + host_ + "]" : host_;
    return (telnet_ ? "telnet:" : "tcp:") + host + ":" + std::to_string(port_);
  }

 private:
  bool ConnectNow() {
    connection_ = Connect(host_, port_, telnet_);
    if (!connection_) {
      problem_ = "no host";
      return false;
    }
    const uint64_t deadline = RealNowMs() + kConnectWaitMs;
    while (connection_->Service() == Connection::State::Connecting) {
      const uint64_t now = RealNowMs();
      if (now >= deadline) break;
      // The connect wants the socket writable; a name lookup signals readable.
      const short events = static_cast<short>((connection_->WantsRead() ? POLLIN : 0) |
                                              (connection_->WantsWrite() ? POLLOUT : 0));
      pollfd p{connection_->Fd(), events, 0};
      poll(&p, 1, static_cast<int>(deadline - now));
    }
    if (connection_->GetState() != Connection::State::Open) {
      problem_ = connection_->GetState() == Connection::State::Connecting ? "no answer"
                                                                          : connection_->Failure();
      if (problem_.empty()) problem_ = "not connected";
      connection_.reset();
      return false;
    }
    Watch(true);
    return true;
  }

  std::string host_;
  uint16_t port_;
  bool telnet_;
};

}  // namespace

std::unique_ptr<Line> MakeNetworkLine(const std::string& host, uint16_t port, bool telnet) {
  return std::make_unique<NetworkLine>(host, port, telnet);
}

}  // namespace platform::serial

// telnet:HOST:PORT and tcp:HOST:PORT lines. The connection is made when the
// port opens and belongs to the line, as a call belongs to a modem: closing
// the port keeps it, dropping DTR ends it, the next opening makes a new one.
#include <poll.h>

#include "platform/system.h"
#include "serial/connection.h"
#include "serial/stream_line.h"

namespace platform::serial {
namespace {

// Open waits this long for the host to answer. A refusal comes at once; a
// host that does not answer at all makes the opening fail after it.
constexpr uint64_t kConnectWaitMs = 5000;

class NetworkLine final : public StreamLine {
 public:
  NetworkLine(std::string host, uint16_t port, bool telnet)
      : host_(std::move(host)), port_(port), telnet_(telnet) {}

  bool Open(uint32_t baud) override {
    StartPacing(baud);
    if (!connection_ || connection_->GetState() == Connection::State::Closed) {
      if (!ConnectNow()) return false;
    }
    open_ = true;
    return true;
  }

  void SetDtr(bool on) override {
    if (dtr_ && !on) HangUp();
    dtr_ = on;
  }

  bool Dcd() override { return HostConnected() || InputWaiting() != 0; }

  size_t OutputQueued() const override { return connection_ ? connection_->OutputQueued() : 0; }

  std::string Describe() const override {
    const bool ipv6 = host_.find(':') != std::string::npos;
    const std::string host = ipv6 ? "[" + host_ + "]" : host_;
    return (telnet_ ? "telnet:" : "tcp:") + host + ":" + std::to_string(port_);
  }

  void AddPollFds(std::vector<pollfd>& fds) override {
    if (!connection_ || connection_->Fd() < 0) return;
    short events = 0;
    if (connection_->WantsRead()) events |= POLLIN;
    if (connection_->WantsWrite()) events |= POLLOUT;
    // A descriptor with nothing asked of it is left out: poll would still
    // report its hang-up, again and again.
    if (events != 0) fds.push_back({connection_->Fd(), events, 0});
  }

  void Service() override {
    if (!connection_) return;
    connection_->Service();
    ServicePacing();
    // Gone and read to the end: nothing left to watch.
    if (!HostConnected() && connection_->InputQueued() == 0) {
      connection_.reset();
      Watch(false);
    }
  }

 protected:
  size_t InputWaiting() const override { return connection_ ? connection_->InputQueued() : 0; }
  size_t TakeInput(uint8_t* buf, size_t max) override {
    return connection_ ? connection_->Read(buf, max) : 0;
  }
  size_t PutOutput(const uint8_t* buf, size_t n) override { return connection_->Write(buf, n); }
  bool HostConnected() const override {
    return connection_ && connection_->GetState() == Connection::State::Open;
  }

 private:
  bool ConnectNow() {
    connection_ = Connect(host_, port_, telnet_);
    if (!connection_) return false;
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
      connection_.reset();
      return false;
    }
    Watch(true);
    return true;
  }

  void HangUp() {
    if (!connection_) return;
    connection_->Close();
    connection_.reset();
    Watch(false);
  }

  std::string host_;
  uint16_t port_;
  bool telnet_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace

std::unique_ptr<Line> MakeNetworkLine(const std::string& host, uint16_t port, bool telnet) {
  return std::make_unique<NetworkLine>(host, port, telnet);
}

}  // namespace platform::serial

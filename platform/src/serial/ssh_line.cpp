// ssh:[USER@]HOST[:PORT] lines. As with telnet: the call belongs to the
// line: closing the port keeps it, dropping DTR ends it. Opening the port
// starts the call and returns at once; the handshake (and its questions)
// runs while the program does, and DCD rises when the channel is open.
#include <poll.h>

#include "serial/ssh_connection.h"
#include "serial/stream_line.h"

namespace platform::serial {
namespace {

class SshLine final : public StreamLine {
 public:
  explicit SshLine(SshAddress address) : address_(std::move(address)) {}

  bool Open(uint32_t baud) override {
    StartPacing(baud);
    if (!connection_) {
      problem_.clear();
      connection_ = ConnectSsh(address_);
      Watch(true);
    }
    open_ = true;
    return true;
  }

  std::string Problem() const override { return problem_; }

  void SetDtr(bool on) override {
    if (dtr_ && !on) HangUp();
    dtr_ = on;
  }

  bool Dcd() override { return HostConnected() || InputWaiting() != 0; }

  size_t OutputQueued() const override { return connection_ ? connection_->OutputQueued() : 0; }

  std::string Describe() const override {
    std::string text = "ssh:";
    if (!address_.user.empty()) text += address_.user + "@";
    const bool ipv6 = address_.host.find(':') != std::string::npos;
    text += ipv6 ? "[" + address_.host + "]" : address_.host;
    if (address_.port != kSshPort) text += ":" + std::to_string(address_.port);
    return text;
  }

  void AddPollFds(std::vector<pollfd>& fds) override {
    if (!connection_ || connection_->Fd() < 0) return;
    short events = 0;
    if (connection_->WantsRead()) events |= POLLIN;
    if (connection_->WantsWrite()) events |= POLLOUT;
    if (events != 0) fds.push_back({connection_->Fd(), events, 0});
  }

  void Service() override {
    if (!connection_) return;
    connection_->Service();
    ServicePacing();
    if (connection_->GetState() == Connection::State::Closed && connection_->InputQueued() == 0) {
      problem_ = connection_->Failure();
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
  void HangUp() {
    if (!connection_) return;
    connection_->Close();
    connection_.reset();
    Watch(false);
  }

  SshAddress address_;
  std::unique_ptr<Connection> connection_;
  std::string problem_;
};

}  // namespace

std::unique_ptr<Line> MakeSshLine(const std::string& address) {
  std::optional<SshAddress> parsed = ParseSshAddress(address);
  if (!parsed) return nullptr;
  return std::make_unique<SshLine>(std::move(*parsed));
}

}  // namespace platform::serial

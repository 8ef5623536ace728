// ssh:[USER@]HOST[:PORT] lines. As with telnet: the call belongs to the
// line: closing the port keeps it, dropping DTR ends it. Opening the port
// starts the call and returns at once; the handshake (and its questions)
// runs while the program does, and DCD rises when the channel is open.
#include "serial/connection_line.h"
#include "serial/ssh_connection.h"

namespace platform::serial {
namespace {

class SshLine final : public ConnectionLine {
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

  std::string Describe() const override {
    std::string text = "ssh:";
    if (!address_.user.empty()) text += address_.user + "@";
    const bool ipv6 = address_.host.find(':') != std::string::npos;
    text += ipv6 ? "[" + address_.host + "]" : address_.host;
    if (address_.port != kSshPort) text += ":" + std::to_string(address_.port);
    return text;
  }

 private:
  // The connection's reason for ending is what Problem says afterwards.
  void Dropped() override { problem_ = connection_->Failure(); }

  SshAddress address_;
};

}  // namespace

std::unique_ptr<Line> MakeSshLine(const std::string& address) {
  std::optional<SshAddress> parsed = ParseSshAddress(address);
  if (!parsed) return nullptr;
  return std::make_unique<SshLine>(std::move(*parsed));
}

}  // namespace platform::serial

// What the lines over a Connection (telnet:, tcp:, ssh:) share: the call
// belongs to the line, as a call belongs to a modem: closing the port keeps
// it, dropping DTR ends it, and DCD stays up until the host's last bytes have
// been read.
#pragma once

#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include "serial/connection.h"
#include "serial/stream_line.h"

namespace platform::serial {

class ConnectionLine : public StreamLine {
 public:
  std::string Problem() const override { return problem_; }

  void SetDtr(bool on) override {
    if (dtr_ && !on) HangUp();
    dtr_ = on;
  }

  bool Dcd() override { return HostConnected() || InputWaiting() != 0; }

  size_t OutputQueued() const override { return connection_ ? connection_->OutputQueued() : 0; }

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
    if (connection_->GetState() == Connection::State::Closed && connection_->InputQueued() == 0) {
      Dropped();
      connection_.reset();
      Watch(false);
    }
  }

 protected:
  // The host went away and its bytes have all been read; the connection is
  // still there to ask why.
  virtual void Dropped() {}

  size_t InputWaiting() const override { return connection_ ? connection_->InputQueued() : 0; }
  size_t TakeInput(uint8_t* buf, size_t max) override {
    return connection_ ? connection_->Read(buf, max) : 0;
  }
  size_t PutOutput(const uint8_t* buf, size_t n) override { return connection_->Write(buf, n); }
  bool HostConnected() const override {
    return connection_ && connection_->GetState() == Connection::State::Open;
  }

  void HangUp() {
    if (!connection_) return;
    connection_->Close();
    connection_.reset();
    Watch(false);
  }

  std::unique_ptr<Connection> connection_;
  std::string problem_;
};

}  // namespace platform::serial

/*
 * Runs one telnet session on a socket through libtelnet's callback. Incoming bytes go from Read
 * through telnet_recv to OnEvent, which appends the data to the string Read was given. What
 * libtelnet wants sent, negotiation included, gathers in pending_ and leaves by Flush.
 */
#include "telnet_link.h"

#include <unistd.h>

#include <cerrno>

namespace {

const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

}  // namespace

TelnetLink::TelnetLink(int fd) : fd_(fd) {
  // The requests below only fill pending_ by way of OnEvent; they reach the socket at the first
  // Flush, which Send and a Read that got bytes also call.
  telnet_ = telnet_init(kOptions, &TelnetLink::OnEvent, 0, this);
  // The board echoes (or draws) what it wants shown, and everything is binary.
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
}

TelnetLink::~TelnetLink() {
  if (telnet_) telnet_free(telnet_);
  close(fd_);
}

void TelnetLink::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  auto* link = static_cast<TelnetLink*>(self);
  switch (event->type) {
    case TELNET_EV_DATA:
      if (link->received_) link->received_->append(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_SEND:
      link->pending_.append(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_ERROR:
      link->failed_ = true;
      break;
    default:
      break;
  }
}

void TelnetLink::Send(std::string_view data) {
  telnet_send(telnet_, data.data(), data.size());
  Flush();
}

void TelnetLink::Flush() {
  while (!pending_.empty()) {
    const ssize_t n = write(fd_, pending_.data(), pending_.size());
    if (n <= 0) return;  // full (or gone: the next read says so)
    pending_.erase(0, static_cast<size_t>(n));
  }
}

bool TelnetLink::Read(std::string& data) {
  char buf[4096];
  const ssize_t n = read(fd_, buf, sizeof buf);
  if (n == 0) return false;
  // An empty socket or an interrupted call is no hang-up; other errors end the connection.
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  received_ = &data;
  telnet_recv(telnet_, buf, static_cast<size_t>(n));
  // The pointer is valid only during telnet_recv, so it is cleared before the caller's string can
  // go away.
  received_ = nullptr;
  Flush();
  return !failed_;
}

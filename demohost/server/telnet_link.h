// One caller's telnet connection: binary both ways, 0xFF doubled on the wire
// (libtelnet does the protocol), writes buffered while the socket is full.
#pragma once

#include <cstddef>
// libtelnet.h needs size_t declared first.
#include <libtelnet.h>

#include <string>
#include <string_view>

class TelnetLink {
 public:
  explicit TelnetLink(int fd);
  ~TelnetLink();
  TelnetLink(const TelnetLink&) = delete;
  TelnetLink& operator=(const TelnetLink&) = delete;

  int Fd() const { return fd_; }
  void Send(std::string_view data);
  // Reads what the socket has and appends the caller's data bytes; false
  // when the caller has gone.
  bool Read(std::string& data);
  // Writes what is pending as far as the socket takes it.
  void Flush();
  const std::string& Pending() const { return pending_; }

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  int fd_;
  telnet_t* telnet_ = nullptr;
  std::string pending_;
  std::string* received_ = nullptr;
  bool failed_ = false;
};

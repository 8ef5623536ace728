// A byte stream to a remote host: what a telnet: or tcp: line holds, and what
// the built-in modem holds while it has a call. Non-blocking throughout; the
// owner polls Fd() and calls Service().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::serial {

// The socket is read this many bytes at a time.
inline constexpr size_t kReadChunk = 16 * 1024;
// Reading pauses while this much waits to go out, so that a host which asks
// for answers (telnet negotiation) but never reads them is held back by TCP
// instead of growing the queue; it resumes once the queue is below again.
// The answers to the last read may pass it: a read of kReadChunk bytes
// brings at most 2.5 times as many.
inline constexpr size_t kOutgoingReadLimit = 256 * 1024;

class Connection {
 public:
  enum class State : uint8_t { Connecting, Open, Closed };

  virtual ~Connection() = default;
  virtual int Fd() const = 0;
  // True while the descriptor should be polled for reading: the input has
  // room and the output is below kOutgoingReadLimit. The socket is not read
  // otherwise, and polling it then would spin.
  virtual bool WantsRead() const { return true; }
  // True while the descriptor should also be polled for writing (a connect
  // in progress, output waiting for socket room).
  virtual bool WantsWrite() const = 0;
  // Completes a connect, reads what the socket has into the input, sends
  // queued output. Returns the state after the work.
  virtual State Service() = 0;
  virtual State GetState() const = 0;
  // Data bytes received (protocol bytes removed), without waiting.
  virtual size_t Read(uint8_t* buf, size_t max) = 0;
  // Data bytes received and not yet read.
  virtual size_t InputQueued() const { return 0; }
  // Data bytes to send (protocol escaping added); returns the count accepted.
  // Once sending has failed (the host reset the call) bytes are taken and
  // dropped.
  virtual size_t Write(const uint8_t* buf, size_t n) = 0;
  // Bytes waiting for the socket: data and the answers to the host.
  virtual size_t OutputQueued() const = 0;
  virtual void Close() = 0;
  // Why the connection closed without ever opening (a refusal, a name that
  // does not resolve); empty otherwise.
  virtual std::string Failure() const { return {}; }
};

// Starts a connection to host:port (a name or an address). With telnet set
// the stream speaks the telnet protocol: binary both ways, 0xFF doubled.
// A name is looked up without blocking: the connection stays Connecting
// meanwhile and becomes Closed when the name does not resolve. Returns
// nullptr only for an empty host.
std::unique_ptr<Connection> Connect(const std::string& host, uint16_t port, bool telnet);

}  // namespace platform::serial

// The telnet protocol of a client line, without a socket: bytes from the
// network in, data bytes and answers for the peer out; data bytes in, wire
// bytes out. Binary mode is asked for in both directions, the terminal type
// is "ANSI" and the window 80 x 24; other options are refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_queue.h"

struct telnet_t;
union telnet_event_t;

namespace platform::serial {

class TelnetCodec {
 public:
  // Queues the client's opening offers (binary both ways, go-ahead suppressed).
  TelnetCodec();
  ~TelnetCodec();
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  // Bytes as they came from the network, split anywhere. Data bytes are
  // appended to data; answers to negotiations go to Wire().
  void Receive(const uint8_t* bytes, size_t n, ByteQueue& data);
  // Data bytes for the peer, escaped for the wire, appended to Wire().
  void Send(const uint8_t* bytes, size_t n);
  // Everything for the network, in order.
  ByteQueue& Wire() { return wire_; }

  bool BinaryIn() const { return binaryIn_; }
  bool BinaryOut() const { return binaryOut_; }
  bool RemoteEcho() const { return remoteEcho_; }

 private:
  // Where a received byte falls in the protocol.
  enum class RxState : uint8_t {
    Data,
    Iac,
    Negotiation,
    SubOption,
    CompressV1,
    CompressV1End,
    SubData,
    SubDataIac,
    SubDiscard,
    SubDiscardIac,
  };

  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Handle(const telnet_event_t& event);
  void Forward(uint8_t b);
  void AfterCommand(uint8_t cmd);
  void ReceiveData(const uint8_t* bytes, size_t n, ByteQueue& data);

  telnet_t* telnet_ = nullptr;
  ByteQueue wire_;
  RxState rx_ = RxState::Data;
  size_t subLength_ = 0;
  bool pendingCr_ = false;  // the last data byte was CR: a NUL after it is padding
  bool binaryIn_ = false;
  bool binaryOut_ = false;
  bool remoteEcho_ = false;
};

}  // namespace platform::serial

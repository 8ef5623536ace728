// Telnet for the client lines. libtelnet keeps the option negotiation (the
// Q method of RFC 1143) and the answers; this class splits the data from the
// commands itself so that data never depends on the library's parser:
// - libtelnet runs its own parsers on some subnegotiations: MCCP switches it
//   to inflating the rest of the stream even when never negotiated, and some
//   versions mishandle an MCCPv1 "IAC SB 85 WILL" cut at the end of a read.
//   The MCCPv1 marker is taken here; of the rest only
//   TTYPE reaches libtelnet under its own number, every other subnegotiation
//   under a neutral one.
// - Subnegotiations are cut at kMaxSubnegotiation bytes (the rest, up to
//   IAC SE, is dropped), so a peer cannot grow a buffer without bound.
// - Data bytes are escaped here: doubling 0xFF is all libtelnet would do
//   without compression, and it would do it with one callback per byte.
#include "serial/telnet_codec.h"

#include <libtelnet.h>

#include <array>
#include <cstring>

namespace platform::serial {
namespace {

constexpr size_t kMaxSubnegotiation = 256;
// Stands in for the number of every subnegotiation other than TTYPE; binary
// mode has no subnegotiation of its own and nothing acts on one.
constexpr uint8_t kNeutralOption = TELNET_TELOPT_BINARY;
constexpr uint8_t kCompressV1 = 85;  // MCCP version 1, which libtelnet's header does not name
constexpr uint8_t kNul = 0;
constexpr uint8_t kCr = '\r';
constexpr char kTerminalType[] = "ANSI";
constexpr uint8_t kWindowColumns = 80, kWindowRows = 24;

// What the client agrees to: {option, we will, peer may}.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},   {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT}, {-1, 0, 0},
};

bool IsNegotiation(uint8_t cmd) {
  return cmd == TELNET_WILL || cmd == TELNET_WONT || cmd == TELNET_DO || cmd == TELNET_DONT;
}

}  // namespace

TelnetCodec::TelnetCodec() {
  telnet_ = telnet_init(kOptions, &TelnetCodec::OnEvent, 0, this);
  if (telnet_ == nullptr) return;  // out of memory: data still flows, nothing is negotiated
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
}

TelnetCodec::~TelnetCodec() {
  if (telnet_ != nullptr) telnet_free(telnet_);
}

void TelnetCodec::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  static_cast<TelnetCodec*>(self)->Handle(*event);
}

void TelnetCodec::Handle(const telnet_event_t& event) {
  switch (event.type) {
    case TELNET_EV_SEND:
      wire_.Append(reinterpret_cast<const uint8_t*>(event.data.buffer), event.data.size);
      break;
    case TELNET_EV_WILL:
      if (event.neg.telopt == TELNET_TELOPT_BINARY) binaryIn_ = true;
      if (event.neg.telopt == TELNET_TELOPT_ECHO) remoteEcho_ = true;
      break;
    case TELNET_EV_WONT:
      if (event.neg.telopt == TELNET_TELOPT_BINARY) binaryIn_ = false;
      if (event.neg.telopt == TELNET_TELOPT_ECHO) remoteEcho_ = false;
      break;
    case TELNET_EV_DO:
      if (event.neg.telopt == TELNET_TELOPT_BINARY) binaryOut_ = true;
      if (event.neg.telopt == TELNET_TELOPT_NAWS) {
        const char size[] = {0, static_cast<char>(kWindowColumns), 0,
                             static_cast<char>(kWindowRows)};
        telnet_subnegotiation(telnet_, TELNET_TELOPT_NAWS, size, sizeof size);
      }
      break;
    case TELNET_EV_DONT:
      if (event.neg.telopt == TELNET_TELOPT_BINARY) binaryOut_ = false;
      break;
    case TELNET_EV_TTYPE:
      if (event.ttype.cmd == TELNET_TTYPE_SEND) telnet_ttype_is(telnet_, kTerminalType);
      break;
    default:  // NOP, GA and the like, warnings about malformed commands
      break;
  }
}

void TelnetCodec::Forward(uint8_t b) {
  if (telnet_ == nullptr) return;
  const char c = static_cast<char>(b);
  telnet_recv(telnet_, &c, 1);
}

// The state after IAC cmd has been handed to libtelnet.
void TelnetCodec::AfterCommand(uint8_t cmd) {
  if (cmd == TELNET_SB) {
    rx_ = RxState::SubOption;
  } else if (IsNegotiation(cmd)) {
    rx_ = RxState::Negotiation;
  } else {
    rx_ = RxState::Data;
  }
}

void TelnetCodec::ReceiveData(const uint8_t* bytes, size_t n, ByteQueue& data) {
  if (binaryIn_) {
    data.Append(bytes, n);
    pendingCr_ = false;
    return;
  }
  // Outside binary mode a bare CR travels as CR NUL; the NUL is not data.
  for (size_t i = 0; i < n; ++i) {
    if (!(pendingCr_ && bytes[i] == kNul)) data.Push(bytes[i]);
    pendingCr_ = bytes[i] == kCr;
  }
}

void TelnetCodec::Receive(const uint8_t* bytes, size_t n, ByteQueue& data) {
  size_t i = 0;
  while (i < n) {
    const uint8_t b = bytes[i];
    switch (rx_) {
      case RxState::Data: {
        const void* iac = std::memchr(bytes + i, TELNET_IAC, n - i);
        const size_t end = iac ? static_cast<size_t>(static_cast<const uint8_t*>(iac) - bytes) : n;
        ReceiveData(bytes + i, end - i, data);
        // Escaped 0xFF bytes in a row (the graphics stream is full of them)
        // are taken here in one go rather than through the Iac state.
        size_t k = end;
        while (k + 1 < n && bytes[k] == TELNET_IAC && bytes[k + 1] == TELNET_IAC) k += 2;
        if (k != end) {
          data.AppendRepeat(TELNET_IAC, (k - end) / 2);
          pendingCr_ = false;
        }
        if (k < n && bytes[k] == TELNET_IAC) {
          rx_ = RxState::Iac;
          ++k;
        }
        i = k;
        continue;
      }
      case RxState::Iac:
        if (b == TELNET_IAC) {  // an escaped 0xFF data byte
          ReceiveData(&b, 1, data);
          rx_ = RxState::Data;
        } else {
          Forward(TELNET_IAC);
          Forward(b);
          AfterCommand(b);
        }
        break;
      case RxState::Negotiation:
        Forward(b);
        rx_ = RxState::Data;
        break;
      case RxState::SubOption:
        Forward(b == TELNET_TELOPT_TTYPE ? b : kNeutralOption);
        subLength_ = 0;
        rx_ = b == kCompressV1 ? RxState::CompressV1 : RxState::SubData;
        break;
      case RxState::CompressV1:
        if (b != TELNET_WILL) {
          rx_ = RxState::SubData;
          continue;  // an ordinary subnegotiation after all
        }
        // Old MCCP servers mark the start of compression with the malformed
        // IAC SB 85 WILL SE: take it whole, or its lone SE would leave the
        // rest of the session inside a subnegotiation.
        Forward(TELNET_IAC);
        Forward(TELNET_SE);
        rx_ = RxState::CompressV1End;
        break;
      case RxState::CompressV1End:
        rx_ = RxState::Data;
        if (b != TELNET_SE) continue;  // not the marker's end: data
        break;
      case RxState::SubData:
        if (b == TELNET_IAC) {
          Forward(b);
          rx_ = RxState::SubDataIac;
        } else if (subLength_ >= kMaxSubnegotiation) {
          // Too long to be anything we use: end it for libtelnet, drop the rest.
          Forward(TELNET_IAC);
          Forward(TELNET_SE);
          rx_ = RxState::SubDiscard;
        } else {
          Forward(b);
          ++subLength_;
        }
        break;
      case RxState::SubDataIac:
        Forward(b);
        if (b == TELNET_SE) {
          rx_ = RxState::Data;
        } else if (b == TELNET_IAC) {
          ++subLength_;
          rx_ = RxState::SubData;
        } else {
          // A command inside a subnegotiation: libtelnet ends the
          // subnegotiation there and takes the byte as the command.
          AfterCommand(b);
        }
        break;
      case RxState::SubDiscard:
        if (b == TELNET_IAC) rx_ = RxState::SubDiscardIac;
        break;
      case RxState::SubDiscardIac:
        if (b == TELNET_SE) {
          rx_ = RxState::Data;
        } else if (b == TELNET_IAC) {
          rx_ = RxState::SubDiscard;
        } else {
          Forward(TELNET_IAC);
          Forward(b);
          AfterCommand(b);
        }
        break;
    }
    ++i;
  }
}

void TelnetCodec::Send(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n;) {
    // Runs of bytes that need nothing added go out in one piece.
    size_t end = i;
    while (end < n && bytes[end] != TELNET_IAC && (binaryOut_ || bytes[end] != kCr)) ++end;
    wire_.Append(bytes + i, end - i);
    if (end == n) break;
    wire_.Push(bytes[end]);
    wire_.Push(bytes[end] == TELNET_IAC ? TELNET_IAC : kNul);
    i = end + 1;
  }
}

}  // namespace platform::serial

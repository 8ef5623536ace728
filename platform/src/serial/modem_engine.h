// The built-in modem's AT engine: bytes from the program (the DTE) in, bytes
// for the program and requests for the call out. No I/O and no clock of its
// own: the caller passes the time with every event and carries out the
// requests (dial, hang up) and the data for the call.
//
// Dial strings (after ATD, ATDT or ATDP; spaces are ignored):
//   host            telnet to host, port 23
//   host:port       telnet to host:port ("[v6addr]:port" for IPv6 literals)
//   tcp:host:port   raw TCP, no telnet protocol (port 23 when left out)
//   telnet:host...  telnet, the same as without the prefix
//   ssh:[user@]host[:port]  an SSH call (port 22 when left out)
//   5551234         a telephone number (digits and , - ( ) * # W ! @ only):
//                   there is no telephone line, so it ends in NO CARRIER
//                   after kPhoneDialMs
// After ATD a first T or P is the tone/pulse modifier, as on any modem:
// "ATDtelnet.org" dials "elnet.org"; write "ATDTtelnet.org". Only a leading
// "tcp:", "telnet:" or "ssh:" is read as the kind of call instead.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::serial::modem {

// ---- The mode table -------------------------------------------------------
enum class Mode : uint8_t {
  Command,        // no call: AT command lines
  Dialling,       // waiting for the call to connect (S7)
  OnlineData,     // a call, data mode, a byte came within the guard time
  OnlineQuiet,    // a call, data mode, the guard time has passed without a byte
  Escape1,        // one escape character (S2) after the guard time
  Escape2,        // two
  Escape3,        // three: the guard time after them completes the escape
  OnlineCommand,  // a call held, AT command lines (after +++)
  Count
};

enum class Event : uint8_t {
  EscapeChar,      // the S2 byte from the program
  OtherByte,       // any other byte from the program
  GuardElapsed,    // S12 guard time without a byte from the program
  DialCommand,     // D in a command line
  OnlineCommand,   // O in a command line
  HangUpCommand,   // H0 or Z in a command line
  CallConnected,   // the dialled host answered
  CallFailed,      // refused, unreachable or unknown host
  CallEnded,       // the host hung up
  DialTimedOut,    // S7 passed while dialling
  DtrDropHangUp,   // DTR went off under &D2 or &D3
  DtrDropCommand,  // DTR went off under &D1
  Count
};

enum class Action : uint8_t {
  None,
  EditLine,   // the byte goes to the command-line editor
  SendData,   // the byte goes to the call
  StartDial,  // ask for the call
  Connected,  // CONNECT
  NoCarrier,  // drop any call or attempt, NO CARRIER
  HangUp,     // drop the call silently (the command line says OK)
  Escaped,    // OK: command mode with the call held
  Resumed,    // CONNECT: back to data mode
  Refused,    // ERROR
};

struct Step {
  Mode next;
  Action action;
  bool operator==(const Step&) const = default;
};

// The next mode and what to do for an event in a mode.
Step NextStep(Mode mode, Event event);

// ---- Results ---------------------------------------------------------------
// Numeric codes as Hayes defined them; CONNECT with a speed uses kConnectCodes.
enum class ResultCode : uint8_t {
  Ok = 0,
  Connect = 1,
  Ring = 2,
  NoCarrier = 3,
  Error = 4,
  Busy = 7,
  NoAnswer = 8,
};

// Numeric result of "CONNECT <speed>"; a speed not listed gives 1 (CONNECT).
struct ConnectCode {
  uint32_t speed;
  uint8_t code;
};
inline constexpr std::array<ConnectCode, 9> kConnectCodes{{{300, 1},
                                                           {1200, 5},
                                                           {2400, 10},
                                                           {4800, 11},
                                                           {9600, 12},
                                                           {19200, 14},
                                                           {38400, 28},
                                                           {57600, 18},
                                                           {115200, 19}}};

// ---- Dial strings -----------------------------------------------------------
struct DialTarget {
  enum class Kind : uint8_t { Host, Phone, Invalid };
  Kind kind = Kind::Invalid;
  std::string host;
  uint16_t port = 23;
  bool telnet = true;
  bool ssh = false;
  std::string user;  // ssh: the log-in name given before '@'
};
// The text after D (the T or P modifier included).
DialTarget ParseDialString(std::string_view text);

// ---- The engine -------------------------------------------------------------
struct CallRequest {
  enum class Kind : uint8_t { Dial, HangUp };
  Kind kind = Kind::HangUp;
  std::string host;
  uint16_t port = 0;
  bool telnet = true;
  bool ssh = false;
  std::string user;
};

inline constexpr int kRegisterCount = 13;     // S0..S12
inline constexpr size_t kMaxLineChars = 255;  // "AT" included
inline constexpr uint64_t kPhoneDialMs = 2000;

// Register numbers with a meaning here.
namespace reg {
inline constexpr int kEscapeChar = 2, kCr = 3, kLf = 4, kBackspace = 5, kCarrierWait = 7,
                     kGuardTime = 12;
}  // namespace reg

class Engine {
 public:
  Engine();

  // The speed the port was opened at: what CONNECT reports.
  void SetSpeed(uint32_t baud) { speed_ = baud; }

  void FromDte(const uint8_t* data, size_t n, uint64_t nowMs);
  void OnCallConnected(uint64_t nowMs);
  void OnCallFailed(uint64_t nowMs);
  void OnCallEnded(uint64_t nowMs);
  void SetDtr(bool on, uint64_t nowMs);
  // Runs the timers due by nowMs (guard times, dial time-outs).
  void Advance(uint64_t nowMs);
  // When Advance next has something to do.
  std::optional<uint64_t> NextDeadlineMs() const;

  // Output since the last call of each.
  std::vector<uint8_t> TakeToDte() { return std::exchange(toDte_, {}); }
  std::vector<uint8_t> TakeToCall() { return std::exchange(toCall_, {}); }
  std::vector<CallRequest> TakeRequests() { return std::exchange(requests_, {}); }
  size_t PendingToDte() const { return toDte_.size(); }

  Mode GetMode() const { return mode_; }
  // Data mode: bytes go between the program and the call.
  bool InDataMode() const;
  // A call is connected (data mode or command mode with the call held).
  bool CallUp() const { return InDataMode() || mode_ == Mode::OnlineCommand; }
  // DCD as the program sees it: the call under &C1, always on under &C0.
  bool Dcd() const { return !dcdFollowsCarrier_ || CallUp(); }
  uint8_t Register(int n) const { return regs_[n]; }

 private:
  enum class LineState : uint8_t { WaitA, WaitT, Body };
  void Apply(Event event, uint64_t nowMs, uint8_t byte = 0);
  void EditLine(uint8_t byte, uint64_t nowMs);
  void Execute(const std::string& body, uint64_t nowMs);
  // False on an error: the line stops there and answers ERROR.
  bool ExecuteOne(const std::string& body, size_t& i, uint64_t nowMs, bool& reported);
  void Reset();
  void StartDial(uint64_t nowMs);
  void EmitResult(ResultCode code);
  void EmitConnect();
  void EmitInfo(const std::string& text);
  void EmitVerbose(const std::string& text);
  void Echo(uint8_t byte);
  // S12 is in fiftieths of a second. Even S12=0 keeps a millisecond, so that
  // bytes that arrive together are never taken as separated by a pause.
  uint64_t GuardMs() const { return std::max<uint64_t>(uint64_t{regs_[reg::kGuardTime]} * 20, 1); }

  Mode mode_ = Mode::Command;
  std::array<uint8_t, kRegisterCount> regs_{};
  int currentRegister_ = 0;
  bool echo_ = true;
  bool verbose_ = true;
  bool quiet_ = false;
  int resultLevel_ = 4;  // X
  bool dcdFollowsCarrier_ = false;
  int dtrMode_ = 0;  // &D
  bool dtr_ = false;
  uint32_t speed_ = 38400;

  LineState lineState_ = LineState::WaitA;
  std::string line_;
  bool lineOverflow_ = false;
  std::string lastLine_;

  DialTarget pendingDial_;
  uint64_t dialDeadlineMs_ = 0;
  uint64_t lastDteMs_ = 0;  // last byte from the program in data mode

  std::vector<uint8_t> toDte_;
  std::vector<uint8_t> toCall_;
  std::vector<CallRequest> requests_;
};

}  // namespace platform::serial::modem

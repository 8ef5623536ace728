// The built-in modem's AT engine.
#include "serial/modem_engine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace platform::serial::modem {
namespace {

// Turns the bytes a program writes, and the events of a call, into replies for the program, data
// for the call and requests to dial or hang up; it makes no connection itself. FromDte, the OnCall
// methods and SetDtr first let Advance fire overdue timers, then hand an event to Apply, which
// takes the next mode and action from kTable. In the command modes bytes go through EditLine to
// Execute and ExecuteOne, which may call Apply again. Output gathers in toDte_, toCall_ and
// requests_, and time comes only from the caller's nowMs.
constexpr size_t kModes = static_cast<size_t>(Mode::Count);
constexpr size_t kEvents = static_cast<size_t>(Event::Count);

using enum Mode;
using enum Action;

// One row per mode, one column per event, in the order of enum Event. The
// online data modes differ only in how the escape sequence advances.
constexpr std::array<Step, kEvents> DataRow(Step escapeChar, Step otherByte, Step guardElapsed,
                                            Mode self) {
  // The first three steps depend on how far the escape has come; the rest are shared. Once a guard
  // time of silence has led to OnlineQuiet, three escape characters lead through Escape1 and
  // Escape2 to Escape3, and a second silence ends in OnlineCommand. A fourth escape character or
  // any other byte falls back to OnlineData, and a pause too early in the sequence returns to
  // OnlineQuiet.
  return {{escapeChar,
           otherByte,
           guardElapsed,
           {self, None},                // DialCommand: no command lines in data mode
           {self, None},                // OnlineCommand
           {self, None},                // HangUpCommand
           {self, None},                // CallConnected
           {self, None},                // CallFailed
           {Command, NoCarrier},        // CallEnded
           {self, None},                // DialTimedOut
           {Command, NoCarrier},        // DtrDropHangUp
           {OnlineCommand, Escaped}}};  // DtrDropCommand
}

// NextStep indexes this by the enum values, so rows must follow enum Mode and columns enum Event.
// A mode added without a row here would get a default-filled one, with no compile error.
constexpr std::array<std::array<Step, kEvents>, kModes> kTable{{
    // Command
    {{{Command, EditLine},
      {Command, EditLine},
      {Command, None},
      {Dialling, StartDial},
      {Command, NoCarrier},  // ATO without a call
      {Command, None},
      {Command, None},
      {Command, None},
      {Command, None},
      {Command, None},
      {Command, None},
      {Command, None}}},
    // Dialling: any byte from the program abandons the call, as on a real modem
    {{{Command, NoCarrier},
      {Command, NoCarrier},
      {Dialling, None},
      {Dialling, None},
      {Dialling, None},
      {Dialling, None},
      {OnlineData, Connected},
      {Command, NoCarrier},
      {Command, NoCarrier},
      {Command, NoCarrier},
      {Command, NoCarrier},
      {Command, NoCarrier}}},
    DataRow({OnlineData, SendData}, {OnlineData, SendData}, {OnlineQuiet, None}, OnlineData),
    DataRow({Escape1, SendData}, {OnlineData, SendData}, {OnlineQuiet, None}, OnlineQuiet),
    DataRow({Escape2, SendData}, {OnlineData, SendData}, {OnlineQuiet, None}, Escape1),
    DataRow({Escape3, SendData}, {OnlineData, SendData}, {OnlineQuiet, None}, Escape2),
    DataRow({OnlineData, SendData}, {OnlineData, SendData}, {OnlineCommand, Escaped}, Escape3),
    // OnlineCommand: the call is held
    {{{OnlineCommand, EditLine},
      {OnlineCommand, EditLine},
      {OnlineCommand, None},
      {OnlineCommand, Refused},  // no dialling over a call
      {OnlineData, Resumed},
      {Command, HangUp},
      {OnlineCommand, None},
      {OnlineCommand, None},
      {Command, NoCarrier},
      {OnlineCommand, None},
      {Command, NoCarrier},
      {OnlineCommand, None}}},
}};

// Takes uint8_t because toupper is undefined for negative values, which a plain char above 127 can
// be; callers cast first.
char Upper(uint8_t c) {
  return static_cast<char>(std::toupper(c));
}

bool StartsWithNoCase(const std::string& s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Upper(static_cast<uint8_t>(s[i])) != Upper(static_cast<uint8_t>(prefix[i]))) return false;
  return true;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads the digits at i (none reads as 0). Large values are held at a
// ceiling, so that any over-long number is simply out of range.
uint32_t ReadNumber(const std::string& s, size_t& i) {
  uint32_t v = 0;
  while (i < s.size() && IsDigit(s[i])) {
    // The ceiling is applied at each digit, so the product never exceeds 10,000,009 and cannot
    // wrap. "99999999" reads as 1000000, which fails the range checks of the commands, and i still
    // moves past all its digits.
    v = std::min<uint32_t>(v * 10 + static_cast<uint32_t>(s[i] - '0'), 1000000);
    ++i;
  }
  return v;
}

// Commands that init strings carry for real modems' features (speaker,
// compression, flow control, dial modes, stored profiles). They are accepted
// with OK and change nothing here; a value above the limit is an ERROR, as a
// real modem would answer.
struct AcceptedCommand {
  char prefix;  // 0, '&', '\\' or '%'
  char letter;
  uint8_t max;
};
// ExecuteOne looks here only after its own commands. "&K3" passes because 3 is within 6, "&K7" is
// an error, and a bare "T" reads as 0 and passes.
constexpr AcceptedCommand kAccepted[] = {
    {0, 'B', 1},   {0, 'C', 1},   {0, 'L', 3},    {0, 'M', 3},    {0, 'N', 1},    {0, 'P', 0},
    {0, 'T', 0},   {0, 'W', 2},   {0, 'Y', 1},    {'&', 'B', 2},  {'&', 'G', 2},  {'&', 'J', 1},
    {'&', 'K', 6}, {'&', 'L', 1}, {'&', 'M', 0},  {'&', 'Q', 6},  {'&', 'R', 2},  {'&', 'S', 1},
    {'&', 'W', 1}, {'&', 'Y', 1}, {'\\', 'J', 1}, {'\\', 'N', 7}, {'\\', 'Q', 3}, {'\\', 'V', 2},
    {'%', 'C', 3}, {'%', 'E', 2},
};

constexpr uint8_t kDefaultRegisters[kRegisterCount] = {
    0,   // S0 rings before answering (there are no incoming calls)
    0,   // S1 ring count
    43,  // S2 escape character '+'
    13,  // S3 carriage return
    10,  // S4 line feed
    8,   // S5 backspace
    2,   // S6 wait for dial tone
    50,  // S7 seconds to wait for the call to connect
    2,   // S8 comma pause
    6,   // S9 carrier detect time
    14,  // S10 carrier loss time
    95,  // S11 tone duration
    50,  // S12 escape guard time, 1/50 s
};

const char* ResultText(ResultCode code) {
  switch (code) {
    case ResultCode::Ok:
      return "OK";
    case ResultCode::Connect:
      return "CONNECT";
    case ResultCode::Ring:
      return "RING";
    case ResultCode::NoCarrier:
      return "NO CARRIER";
    case ResultCode::Error:
      return "ERROR";
    case ResultCode::Busy:
      return "BUSY";
    case ResultCode::NoAnswer:
      return "NO ANSWER";
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new code lacks its text.
  return "ERROR";
}

// The dot is left out on purpose of the test in ParseDialString: a dotted numeric address fails
// here and is dialled as a host.
bool IsPhoneChar(char c) {
  return IsDigit(c) || std::string_view(",-()*#Ww!@").find(c) != std::string_view::npos;
}

bool IsHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

CallRequest HangUpRequest() {
  return CallRequest{};
}  // Kind::HangUp by default

}  // namespace

// Count is not a real mode or event, so it and anything above it gives a harmless step instead of
// reading past the table.
Step NextStep(Mode mode, Event event) {
  if (mode >= Mode::Count || event >= Event::Count) return {Mode::Command, Action::None};
  return kTable[static_cast<size_t>(mode)][static_cast<size_t>(event)];
}

// Strips blanks, the dial modifier and a trailing semicolon, then reads the scheme, and last
// decides between a phone number and a host with an optional port. Every refusal returns a default
// DialTarget, so a half-filled one never leaves here; kind is set only on success.
DialTarget ParseDialString(std::string_view text) {
  std::string s;
  for (char c : text)
    if (c != ' ' && c != '\t') s.push_back(c);
  DialTarget t;
  // The tone or pulse modifier, unless the text already names the kind of call
  // ("ATDtcp:host" is a raw call, not a tone call to "cp").
  const bool schemeFirst =
      StartsWithNoCase(s, "tcp:") || StartsWithNoCase(s, "telnet:") || StartsWithNoCase(s, "ssh:");
  // Must come before the scheme is read: "Ttcp:host" loses one letter here and is then recognised
  // as "tcp:host".
  if (!schemeFirst && !s.empty() && (Upper(s[0]) == 'T' || Upper(s[0]) == 'P')) s.erase(0, 1);
  if (!s.empty() && s.back() == ';') s.pop_back();  // "stay in command mode": meaningless here
  bool explicitScheme = true;
  if (StartsWithNoCase(s, "tcp:")) {
    t.telnet = false;
    s.erase(0, 4);
  } else if (StartsWithNoCase(s, "telnet:")) {
    s.erase(0, 7);
  } else if (StartsWithNoCase(s, "ssh:")) {
    s.erase(0, 4);
    t.telnet = false;
    t.ssh = true;
    t.port = 22;
    // Splits at the last '@'. With "a@b@host" the user would be "a@b", which the check below
    // refuses because '@' is not a host character.
    if (const size_t at = s.rfind('@'); at != std::string::npos) {
      t.user = s.substr(0, at);
      s.erase(0, at + 1);
      if (t.user.empty() || !std::all_of(t.user.begin(), t.user.end(), IsHostChar)) return {};
    }
  } else {
    explicitScheme = false;
  }
  if (s.empty()) return {};
  // A scheme rules out a phone number, so "tcp:5551234" names a host while a plain "555-1234" is a
  // number. At least one digit is required, or a string of only punctuation would count.
  if (!explicitScheme && std::all_of(s.begin(), s.end(), IsPhoneChar) &&
      std::any_of(s.begin(), s.end(), IsDigit)) {
    t.kind = DialTarget::Kind::Phone;
    t.host = s;
    return t;
  }

  std::string portText;
  bool hasPort = false;
  // Brackets keep the colons of an IPv6 address apart from the one before the port: "[a::b]:2323"
  // gives host "a::b" and port text "2323". Empty brackets pass the character check and are caught
  // by the empty-host test further down.
  if (s[0] == '[') {
    const size_t close = s.find(']');
    if (close == std::string::npos) return {};
    t.host = s.substr(1, close - 1);
    const std::string rest = s.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return {};
      portText = rest.substr(1);
      hasPort = true;
    }
    const bool ok = std::all_of(t.host.begin(), t.host.end(), [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
    if (!ok) return {};
  } else {
    const size_t colon = s.find(':');
    if (colon != std::string::npos) {
      if (s.find(':', colon + 1) != std::string::npos) return {};  // IPv6 needs brackets
      portText = s.substr(colon + 1);
      hasPort = true;
    }
    // Without a colon the position is npos, and substr then returns the whole string.
    t.host = s.substr(0, colon);
    if (!std::all_of(t.host.begin(), t.host.end(), IsHostChar)) return {};
  }
  if (t.host.empty()) return {};
  if (hasPort) {
    // These checks also keep stoul from throwing: it sees one to five digits, at most 99999.
    // "host:" with nothing after the colon is refused rather than given the default port.
    if (portText.empty() || portText.size() > 5 ||
        !std::all_of(portText.begin(), portText.end(), IsDigit))
      return {};
    const unsigned long port = std::stoul(portText);
    if (port < 1 || port > 65535) return {};
    t.port = static_cast<uint16_t>(port);
  }
  t.kind = DialTarget::Kind::Host;
  return t;
}

Engine::Engine() {
  Reset();
}

// Restores settings and registers only. The mode, the line being typed, the last command line and
// the DTR state are untouched, so a caller that wants the call ended must do that itself, as Z
// does.
void Engine::Reset() {
  std::copy(std::begin(kDefaultRegisters), std::end(kDefaultRegisters), regs_.begin());
  currentRegister_ = 0;
  echo_ = true;
  verbose_ = true;
  quiet_ = false;
  resultLevel_ = 4;
  // The stored profile is what a terminal program wants from its modem: DCD
  // that follows the call and DTR that hangs up.
  dcdFollowsCarrier_ = true;
  dtrMode_ = 2;
}

bool Engine::InDataMode() const {
  switch (mode_) {
    case Mode::OnlineData:
    case Mode::OnlineQuiet:
    case Mode::Escape1:
    case Mode::Escape2:
    case Mode::Escape3:
      return true;
    default:
      return false;
  }
}

// OnlineQuiet has no deadline because its silence has already been counted. In the other data
// modes each byte moves the deadline: with a guard of 1000 ms, a last byte at 5000 makes it 6000.
std::optional<uint64_t> Engine::NextDeadlineMs() const {
  switch (mode_) {
    case Mode::Dialling:
      return dialDeadlineMs_;
    case Mode::OnlineData:
    case Mode::Escape1:
    case Mode::Escape2:
    case Mode::Escape3:
      return lastDteMs_ + GuardMs();
    default:
      return std::nullopt;
  }
}

// Called before each outside event so that timers take effect in their proper order. A call that
// connects at or after the dial deadline finds the modem back in Command, where the table ignores
// it.
void Engine::Advance(uint64_t nowMs) {
  // Every timer event leaves a mode with a timer for one without, or moves
  // the escape on, so this ends.
  for (auto due = NextDeadlineMs(); due && *due <= nowMs; due = NextDeadlineMs())
    Apply(mode_ == Mode::Dialling ? Event::DialTimedOut : Event::GuardElapsed, *due);
}

void Engine::FromDte(const uint8_t* data, size_t n, uint64_t nowMs) {
  for (size_t i = 0; i < n; ++i) {
    Advance(nowMs);
    // Read anew for each byte, since an earlier byte in the same buffer may have completed a
    // command line that changed the register or the mode.
    const uint8_t escape = regs_[reg::kEscapeChar];
    // An escape character above 127 switches the escape off.
    const bool isEscape = InDataMode() && escape <= 127 && data[i] == escape;
    Apply(isEscape ? Event::EscapeChar : Event::OtherByte, nowMs, data[i]);
  }
}

void Engine::OnCallConnected(uint64_t nowMs) {
  Advance(nowMs);
  Apply(Event::CallConnected, nowMs);
}

void Engine::OnCallFailed(uint64_t nowMs) {
  Advance(nowMs);
  Apply(Event::CallFailed, nowMs);
}

// Ignored in Command, so the end of a call the program has already hung up brings no second
// report. In OnlineCommand it gives NO CARRIER.
void Engine::OnCallEnded(uint64_t nowMs) {
  Advance(nowMs);
  Apply(Event::CallEnded, nowMs);
}

// Acts only on the change from on to off. &D0 ignores it, &D1 returns to command mode with the
// call held, &D2 hangs up, and &D3 also resets.
void Engine::SetDtr(bool on, uint64_t nowMs) {
  Advance(nowMs);
  const bool dropped = dtr_ && !on;
  dtr_ = on;
  if (!dropped) return;
  if (dtrMode_ == 1) Apply(Event::DtrDropCommand, nowMs);
  if (dtrMode_ >= 2) Apply(Event::DtrDropHangUp, nowMs);
  // The reset comes last, so that NO CARRIER is still reported under the program's own quiet and
  // verbose settings.
  if (dtrMode_ == 3) Reset();
}

void Engine::Apply(Event event, uint64_t nowMs, uint8_t byte) {
  const Mode from = mode_;
  const Step step = NextStep(from, event);
  // The mode must change before the action runs. EditLine can execute a dial command that calls
  // Apply again; setting the mode afterwards would overwrite Dialling with the outer step's
  // Command.
  mode_ = step.next;
  switch (step.action) {
    case Action::None:
      break;
    case Action::EditLine:
      EditLine(byte, nowMs);
      break;
    case Action::SendData:
      // Escape characters are sent to the call too, since nobody can know yet whether the sequence
      // will be completed. Each byte sent restarts the guard time.
      toCall_.push_back(byte);
      lastDteMs_ = nowMs;
      break;
    case Action::StartDial:
      StartDial(nowMs);
      break;
    case Action::Connected:
    case Action::Resumed:
      // The guard time starts afresh here, so silence from before the connection does not count
      // towards an escape.
      lastDteMs_ = nowMs;
      EmitConnect();
      break;
    case Action::NoCarrier:
      // ATO without a call arrives here from Command, where there is nothing to hang up. From the
      // other modes the request goes out even if the far end has already gone.
      if (from != Mode::Command) requests_.push_back(HangUpRequest());
      // Drops a half-typed command, so that the next line starts cleanly with its own "AT".
      lineState_ = LineState::WaitA;
      EmitResult(ResultCode::NoCarrier);
      break;
    case Action::HangUp:
      // Emits no result: the command that caused it is still being executed, and Execute answers
      // OK at the end of the line.
      requests_.push_back(HangUpRequest());
      break;
    case Action::Escaped:
      lineState_ = LineState::WaitA;
      EmitResult(ResultCode::Ok);
      break;
    case Action::Refused:
      EmitResult(ResultCode::Error);
      break;
  }
}

// A phone number produces no request; the modem just stays in Dialling until the deadline, then
// reports NO CARRIER. For a host the wait comes from S7, at least one second: 50 gives 50,000 ms,
// and 0 gives 1,000.
void Engine::StartDial(uint64_t nowMs) {
  if (pendingDial_.kind == DialTarget::Kind::Phone) {
    dialDeadlineMs_ = nowMs + kPhoneDialMs;
    return;
  }
  const uint64_t waitS = std::max<uint8_t>(regs_[reg::kCarrierWait], 1);
  dialDeadlineMs_ = nowMs + waitS * 1000;
  requests_.push_back({CallRequest::Kind::Dial, pendingDial_.host, pendingDial_.port,
                       pendingDial_.telnet, pendingDial_.ssh, pendingDial_.user});
}

void Engine::Echo(uint8_t byte) {
  if (echo_) toDte_.push_back(byte);
}

// Finds "AT" in either case, then collects the body up to the S3 character. Blanks and other bytes
// before the "A" are echoed and otherwise ignored. The carriage return and backspace come from the
// registers, so a program that changes S3 or S5 changes how its next lines are read.
void Engine::EditLine(uint8_t byte, uint64_t nowMs) {
  const uint8_t cr = regs_[reg::kCr];
  const bool backspace = byte == regs_[reg::kBackspace] || byte == 0x7F;
  const char up = Upper(byte);
  switch (lineState_) {
    case LineState::WaitA:
      Echo(byte);
      if (up == 'A') lineState_ = LineState::WaitT;
      return;
    case LineState::WaitT:
      if (backspace) {
        if (echo_) toDte_.insert(toDte_.end(), {byte, ' ', byte});
        lineState_ = LineState::WaitA;
        return;
      }
      Echo(byte);
      if (up == 'T') {
        lineState_ = LineState::Body;
        line_.clear();
        lineOverflow_ = false;
      } else if (byte == '/') {
        lineState_ = LineState::WaitA;
        Execute(lastLine_, nowMs);
      } else if (up != 'A') {
        lineState_ = LineState::WaitA;
      }
      return;
    case LineState::Body:
      if (byte == cr) {
        // Echoed before the line runs, so the echo precedes the result and an E0 on this line does
        // not suppress it.
        Echo(byte);
        lineState_ = LineState::WaitA;
        // An overlong line is not run even in part, and "A/" still repeats the one before it.
        if (lineOverflow_) {
          EmitResult(ResultCode::Error);
        } else {
          lastLine_ = line_;
          Execute(line_, nowMs);
        }
        return;
      }
      if (backspace) {
        if (echo_) toDte_.insert(toDte_.end(), {byte, ' ', byte});
        // With the body empty, the character being erased is the "T", so the state steps back to
        // wait for another one.
        if (line_.empty())
          lineState_ = LineState::WaitT;
        else
          line_.pop_back();
        return;
      }
      Echo(byte);
      if (byte < 0x20 || byte == 0x7F) return;  // other control characters are ignored
      // The 2 stands for the "AT", which counts towards the limit but is not stored in line_.
      if (line_.size() + 2 < kMaxLineChars)
        line_.push_back(static_cast<char>(byte));
      else
        lineOverflow_ = true;
      return;
  }
}

// Runs the commands from left to right and gives one final result. A failure stops the line but
// undoes nothing: "E0X9" turns the echo off and then answers ERROR. An empty body answers OK, and
// a command that sets reported has taken over the result.
void Engine::Execute(const std::string& body, uint64_t nowMs) {
  size_t i = 0;
  bool reported = false;
  while (i < body.size() && !reported) {
    if (body[i] == ' ') {
      ++i;
      continue;
    }
    if (!ExecuteOne(body, i, nowMs, reported)) {
      EmitResult(ResultCode::Error);
      return;
    }
  }
  if (!reported) EmitResult(ResultCode::Ok);
}

bool Engine::ExecuteOne(const std::string& body, size_t& i, uint64_t nowMs, bool& reported) {
  char prefix = 0;
  char c = Upper(static_cast<uint8_t>(body[i++]));
  if (c == '&' || c == '\\' || c == '%') {
    if (i >= body.size()) return false;
    prefix = c;
    c = Upper(static_cast<uint8_t>(body[i++]));
  }

  if (prefix == 0 && c == 'D') {
    // Stored before Apply, because StartDial reads it from there. The rest of the line belongs to
    // the dial string, so no command can follow D.
    pendingDial_ = ParseDialString(std::string_view(body).substr(i));
    i = body.size();
    // Suppresses the final OK. The answer is an ERROR now, or CONNECT or NO CARRIER once the call
    // is decided.
    reported = true;
    if (pendingDial_.kind == DialTarget::Kind::Invalid) {
      EmitResult(ResultCode::Error);
      return true;
    }
    Apply(Event::DialCommand, nowMs);
    return true;
  }
  // "S7=45" runs as two commands: S selects register 7, then this one stores 45. A later "?"
  // therefore reads the same register and prints "045".
  if (prefix == 0 && c == '=') {
    const bool hasDigits = i < body.size() && IsDigit(body[i]);
    const uint32_t v = ReadNumber(body, i);
    if (!hasDigits || v > 255) return false;
    regs_[currentRegister_] = static_cast<uint8_t>(v);
    return true;
  }
  if (prefix == 0 && c == '?') {
    char text[4];
    std::snprintf(text, sizeof text, "%03u", unsigned{regs_[currentRegister_]});
    EmitInfo(text);
    return true;
  }

  // A missing number reads as 0, so "E" means E0 and "H" means H0.
  const uint32_t v = ReadNumber(body, i);
  if (prefix == 0) {
    switch (c) {
      case 'E':
        if (v > 1) return false;
        echo_ = v == 1;
        return true;
      case 'V':
        if (v > 1) return false;
        verbose_ = v == 1;
        return true;
      case 'Q':
        if (v > 1) return false;
        quiet_ = v == 1;
        return true;
      case 'X':
        if (v > 4) return false;
        resultLevel_ = static_cast<int>(v);
        return true;
      case 'S':
        if (v >= kRegisterCount) return false;
        currentRegister_ = static_cast<int>(v);
        return true;
      case 'H':
        if (v > 1) return false;
        if (v == 0) Apply(Event::HangUpCommand, nowMs);
        return true;
      case 'O':
        if (v > 1) return false;
        // Gives CONNECT when a call is held and NO CARRIER when there is none; both come from
        // Apply, so Execute must not add an OK.
        Apply(Event::OnlineCommand, nowMs);
        reported = true;
        return true;
      case 'Z':
        // A reset hangs up and ends the line.
        if (v > 1) return false;
        // Needed because Reset leaves the call alone. The OK that follows already uses the
        // restored settings, so it comes as text even after V0.
        Apply(Event::HangUpCommand, nowMs);
        Reset();
        i = body.size();
        return true;
      case 'I':
        if (v > 9) return false;
        EmitInfo("TAVO-TERM built-in modem");
        return true;
      case 'A':
        return false;  // no incoming calls to answer
      default:
        break;
    }
  } else if (prefix == '&') {
    switch (c) {
      case 'C':
        if (v > 1) return false;
        dcdFollowsCarrier_ = v == 1;
        return true;
      case 'D':
        if (v > 3) return false;
        dtrMode_ = static_cast<int>(v);
        return true;
      case 'F':
        if (v > 0) return false;
        // Unlike Z, this keeps a held call and goes on with the rest of the line under the default
        // settings.
        Reset();
        return true;
      case 'V': {
        if (v > 1) return false;
        char text[64];
        std::snprintf(text, sizeof text, "E%d Q%d V%d X%d &C%d &D%d", echo_, quiet_, verbose_,
                      resultLevel_, dcdFollowsCarrier_, dtrMode_);
        EmitInfo(text);
        std::string regs;
        for (int r = 0; r < kRegisterCount; ++r) {
          // Builds entries such as "S02:043", with a space before each one but the first.
          std::snprintf(text, sizeof text, "%sS%02d:%03u", r ? " " : "", r, unsigned{regs_[r]});
          regs += text;
        }
        EmitInfo(regs);
        return true;
      }
      default:
        break;
    }
  }
  for (const AcceptedCommand& a : kAccepted)
    if (a.prefix == prefix && a.letter == c) return v <= a.max;
  return false;
}

void Engine::EmitVerbose(const std::string& text) {
  const uint8_t cr = regs_[reg::kCr], lf = regs_[reg::kLf];
  toDte_.insert(toDte_.end(), {cr, lf});
  toDte_.insert(toDte_.end(), text.begin(), text.end());
  toDte_.insert(toDte_.end(), {cr, lf});
}

// Does not look at quiet_, so answers to "?" and "I" arrive even under Q1. With V0 the line break
// before the text is left out, but the one after it stays.
void Engine::EmitInfo(const std::string& text) {
  if (verbose_) {
    EmitVerbose(text);
    return;
  }
  toDte_.insert(toDte_.end(), text.begin(), text.end());
  toDte_.insert(toDte_.end(), {regs_[reg::kCr], regs_[reg::kLf]});
}

void Engine::EmitResult(ResultCode code) {
  if (quiet_) return;
  if (verbose_) {
    EmitVerbose(ResultText(code));
    return;
  }
  // With V0 the result is the enum's numeric value followed by a carriage return alone, with no
  // line feed.
  const std::string digits = std::to_string(static_cast<int>(code));
  toDte_.insert(toDte_.end(), digits.begin(), digits.end());
  toDte_.push_back(regs_[reg::kCr]);
}

void Engine::EmitConnect() {
  if (quiet_) return;
  // X0 reports the bare CONNECT of the first Hayes modems.
  if (resultLevel_ == 0) {
    EmitResult(ResultCode::Connect);
    return;
  }
  if (verbose_) {
    EmitVerbose("CONNECT " + std::to_string(speed_));
    return;
  }
  // A speed that is not in kConnectCodes falls back to the plain CONNECT code.
  uint8_t code = static_cast<uint8_t>(ResultCode::Connect);
  for (const ConnectCode& cc : kConnectCodes)
    if (cc.speed == speed_) code = cc.code;
  const std::string digits = std::to_string(code);
  toDte_.insert(toDte_.end(), digits.begin(), digits.end());
  toDte_.push_back(regs_[reg::kCr]);
}

}  // namespace platform::serial::modem

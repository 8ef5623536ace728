// The built-in modem: its AT engine alone, with a clock the tests move.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "serial/modem_engine.h"

namespace {

using namespace platform::serial::modem;

// Drives the modem's AT engine with no socket and a clock that moves only when a test moves it, so
// guard times and dial time-outs pass at once and exact to the millisecond. Bytes typed by the
// program go in through FromDte; replies, call data and dial or hang-up requests are collected
// with TakeToDte, TakeToCall and TakeRequests, each of which empties its queue. Nothing carries
// the requests out: the tests play the network by calling OnCallConnected, OnCallFailed and
// OnCallEnded. The first group checks the mode table cell by cell against the engine, and the
// later ones check command transcripts, dial strings, calls and escape timing.
std::string Str(const std::vector<uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

// An engine and the time it is at.
struct Rig {
  Engine e;
  // Absolute time in milliseconds, handed to the engine with each input. Only Wait moves it, so
  // bytes fed without a Wait between them arrive in the same millisecond.
  uint64_t t = 1000;

  // Leaves the replies in the engine, for tests that do more before they look at the output.
  void Feed(std::string_view s) {
    e.FromDte(reinterpret_cast<const uint8_t*>(s.data()), s.size(), t);
  }
  // Returns all replies not yet collected, including those left by earlier calls.
  std::string Type(std::string_view s) {
    Feed(s);
    return Out();
  }
  std::string Out() { return Str(e.TakeToDte()); }
  // Moves the clock in one jump, after which the engine acts on whatever deadline has been
  // reached.
  void Wait(uint64_t ms) {
    t += ms;
    e.Advance(t);
  }
  // Dials and answers: online, data mode, with the guard time still running.
  void Connect() {
    // The dial request, the echo and the CONNECT report are all thrown away, so that a test sees
    // only what it causes after the connect.
    Type("ATDT127.0.0.1:2323\r");
    e.TakeRequests();
    e.OnCallConnected(t);
    Out();
  }
};

// ---- The mode table -------------------------------------------------------

const char* ModeName(Mode m) {
  static const char* const kNames[] = {"Command", "Dialling", "OnlineData", "OnlineQuiet",
                                       "Escape1", "Escape2",  "Escape3",    "OnlineCommand"};
  // The names stand in the order of Mode. A new mode without a name stops the build, but a changed
  // order does not, so keep the two lists in step.
  static_assert(std::size(kNames) == static_cast<size_t>(Mode::Count));
  return kNames[static_cast<size_t>(m)];
}

// The modem's behaviour as a table: for each mode, what each event does.
// Columns: EscapeChar OtherByte GuardElapsed Dial Online HangUp Connected
// Failed Ended DialTimedOut DtrDropHangUp DtrDropCommand.
struct Row {
  Mode mode;
  // Indexed by the value of Event, so the cells of a row must stay in the order of the columns
  // above.
  Step steps[static_cast<size_t>(Event::Count)];
};
using enum Mode;
using enum Action;
// Each cell is the next mode and the action. Three escape characters walk from OnlineQuiet through
// Escape1 and Escape2 to Escape3, and the guard time there completes the escape; a fourth one, or
// another byte on the way, falls back to OnlineData. A guard time that passes in Escape1 or
// Escape2 leads to OnlineQuiet, not OnlineData, because that silence already counts as the quiet
// before a new try.
const Row kExpected[] = {
    {Command,
     {{Command, EditLine},
      {Command, EditLine},
      {Command, None},
      {Dialling, StartDial},
      {Command, NoCarrier},
      {Command, None},
      {Command, None},
      {Command, None},
      {Command, None},
      {Command, None},
      {Command, None},
      {Command, None}}},
    {Dialling,
     {{Command, NoCarrier},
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
    {OnlineData,
     {{OnlineData, SendData},
      {OnlineData, SendData},
      {OnlineQuiet, None},
      {OnlineData, None},
      {OnlineData, None},
      {OnlineData, None},
      {OnlineData, None},
      {OnlineData, None},
      {Command, NoCarrier},
      {OnlineData, None},
      {Command, NoCarrier},
      {OnlineCommand, Escaped}}},
    {OnlineQuiet,
     {{Escape1, SendData},
      {OnlineData, SendData},
      {OnlineQuiet, None},
      {OnlineQuiet, None},
      {OnlineQuiet, None},
      {OnlineQuiet, None},
      {OnlineQuiet, None},
      {OnlineQuiet, None},
      {Command, NoCarrier},
      {OnlineQuiet, None},
      {Command, NoCarrier},
      {OnlineCommand, Escaped}}},
    {Escape1,
     {{Escape2, SendData},
      {OnlineData, SendData},
      {OnlineQuiet, None},
      {Escape1, None},
      {Escape1, None},
      {Escape1, None},
      {Escape1, None},
      {Escape1, None},
      {Command, NoCarrier},
      {Escape1, None},
      {Command, NoCarrier},
      {OnlineCommand, Escaped}}},
    {Escape2,
     {{Escape3, SendData},
      {OnlineData, SendData},
      {OnlineQuiet, None},
      {Escape2, None},
      {Escape2, None},
      {Escape2, None},
      {Escape2, None},
      {Escape2, None},
      {Command, NoCarrier},
      {Escape2, None},
      {Command, NoCarrier},
      {OnlineCommand, Escaped}}},
    {Escape3,
     {{OnlineData, SendData},
      {OnlineData, SendData},
      {OnlineCommand, Escaped},
      {Escape3, None},
      {Escape3, None},
      {Escape3, None},
      {Escape3, None},
      {Escape3, None},
      {Command, NoCarrier},
      {Escape3, None},
      {Command, NoCarrier},
      {OnlineCommand, Escaped}}},
    {OnlineCommand,
     {{OnlineCommand, EditLine},
      {OnlineCommand, EditLine},
      {OnlineCommand, None},
      {OnlineCommand, Refused},
      {OnlineData, Resumed},
      {Command, HangUp},
      {OnlineCommand, None},
      {OnlineCommand, None},
      {Command, NoCarrier},
      {OnlineCommand, None},
      {Command, NoCarrier},
      {OnlineCommand, None}}},
};
// Catches a missing row. The order of the rows is free, since the test takes the mode from the row
// itself.
static_assert(std::size(kExpected) == static_cast<size_t>(Mode::Count));

// Brings a fresh engine (DTR on, &D1 or &D2) to a mode through its inputs.
void Reach(Rig& r, Mode m, bool dtrToCommand) {
  // DTR has to be on first, or the SetDtr(false) in Fire would not be a drop.
  r.e.SetDtr(true, r.t);
  // Must come before the dial: once online, the same line would be sent to the host as data.
  if (dtrToCommand) r.Type("AT&D1\r");
  r.Out();
  if (m == Command) return;
  r.Type("ATD127.0.0.1\r");
  r.e.TakeRequests();
  if (m == Dialling) return;
  r.e.OnCallConnected(r.t);
  if (m == OnlineData) {
    r.Type("x");
  } else {
    // One second is the default guard time, so this silence takes the engine from OnlineData to
    // OnlineQuiet.
    r.Wait(1000);
    // Each plus moves one mode further, which is why the later modes appear in the earlier
    // conditions too.
    if (m == Escape1 || m == Escape2 || m == Escape3 || m == OnlineCommand) r.Type("+");
    if (m == Escape2 || m == Escape3 || m == OnlineCommand) r.Type("+");
    if (m == Escape3 || m == OnlineCommand) r.Type("+");
    if (m == OnlineCommand) r.Wait(1000);
  }
  // Drops the echo, the CONNECT report and the pluses already sent, so that the caller sees only
  // what the fired event produces.
  r.Out();
  r.e.TakeToCall();
}

// Fires an event through the engine's inputs; false when no input makes it
// happen in that mode (a command line in data mode, a dial time-out online).
bool Fire(Rig& r, Mode m, Event ev) {
  const bool commandMode = m == Command || m == OnlineCommand;
  switch (ev) {
    case Event::EscapeChar:
      if (commandMode) return false;  // no escape character in command mode
      // Feed rather than Type, here and below, so that the output stays in the engine for the
      // caller to check.
      r.Feed("+");
      return true;
    case Event::OtherByte:
      r.Feed("x");
      return true;
    case Event::GuardElapsed:
      if (m == Dialling || m == Command || m == OnlineCommand) return false;
      r.Wait(1000);
      return true;
    case Event::DialCommand:
      if (!commandMode) return false;
      r.Feed("ATD127.0.0.1\r");
      return true;
    case Event::OnlineCommand:
      if (!commandMode) return false;
      r.Feed("ATO\r");
      return true;
    case Event::HangUpCommand:
      if (!commandMode) return false;
      r.Feed("ATH\r");
      return true;
    case Event::CallConnected:
      r.e.OnCallConnected(r.t);
      return true;
    case Event::CallFailed:
      r.e.OnCallFailed(r.t);
      return true;
    case Event::CallEnded:
      r.e.OnCallEnded(r.t);
      return true;
    case Event::DialTimedOut:
      if (m != Dialling) return false;
      // Long enough for the default S7 wait, which counts in seconds, to run out.
      r.Wait(50'000);
      return true;
    case Event::DtrDropHangUp:
    case Event::DtrDropCommand:
      // Both events have the same input. Which one the engine sees depends on the setting Reach
      // made: &D1 goes to command mode, the default hangs up.
      r.e.SetDtr(false, r.t);
      return true;
    case Event::Count:
      break;
  }
  return false;
}

TEST(ModemModeTable, EveryCellAsTheProtocolHasIt) {
  for (const Row& row : kExpected) {
    for (size_t ev = 0; ev < static_cast<size_t>(Event::Count); ++ev) {
      const Event event = static_cast<Event>(ev);
      const Step want = row.steps[ev];
      SCOPED_TRACE(std::string(ModeName(row.mode)) + " event " + std::to_string(ev));
      EXPECT_EQ(NextStep(row.mode, event), want);

      // Where inputs can produce the event, the engine must do what the cell says.
      Rig r;
      Reach(r, row.mode, event == Event::DtrDropCommand);
      // ModeName returns pointers into one static table, so comparing the pointers compares the
      // modes, and a failure prints names instead of numbers. Without the right starting mode the
      // event would prove nothing, hence the ASSERT.
      ASSERT_EQ(ModeName(r.e.GetMode()), ModeName(row.mode));
      // Events that no input can produce in this mode are checked through NextStep alone.
      if (!Fire(r, row.mode, event)) continue;
      EXPECT_EQ(ModeName(r.e.GetMode()), ModeName(want.next));
      const std::string out = r.Out();
      const std::string toCall = Str(r.e.TakeToCall());
      const std::vector<CallRequest> requests = r.e.TakeRequests();
      const bool hangUp = requests.size() == 1 && requests[0].kind == CallRequest::Kind::HangUp;
      switch (want.action) {
        case None:
          // The reply is left unchecked, because a step without an action can still answer: ATH
          // with no call stays in Command and says OK.
          EXPECT_EQ(toCall, "");
          EXPECT_TRUE(requests.empty());
          break;
        case EditLine:
          // Echo is on by default, so the edited character comes straight back.
          EXPECT_EQ(out, "x");
          break;
        case SendData:
          EXPECT_EQ(toCall, event == Event::EscapeChar ? "+" : "x");
          break;
        case StartDial:
          ASSERT_EQ(requests.size(), 1u);
          EXPECT_EQ(requests[0].kind, CallRequest::Kind::Dial);
          EXPECT_EQ(requests[0].host, "127.0.0.1");
          break;
        case Connected:
        case Resumed:
          EXPECT_NE(out.find("\r\nCONNECT 38400\r\n"), std::string::npos) << out;
          break;
        case NoCarrier:
          // Searched for, not compared whole, because the echo of a typed command such as ATO
          // comes before the report.
          EXPECT_NE(out.find("\r\nNO CARRIER\r\n"), std::string::npos) << out;
          // In the other modes a call or a dial has to be given up, even when the far end has
          // ended it already; in Command, ATO merely reports that there is none.
          EXPECT_EQ(hangUp, row.mode != Command);
          break;
        case HangUp:
          EXPECT_TRUE(hangUp);
          break;
        case Escaped:
          EXPECT_NE(out.find("\r\nOK\r\n"), std::string::npos) << out;
          break;
        case Refused:
          EXPECT_NE(out.find("\r\nERROR\r\n"), std::string::npos) << out;
          break;
      }
    }
  }
}

// ---- AT command lines ---------------------------------------------------------

struct Transcript {
  const char* name;
  std::string input;
  // Echo and replies together, in the order the program receives them.
  std::string output;
};

TEST(ModemCommands, Transcripts) {
  // A worded result is framed by \r\n on both sides, so plain AT gives its echo "AT\r" and then
  // "\r\nOK\r\n". With V0 a result is just a digit and \r, as in "0\r".
  const std::string ok = "\r\nOK\r\n", error = "\r\nERROR\r\n";
  const std::string e0 = "ATE0\r" + ok;  // echo goes off after the line that asks for it
  // Commands on a line run from left to right and take effect before the result is sent, so ATZ
  // after V0E0 already answers in words. A/ acts without a \r and repeats the last line, but an
  // overlong line is forgotten, after which A/ gives a plain OK. The limit counts the AT: 2 + 253
  // = 255 characters pass, 2 + 254 = 256 give ERROR. A backspace is echoed as "\b \b", which wipes
  // the character on the screen.
  const Transcript cases[] = {
      {"plain AT", "AT\r", "AT\r" + ok},
      {"lower case, noise before AT", "xyz at\r", "xyz at\r" + ok},
      {"init string", "AT E1 &C1 &D2 X4 S11=55\r", "AT E1 &C1 &D2 X4 S11=55\r" + ok},
      {"echo off", "ATE0\rAT\r", e0 + ok},
      {"numeric results", "ATV0\rAT\rATJ\r", "ATV0\r0\rAT\r0\rATJ\r4\r"},
      {"quiet", "ATQ1\rAT\rATJ\r", "ATQ1\rAT\rATJ\r"},
      {"register set and query", "ATE0S7=30S7?\rATS2?\r",
       "ATE0S7=30S7?\r\r\n030\r\n" + ok + "\r\n043\r\n" + ok},
      {"query in numeric mode", "ATE0V0S12?\r", "ATE0V0S12?\r050\r\n0\r"},
      {"select then set", "ATE0S11\rAT=55?\r", "ATE0S11\r" + ok + "\r\n055\r\n" + ok},
      {"A/ repeats", "ATE0\rATS0=7S0?\rA/", e0 + "\r\n007\r\n" + ok + "\r\n007\r\n" + ok},
      {"A/ first of all", "A/", "A/" + ok},
      {"several commands, one fails", "ATE0J\rAT\r", "ATE0J\r" + error + ok},
      {"not understood", "ATE0\rAT&Z\rATE2\rATX5\rATS13=1\rATS0=256\rATS0=\rATA\r",
       e0 + error + error + error + error + error + error + error},
      {"init-string commands accepted", "ATE0\rATL2M1B0&K3&Q5&S0&W\\N3%C1W2Y0\r", e0 + ok},
      {"backspace edits", "ATX9\b4\r", "ATX9\b \b4\r" + ok},
      {"backspace over T", "AT\b\bAT\r", "AT\b \b\b \bAT\r" + ok},
      {"identification", "ATE0\rATI\r", e0 + "\r\nTAVO-TERM built-in modem\r\n" + ok},
      {"reset restores the profile", "ATV0E0\rATZ\rAT\r", "ATV0E0\r0\r" + ok + "AT\r" + ok},
      {"factory profile", "ATE0V0\rAT&F\rAT\r", "ATE0V0\r0\r" + ok + "AT\r" + ok},
      {"online without a call", "ATE0\rATO\r", e0 + "\r\nNO CARRIER\r\n"},
      {"hang up without a call", "ATE0\rATH0\r", e0 + ok},
      {"bad dial strings", "ATE0\rATD\rATDT host:99999\rATDT a/b\r", e0 + error + error + error},
      {"line of 255 characters", "ATE0\rAT" + std::string(253, ' ') + "\r", e0 + ok},
      {"line of 256 characters", "ATE0\rAT" + std::string(254, ' ') + "\r", e0 + error},
      {"an overlong line is not repeated", "ATE0\rATS0=1\rAT" + std::string(300, 'x') + "\rA/",
       e0 + ok + error + ok},
  };
  for (const Transcript& c : cases) {
    // Settings, registers and the line kept for A/ would otherwise leak from one case into the
    // next.
    Rig r;
    EXPECT_EQ(r.Type(c.input), c.output) << c.name;
  }
}

TEST(ModemCommands, TranscriptsDoNotDependOnHowBytesArrive) {
  const std::string input = "ATE1V1S7=30\rATS7?\rAT&V\rATJ\rA/";
  Rig whole;
  const std::string expected = whole.Type(input);
  // Tries each cut that leaves both parts non-empty, so it also falls inside "AT", inside the
  // number 30 and between the A and the slash of "A/". The engine has to keep its parsing state
  // from one call to the next.
  for (size_t split = 1; split < input.size(); ++split) {
    Rig r;
    std::string got = r.Type(input.substr(0, split));
    got += r.Type(input.substr(split));
    EXPECT_EQ(got, expected) << "split at " << split;
  }
}

TEST(ModemCommands, SettingsReport) {
  Rig r;
  // &V comes last on the line and reports the settings made just before it. The test looks for
  // single parts, which leaves the rest of the layout free to change.
  const std::string out = r.Type("ATE0X3&C0&D1S11=55&V\r");
  EXPECT_NE(out.find("E0 Q0 V1 X3 &C0 &D1"), std::string::npos) << out;
  EXPECT_NE(out.find("S11:055"), std::string::npos) << out;
}

// ---- Dial strings -------------------------------------------------------------

TEST(ModemDialString, Forms) {
  using K = DialTarget::Kind;
  struct Case {
    const char* text;
    K kind;
    const char* host;
    uint16_t port;
    bool telnet;
  };
  // The text is what follows ATD. A leading T or P is dropped as a dial modifier unless a scheme
  // starts there: "telnet.org" loses its T, "Tcp:23" does not. Spaces go, the port defaults to 23
  // and must lie in 1 to 65535, and tcp: turns telnet off. Digits without a scheme are a telephone
  // number, so "T5551234" is a phone and "tcp:5551234" a host. An IPv6 address needs brackets, as
  // its colons would be taken for the port separator.
  const Case cases[] = {
      {"T127.0.0.1:2323", K::Host, "127.0.0.1", 2323, true},
      {"Pbbs.example.org", K::Host, "bbs.example.org", 23, true},
      {"bbs.example.org", K::Host, "bbs.example.org", 23, true},
      {"Ttelnet.org", K::Host, "telnet.org", 23, true},
      {"telnet.org", K::Host, "elnet.org", 23, true},  // T is the tone modifier
      {"T tcp: localhost : 7000", K::Host, "localhost", 7000, false},
      {"TCP:localhost", K::Host, "localhost", 23, false},
      {"Ttelnet:host:24", K::Host, "host", 24, true},
      {"T[::1]:2323", K::Host, "::1", 2323, true},
      {"[::1]", K::Host, "::1", 23, true},
      {"T5551234", K::Phone, "5551234", 23, true},
      {"T1 (555) 123-4567,,W9", K::Phone, "1(555)123-4567,,W9", 23, true},
      {"tcp:5551234", K::Host, "5551234", 23, false},
      {"Tcp:23", K::Host, "23", 23, false},  // a scheme wins over the tone modifier
      {"T::1", K::Invalid, "", 23, true},
      {"Thost:0", K::Invalid, "", 23, true},
      {"Thost:65536", K::Invalid, "", 23, true},
      {"Thost:", K::Invalid, "", 23, true},
      {"T:23", K::Invalid, "", 23, true},
      {"T", K::Invalid, "", 23, true},
      {"Ttcp:", K::Invalid, "", 23, true},
      {"Tho/st", K::Invalid, "", 23, true},
      {"T[::1", K::Invalid, "", 23, true},
      {"T,,W", K::Invalid, "", 23, true},
  };
  for (const Case& c : cases) {
    const DialTarget t = ParseDialString(c.text);
    EXPECT_EQ(t.kind, c.kind) << c.text;
    // Host, port and telnet matter for network calls, so the other kinds are compared by kind
    // alone.
    if (t.kind != K::Host) continue;
    EXPECT_EQ(t.host, c.host) << c.text;
    EXPECT_EQ(t.port, c.port) << c.text;
    EXPECT_EQ(t.telnet, c.telnet) << c.text;
  }
}

// ---- Calls ------------------------------------------------------------------------

TEST(ModemCall, ConnectDataAndRemoteHangUp) {
  Rig r;
  EXPECT_TRUE(r.e.Dcd() == false);  // &C1 by default
  r.Type("ATE0\r");
  EXPECT_EQ(r.Type("ATDT tcp:127.0.0.1:7000\r"), "");
  const std::vector<CallRequest> req = r.e.TakeRequests();
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].kind, CallRequest::Kind::Dial);
  EXPECT_EQ(req[0].port, 7000);
  EXPECT_FALSE(req[0].telnet);
  // Carrier follows the connection, not the dial, so it stays off until the call is answered.
  EXPECT_FALSE(r.e.Dcd());

  r.e.OnCallConnected(r.t);
  EXPECT_EQ(r.Out(), "\r\nCONNECT 38400\r\n");
  EXPECT_TRUE(r.e.Dcd());
  EXPECT_EQ(r.Type("ATH\r"), "");  // data now, not a command
  EXPECT_EQ(Str(r.e.TakeToCall()), "ATH\r");

  r.e.OnCallEnded(r.t);
  EXPECT_EQ(r.Out(), "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(r.e.Dcd());
  EXPECT_EQ(r.e.GetMode(), Mode::Command);
  EXPECT_EQ(r.Type("AT\r"), "\r\nOK\r\n");
}

TEST(ModemCall, ConnectReportFollowsSpeedAndSettings) {
  struct Case {
    const char* setup;
    uint32_t speed;
    const char* report;
  };
  // With V0 the code depends on the speed: 38400 reports 28, while 14400 reports the plain 1. X0
  // leaves the speed out of the worded report, and Q1 silences it altogether.
  const Case cases[] = {
      {"ATE0\r", 38400, "\r\nCONNECT 38400\r\n"},
      {"ATE0\r", 2400, "\r\nCONNECT 2400\r\n"},
      {"ATE0V0\r", 38400, "28\r"},
      {"ATE0V0\r", 14400, "1\r"},
      {"ATE0X0\r", 9600, "\r\nCONNECT\r\n"},
      {"ATE0Q1\r", 9600, ""},
  };
  for (const Case& c : cases) {
    Rig r;
    r.e.SetSpeed(c.speed);
    r.Type(c.setup);
    r.Type("ATD localhost\r");
    r.e.OnCallConnected(r.t);
    EXPECT_EQ(r.Out(), c.report) << c.setup << c.speed;
  }
}

TEST(ModemCall, DialEndsWithNoCarrier) {
  struct Case {
    const char* name;
    const char* dial;
    uint64_t waitMs;    // after the dial command
    const char* input;  // then typed
    bool failed;        // then the call fails
    bool stillDialling;
  };
  // S7=5 gives 5000 ms: at 5000 the dial ends, at 4999 it still waits. The key that aborts a dial
  // is neither echoed nor taken as a command, so NO CARRIER is all that comes back. A telephone
  // number fails by itself after kPhoneDialMs.
  const Case cases[] = {
      {"refused or unknown host", "ATD host\r", 0, "", true, false},
      {"a key aborts the dial", "ATD host\r", 10, "\r", false, false},
      {"S7 seconds without an answer", "ATS7=5D host\r", 5000, "", false, false},
      {"before S7 it still waits", "ATS7=5D host\r", 4999, "", false, true},
      {"a telephone number", "ATDT5551234\r", kPhoneDialMs, "", false, false},
  };
  for (const Case& c : cases) {
    Rig r;
    r.Type("ATE0\r");
    r.Feed(c.dial);
    r.Wait(c.waitMs);
    r.Feed(c.input);
    if (c.failed) r.e.OnCallFailed(r.t);
    EXPECT_EQ(r.e.GetMode(), c.stillDialling ? Mode::Dialling : Mode::Command) << c.name;
    EXPECT_EQ(r.Out(), c.stillDialling ? "" : "\r\nNO CARRIER\r\n") << c.name;
    // A telephone number never reaches the network.
    const std::vector<CallRequest> requests = r.e.TakeRequests();
    // Ending a dial also asks for a hang-up, so the queue may hold two requests; a dial that went
    // to the network stands first.
    const bool dialled = !requests.empty() && requests[0].kind == CallRequest::Kind::Dial;
    EXPECT_EQ(dialled, std::string_view(c.dial).find("555") == std::string_view::npos) << c.name;
  }
}

TEST(ModemCall, DtrFollowsAmpersandD) {
  struct Case {
    const char* setting;
    Mode after;
    const char* report;
  };
  // &D0 ignores the drop, &D1 goes to command mode and keeps the call, and both &D2 and &D3 end
  // it.
  const Case cases[] = {
      {"AT&D0\r", Mode::OnlineData, ""},
      {"AT&D1\r", Mode::OnlineCommand, "\r\nOK\r\n"},
      {"AT&D2\r", Mode::Command, "\r\nNO CARRIER\r\n"},
      {"AT&D3\r", Mode::Command, "\r\nNO CARRIER\r\n"},
  };
  for (const Case& c : cases) {
    Rig r;
    r.e.SetDtr(true, r.t);
    r.Type("ATE0V1\r");
    // Sent before Connect, because afterwards it would be data for the host.
    r.Type(c.setting);
    r.Connect();
    r.e.SetDtr(false, r.t);
    EXPECT_EQ(r.e.GetMode(), c.after) << c.setting;
    EXPECT_EQ(r.Out(), c.report) << c.setting;
  }
}

TEST(ModemCall, DcdAlwaysOnWithAmpersandC0) {
  Rig r;
  r.Type("AT&C0\r");
  EXPECT_TRUE(r.e.Dcd());
  r.Connect();
  r.e.OnCallEnded(r.t);
  EXPECT_TRUE(r.e.Dcd());
}

// ---- The escape ---------------------------------------------------------------

TEST(ModemEscape, GuardTimesOnBothSides) {
  struct Typed {
    uint64_t afterMs;
    const char* bytes;
  };
  struct Case {
    const char* name;
    const char* setup;
    std::vector<Typed> typed;  // after the connect; then 2 s of quiet
    bool escapes;
  };
  // S12 counts fiftieths of a second, so the default 50 is 1000 ms and 10 is 200 ms; reaching the
  // time exactly is enough. In the second-try case "++" gets to Escape2, the next 1000 ms lead
  // back to OnlineQuiet, and the "+++" then starts afresh. With pluses 1001 ms apart, the first is
  // forgotten and the other two reach just Escape2.
  const std::vector<Case> cases = {
      {"quiet, +++, quiet", "", {{1000, "+++"}}, true},
      {"pluses typed one by one", "", {{1000, "+"}, {200, "+"}, {200, "+"}}, true},
      {"no quiet before", "", {{999, "+++"}}, false},
      {"data just before", "", {{1500, "x"}, {10, "+++"}}, false},
      {"data just after", "", {{1000, "+++"}, {999, "y"}}, false},
      {"pluses too far apart", "", {{1000, "+"}, {1001, "+"}, {10, "+"}}, false},
      {"four pluses", "", {{1000, "++++"}}, false},
      {"a second try after a failed one", "", {{1000, "++"}, {1000, "+++"}}, true},
      {"S12 shortens the guard", "ATS12=10\r", {{200, "+++"}}, true},
      {"S12 guard not met", "ATS12=10\r", {{199, "+++"}}, false},
      {"S12=0: the shortest pause", "ATS12=0\r", {{1, "+++"}}, true},
      {"S2 changes the character", "ATS2=42\r", {{1000, "***"}}, true},
      {"S2 above 127 disables it", "ATS2=200\r", {{1000, "+++"}}, false},
  };
  for (const Case& c : cases) {
    Rig r;
    r.Type("ATE0\r");
    r.Type(c.setup);
    // The guard time starts at the connect, so the first delay of each case is counted from here.
    r.Connect();
    std::string sent;
    for (const Typed& step : c.typed) {
      r.Wait(step.afterMs);
      r.Type(step.bytes);
      sent += step.bytes;
    }
    // Longer than the guard time, so a completed escape ends in OnlineCommand and each failed one
    // comes to rest in OnlineQuiet.
    r.Wait(2000);
    // The pluses are data as they come: the host sees them either way.
    EXPECT_EQ(Str(r.e.TakeToCall()), sent) << c.name;
    EXPECT_EQ(r.e.GetMode(), c.escapes ? Mode::OnlineCommand : Mode::OnlineQuiet) << c.name;
    EXPECT_EQ(r.Out(), c.escapes ? "\r\nOK\r\n" : "") << c.name;
    EXPECT_TRUE(r.e.Dcd()) << c.name;  // the call is kept either way
  }
}

TEST(ModemEscape, CommandsWithTheCallHeld) {
  Rig r;
  r.Type("ATE0\r");
  r.Connect();
  r.Wait(1000);
  r.Type("+++");
  r.Wait(1000);
  EXPECT_EQ(r.Out(), "\r\nOK\r\n");
  EXPECT_EQ(r.Type("ATS12?\r"), "\r\n050\r\n\r\nOK\r\n");
  // A second dial is refused while a call is held, and it leaves neither a request nor a change of
  // mode behind.
  EXPECT_EQ(r.Type("ATD otherhost\r"), "\r\nERROR\r\n");
  EXPECT_EQ(r.Type("ATO\r"), "\r\nCONNECT 38400\r\n");
  r.Type("data");
  // The pluses went to the host as they were typed, but the command lines between them and "data"
  // did not.
  EXPECT_EQ(Str(r.e.TakeToCall()), "+++data");
  EXPECT_TRUE(r.e.TakeRequests().empty());

  // Escape again, then hang up.
  r.Wait(1000);
  r.Type("+++");
  r.Wait(1000);
  r.Out();
  EXPECT_EQ(r.Type("ATH\r"), "\r\nOK\r\n");
  const std::vector<CallRequest> req = r.e.TakeRequests();
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].kind, CallRequest::Kind::HangUp);
  // Carrier drops with the command itself, without waiting for the network to report the end of
  // the call.
  EXPECT_FALSE(r.e.Dcd());
  EXPECT_EQ(r.Type("ATO\r"), "\r\nNO CARRIER\r\n");
}

TEST(ModemEscape, RemoteHangUpInCommandModeSaysNoCarrier) {
  Rig r;
  r.Type("ATE0\r");
  r.Connect();
  r.Wait(1000);
  r.Type("+++");
  r.Wait(1000);
  // Removes the OK of the escape, so that the next output is the hang-up report alone.
  r.Out();
  r.e.OnCallEnded(r.t);
  EXPECT_EQ(r.Out(), "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(r.e.Dcd());
  EXPECT_EQ(r.e.GetMode(), Mode::Command);
}

TEST(ModemEngine, DeadlinesAreOnlyThereWhenSomethingIsDue) {
  Rig r;
  // No value means that nothing is due, so whoever runs the engine can sleep until there is input.
  EXPECT_FALSE(r.e.NextDeadlineMs());
  r.Type("ATS7=3D host\r");
  // S7=3 gives three seconds from the dial.
  EXPECT_EQ(r.e.NextDeadlineMs(), r.t + 3000);
  r.e.OnCallConnected(r.t);
  // The connect replaces the dial's deadline; a leftover one would still ask for t + 3000.
  EXPECT_EQ(r.e.NextDeadlineMs(), r.t + 1000);  // the guard time after the connect
  r.Wait(1000);
  EXPECT_FALSE(r.e.NextDeadlineMs());  // quiet: the next byte decides
  r.Type("+");
  // A plus starts the guard time again: the deadline tells when the escape attempt is dropped or,
  // after the third plus, completed.
  EXPECT_EQ(r.e.NextDeadlineMs(), r.t + 1000);
}

}  // namespace

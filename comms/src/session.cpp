// The one session on the modem's port.
#include "comms/session.h"

#include <cstdio>
#include <string>

#include "comms/setup.h"
#include "platform/line_questions.h"
#include "platform/mouse.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "platform/textscreen.h"
#include "textui/ui.h"

namespace comms {
namespace {

namespace text = platform::text;

constexpr uint32_t kSendWaitTicks = 182;    // 10 seconds for room in the output buffer
constexpr uint32_t kDrainWaitTicks = 1192;  // about 65 seconds for the output to leave
constexpr int kHighMark = 3500;
constexpr int kLowMark = 400;
constexpr int kFifoTrigger = 8;
constexpr uint32_t kSettleMs = 500;
constexpr uint32_t kFailToneHz = 300;
constexpr uint32_t kFailToneMs = 20;
constexpr uint8_t kEsc = 27;
constexpr size_t kUartNameMax = 11;
constexpr size_t kMessageWidth = 31;
constexpr const char* kUart16550A = "16550A";

using namespace platform::text::colour;

PortSession g_session;
std::function<void(std::string_view)> g_messageHook;

struct IrqVector {
  int irq;
  int vector;
};

// The IRQ and vector for a port number (1..4) and the configured irq. An irq
// the table does not know (only an edited file can hold one) is taken as the
// port's usual one rather than guessing at a vector.
IrqVector IrqVectorFor(int comPort, uint8_t irq) {
  switch (irq) {
    case 3:
      return {3, 0x0B};
    case 4:
      return {4, 0x0C};
    case 5:
      return {5, 0x0D};
    case 7:
      return {7, 0x0F};
    default:
      break;
  }
  const bool odd = comPort % 2 == 1;  // COM1 and COM3 share IRQ 4, COM2 and COM4 IRQ 3
  return odd ? IrqVector{4, 0x0C} : IrqVector{3, 0x0B};
}

bool IsOpen() {
  return g_session.port != kNoPort;
}

void DefaultTransferMessage(std::string_view message) {
  const uint8_t savedAttr = text::Attr();
  std::string line(message.substr(0, kMessageWidth));
  line.resize(kMessageWidth, ' ');
  text::GotoXY(5, 10);
  text::TextBackground(kBlack);
  text::TextColor(kYellow);
  text::Write(line);
  text::SetAttr(savedAttr);
}

void WriteColoured(uint8_t colour, std::string_view s) {
  text::TextColor(colour);
  text::Write(s);
}

// One point of the fast-rate warning: the square in light red, the text in
// light magenta, then its continuation line and an empty line.
void WarningPoint(const std::string& first, std::string_view second) {
  WriteColoured(kLightRed, "\xFE");
  text::TextColor(kLightMagenta);
  text::WriteLn(first);
  if (!second.empty()) text::WriteLn(second);
}

}  // namespace

PortSession& Session() {
  return g_session;
}

void OpenSession() {
  const SetupRecord& cfg = Setup();
  g_session.fifoMode = false;
  g_session.port = kNoPort;
  const int index = cfg.comPort - 1;
  // The base is always 0, the kit's own default for the port; the kit makes
  // no choice of its own for COM3 and COM4, so these values are used as given.
  const IrqVector iv = IrqVectorFor(cfg.comPort, cfg.irq);
  SetPortResources(index, 0, iv.irq, iv.vector);
  const uint32_t baud = cfg.baudRate > 0 ? static_cast<uint32_t>(cfg.baudRate) : 0;
  const PortHandle port = OpenPort(index, baud);
  if (KitStatus() != 0) {
    // The port report says what failed; a virtual line still has its UART.
    platform::serial::Line* line = platform::serial::ComLine(cfg.comPort);
    if (baud == 0) {
      g_session.failure =
          "the speed in TAVOTERM.DEF cannot be read; choose one in the setup (Alt-S)";
    } else if (!line) {
      g_session.failure = "no line for the port (TAVOTERM_COM" + std::to_string(cfg.comPort) + ")";
    } else {
      g_session.failure = line->Problem().empty() ? "cannot be opened" : line->Problem();
    }
    g_session.uartName = line ? platform::serial::UartName(line->Uart()) : "";
    platform::Sound(kFailToneHz);
    platform::Delay(kFailToneMs);
    platform::NoSound();
    return;
  }
  g_session.port = port;
  g_session.failure.clear();
  // Start-up installs the hook as well; installing it at every opening keeps
  // it on a port whose first opening failed and a later one succeeded.
  SetWaitHook(port, SessionWaitHook);
  EnableCtsFlow(port, kHighMark, kLowMark, true);
  SetDtrLine(port, true);
  SetRtsLine(port, true);
  g_session.baseAddress = PortBaseAddress(port);
  g_session.fifosWereOn = FifosActive(g_session.baseAddress);
  g_session.uartName = UartTypeName(UartTypeAt(g_session.baseAddress));
  if (g_session.uartName.size() > kUartNameMax) g_session.uartName.resize(kUartNameMax);
  if (g_session.uartName == kUart16550A) {
    g_session.fifoMode = true;
    SetFifos(g_session.baseAddress, true, kFifoTrigger);
  }
  platform::Delay(kSettleMs);
}

void CloseSession() {
  // A session that never opened has no port and no base address that was
  // found: nothing is closed and no FIFO is touched.
  if (!IsOpen()) return;
  ClosePort(g_session.port);
  g_session.port = kNoPort;
  SetFifos(g_session.baseAddress, g_session.fifosWereOn, kFifoTrigger);
}

// On a session that failed to open, sends are dropped and nothing is
// received, as with a modem that is switched off.
void SendByte(uint8_t byte) {
  if (IsOpen()) WriteByteWait(g_session.port, byte, kSendWaitTicks);
}

void SendText(std::string_view s) {
  if (IsOpen()) WriteTextWait(g_session.port, s.substr(0, 255), kSendWaitTicks);
}

bool ReceiveByte(uint8_t& byte) {
  byte = 0;
  if (!IsOpen()) return false;
  const uint8_t b = ReadByte(g_session.port);
  if (KitStatus() != 0) return false;
  byte = b;
  return true;
}

const uint8_t* PeekReceived(size_t& count) {
  count = 0;
  return IsOpen() ? PeekInput(g_session.port, count) : nullptr;
}

const uint8_t* PeekReceivedIfCarrier(size_t& count, bool& carrier) {
  count = 0;
  const bool detect = Setup().carrierDetect == 1;
  // With detection on, a port that never opened has no carrier to report.
  carrier = !detect;
  if (!IsOpen()) return nullptr;
  bool up = false;
  const uint8_t* in = PeekInputWithCarrier(g_session.port, count, detect, up);
  if (detect) carrier = up;
  return in;
}

void TakeReceived(size_t count) {
  if (IsOpen()) ConsumeInput(g_session.port, count);
}

bool ByteReady() {
  return IsOpen() && BytesWaiting(g_session.port) > 0;
}

bool InputBuffered() {
  return IsOpen() && BytesBuffered(g_session.port) > 0;
}

bool CarrierUp() {
  if (Setup().carrierDetect != 1) return true;
  // With detection on, a port that never opened has no carrier to report.
  return IsOpen() && CarrierPresent(g_session.port);
}

void FlushReceive() {
  if (IsOpen()) DiscardInput(g_session.port);
}

void FlushSend() {
  if (IsOpen()) DiscardOutput(g_session.port);
}

void WaitSendDone() {
  if (!IsOpen()) return;
  // The kit's drain ends only once the ring and the line are empty, that is
  // with the transmitter idle; after a drain that timed out or was stopped,
  // waiting on for an idle transmitter could last forever, so it is not done.
  DrainOutput(g_session.port, kDrainWaitTicks);
}

bool BiosKnowsPort(int port) {
  if (port < 1 || port > 4) return false;
  return BiosListsPort(platform::serial::StandardBase(port));
}

bool SessionWaitHook() {
  uint8_t& menuKey = terminal::MenuKey();
  if (platform::KeyPressed()) menuKey = platform::ReadKey();
  if (!(IsOpen() && CarrierPresent(g_session.port))) {
    ShowTransferMessage("NO CARRIER");
    platform::Delay(1000);
    menuKey = kEsc;
  }
  if (menuKey == kEsc) {
    ShowTransferMessage("ABORTING");
    return true;
  }
  return false;
}

void ShowPortReport(bool initModem) {
  const SetupRecord& cfg = Setup();
  const platform::serial::Line* line = platform::serial::ComLine(cfg.comPort);

  text::TextColor(kLightCyan);
  text::WriteLn(" TAVO-TERM 2.70 - COM" + std::to_string(cfg.comPort) + ": " +
                (line ? line->Describe() : std::string("no line")));
  if (!IsOpen() && !g_session.failure.empty()) {
    // One line that says what the line is and why it did not open.
    WriteColoured(kLightRed, " LINE: " + (line ? line->Describe() : std::string("none")) + " - " +
                                 g_session.failure);
    text::TextColor(kLightCyan);
    text::WriteLn();
  }
  text::WriteLn();

  text::Write(" UART CHIP: " + g_session.uartName);
  if (g_session.fifoMode) text::Write(" with FIFOs");
  text::Write("  \n\r");

  if (g_session.uartName != kUart16550A && cfg.baudRate > 19200) {
    char baud[16];
    std::snprintf(baud, sizeof baud, "%5d", static_cast<int>(cfg.baudRate));
    text::WriteLn();
    WriteColoured(kYellow, "You DO NOT have a buffered 16550A UART (IO chip)...");
    text::WriteLn();
    text::WriteLn();
    WarningPoint(" This may cause incoming characters to be missed resulting in random lines,",
                 "  circles, icons and other graphics, possibly even lock-ups.");
    text::WriteLn();
    WarningPoint(" Get a Buffered UART such as the 16550A.", {});
    text::WriteLn();
    WarningPoint(std::string(" If you still wish to keep the port open at ") + baud +
                     " baud, turn off your EGA/VGA",
                 "  mouse and unload TSR's. These will interrupt the IO process.");
    text::WriteLn();
    WarningPoint(" The best thing to do is to set your com to 9600 or 19200bps. This should work",
                 "  well for most 286 & 386 machines without affecting your modem's compression.");
  }

  text::WriteLn();
  if (!initModem) {
    text::TextColor(kLightGrey);
    return;
  }
  WriteColoured(kYellow, "[INITIALIZING MODEM]");
  text::TextColor(kLightGrey);
  text::WriteLn();
  text::WriteLn();

  // The string may hold 255 characters; its CR goes in every case, or the
  // modem never answers.
  SendText(cfg.initString);
  SendText("\r");
}

void ReconfigurePort() {
  CloseSession();
  RunSetupScreen();
  OpenSession();
  // The line's own carrier, whatever carrierDetect says: a modem in a call
  // would pass the string to the host, and an exec: line's shell would run it.
  ShowPortReport(!(IsOpen() && CarrierPresent(g_session.port)));
}

void WaitForHostOrKey(int timeoutMs) {
  const uint64_t deadline = platform::NowMs() + static_cast<uint64_t>(std::max(timeoutMs, 0));
  const uint32_t mouseSeen = platform::mouse::Changes();
  for (;;) {
    if (platform::KeyPressed() || ByteReady()) return;
    if (platform::mouse::Changes() != mouseSeen) return;
    if (platform::serial::QuestionWaiting()) return;  // a line asks the user something
    const uint64_t now = platform::NowMs();
    if (now >= deadline) return;
    platform::WaitEvent(static_cast<int>(deadline - now));
  }
}

void ShowTransferMessage(std::string_view message) {
  if (g_messageHook) {
    g_messageHook(message);
  } else {
    DefaultTransferMessage(message);
  }
}

void SetTransferMessageHook(std::function<void(std::string_view)> hook) {
  g_messageHook = std::move(hook);
}

}  // namespace comms

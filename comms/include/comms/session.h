// The one open serial line to the modem, over the kit: byte operations for
// every other module, the wait hook, the port report and modem init.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "comms/kit.h"

namespace comms {

struct PortSession {
  PortHandle port = kNoPort;
  uint16_t baseAddress = 0;
  bool fifosWereOn = false;
  bool fifoMode = false;
  std::string uartName;
  std::string failure;  // why the port did not open; empty when it did
};

PortSession& Session();

void OpenSession();
void CloseSession();
void SendByte(uint8_t byte);
void SendText(std::string_view text);
bool ReceiveByte(uint8_t& byte);
bool ByteReady();
// The received bytes waiting in one piece at the front of the port's buffer,
// read in place; count 0 when none. TakeReceived drops the first count.
const uint8_t* PeekReceived(size_t& count);
void TakeReceived(size_t count);
// CarrierUp and PeekReceived in one look at the line, for a loop that takes
// bytes only while the carrier is up: no bytes when it is down.
const uint8_t* PeekReceivedIfCarrier(size_t& count, bool& carrier);
// Bytes already taken from the line and waiting in the port's buffer; cheap,
// never visits the line.
bool InputBuffered();
bool CarrierUp();
void FlushReceive();
void FlushSend();
void WaitSendDone();
bool BiosKnowsPort(int port);
bool SessionWaitHook();
// The port report; the modem initialisation string goes to the line only
// when initModem is set.
void ShowPortReport(bool initModem = true);
// Closes the port, runs the setup screen and opens the port again. A call
// whose carrier is up on the reopened port is left as it was: the report
// then sends no initialisation string, which would reach the host as typed
// text.
void ReconfigurePort();
// Blocks until a byte is waiting, a key is pressed, the mouse moves or a
// button changes, or timeoutMs passes.
void WaitForHostOrKey(int timeoutMs);

// The transfer message line (column 5, row 10 of the text window, 31 cells,
// yellow on black); file transfers may replace how it is drawn.
void ShowTransferMessage(std::string_view text);
void SetTransferMessageHook(std::function<void(std::string_view)> hook);

}  // namespace comms

// The serial lines behind COM1..COM4. Each port maps to a line named by
// TAVOTERM_COMn: the built-in modem (COM1's default), telnet:HOST:PORT,
// tcp:HOST:PORT, exec:COMMAND or a device path. A line lives as long as the
// program: closing the port does not end a modem's call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/system.h"

namespace platform::serial {

enum class UartType : uint8_t { None = 0, U8250B = 1, U8250A16450 = 2, U16550 = 3, U16550A = 4 };

class Line : public PollSource {
 public:
  // The port is opened at this speed. False when the line cannot be reached
  // (a device that will not open, a telnet host that refuses).
  virtual bool Open(uint32_t baud) = 0;
  // The port is closed. DTR and RTS keep their state; a modem keeps its call.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // What has arrived, without waiting. Returns the count stored in buf.
  virtual size_t Read(uint8_t* buf, size_t max) = 0;
  // Accepts as much as can go now (flow control, pacing, socket room) and
  // returns the count accepted; the rest stays with the caller.
  virtual size_t Write(const uint8_t* buf, size_t n) = 0;
  // Bytes accepted by Write that have not yet left for the wire.
  virtual size_t OutputQueued() const = 0;
  virtual void SetDtr(bool on) = 0;
  virtual void SetRts(bool on) = 0;
  // The carrier. A line whose host has hung up keeps it up until Read has
  // handed over every byte that host sent; what the line itself says after
  // the drop (a modem's NO CARRIER) is read only once it is down.
  virtual bool Dcd() = 0;
  virtual bool Cts() = 0;
  virtual UartType Uart() { return UartType::U16550A; }
  virtual bool FifosOn() { return fifos_; }
  virtual void SetFifos(bool on, int triggerLevel) { fifos_ = on; }
  virtual std::string Describe() const = 0;
  // Why the last Open failed, in a few words ("connection refused"); empty
  // when it did not fail.
  virtual std::string Problem() const { return {}; }

 private:
  bool fifos_ = false;
};

// The line of COM port (1..4), made from the environment on first use;
// nullptr when the port has no line (an empty or unusable setting).
Line* ComLine(int port);
// True when COM port's line is configured and can be reached (a device that
// exists, or a virtual line): what the BIOS data area would list.
bool ComLineKnown(int port);
// The standard base address of COM port: 0x3F8, 0x2F8, 0x3E8, 0x2E8.
uint16_t StandardBase(int port);
// The four COM words of the BIOS data area (0 where the BIOS knows no port).
uint16_t BiosComWord(int index);
// Tests: puts a line behind a port (nullptr removes it).
void SetComLine(int port, std::unique_ptr<Line> line);
// Tests: ends every line; each port makes its line from the environment again
// on its next use.
void ResetComLinesForTest();
// Names of the UART types as the kit gives them.
const char* UartName(UartType type);

}  // namespace platform::serial

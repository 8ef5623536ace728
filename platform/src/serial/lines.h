// What the serial lines share inside platform/: the makers of each kind of
// line and the pacing that slows a virtual line to its baud rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial.h"

namespace platform::serial {

// The built-in Hayes modem (COM1's default line).
std::unique_ptr<Line> MakeModemLine();
// telnet:HOST:PORT (telnet set) and tcp:HOST:PORT; connects when the port opens.
std::unique_ptr<Line> MakeNetworkLine(const std::string& host, uint16_t port, bool telnet);
// ssh:[USER@]HOST[:PORT]; the call starts when the port opens.
std::unique_ptr<Line> MakeSshLine(const std::string& address);
// exec:COMMAND: /bin/sh -c COMMAND on a pseudo-terminal.
std::unique_ptr<Line> MakeExecLine(const std::string& command);
// A serial device through termios.
std::unique_ptr<Line> MakeDeviceLine(const std::string& path);
// replay:FILE[@max|@FACTOR]: plays a session capture's host side.
std::unique_ptr<Line> MakeReplayLine(const std::string& setting);
// The line itself, or the line wrapped so that TAVOTERM_CAPTURE records it.
std::unique_ptr<Line> WrapForCapture(std::unique_ptr<Line> line);
// The line a TAVOTERM_COMn value names; nullptr when the value is empty or
// malformed (a bad port number, an empty command).
std::unique_ptr<Line> MakeLineFromSetting(const std::string& setting);

// True when TAVOTERM_PACE=1: virtual lines then run at their baud rate.
bool PacingRequested();

// One direction of a paced line: a byte takes 10 bit times at the baud rate.
// After an idle spell at most BurstBytes() may pass at once: a UART FIFO's
// worth (16 bytes), or 20 ms of bytes at fast rates so that a program the
// scheduler held up a moment keeps its average rate.
// Use one Pacer per direction:
//   size_t n = std::min(want, pacer.Allowance());  ... move n bytes ...
//   pacer.Take(n);
// and return pacer.MsUntilNext() from NextTimeoutMs while bytes wait.
class Pacer {
 public:
  static constexpr size_t kUnlimited = static_cast<size_t>(-1);
  static constexpr size_t kBurstBytes = 16;
  static constexpr uint64_t kCatchUpNs = 20'000'000;

  // 0 switches pacing off (the default).
  void SetBaud(uint32_t baud);
  bool Paced() const { return byteNs_ != 0; }
  size_t BurstBytes() const { return Paced() ? burstNs_ / byteNs_ : kUnlimited; }
  // Bytes that may pass now; kUnlimited when not paced.
  size_t Allowance() { return AllowanceAt(NowNs()); }
  // Records that n bytes passed (n no more than the last Allowance).
  void Take(size_t n);
  // Milliseconds until the next byte may pass: -1 when not paced, 0 when
  // one may pass now. Rounded up, so that a wait on it is never a spin.
  int MsUntilNext() const { return MsUntilNextAt(NowNs()); }

  // The same with the time given (nanoseconds of the steady clock).
  size_t AllowanceAt(uint64_t nowNs);
  int MsUntilNextAt(uint64_t nowNs) const;
  static uint64_t NowNs();

 private:
  uint64_t byteNs_ = 0;  // time on the wire of one byte
  uint64_t burstNs_ = 0;
  uint64_t freeAtNs_ = 0;  // when the line has sent everything taken so far
};

}  // namespace platform::serial

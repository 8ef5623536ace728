// The serial-communications kit: ports with 4096-byte input and output
// buffers over the machine's serial lines, modem-line control, UART facts and
// a wait hook. KitStatus holds the last result (0 success). Times are ticks.
// The kit has no thread: the line is polled whenever the kit is called or waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace comms {

inline constexpr int kKitNothingWaiting = 2922;  // ReadByte found no byte
inline constexpr int kKitWaitStopped = 2926;     // the wait hook stopped a wait
inline constexpr int kKitBadPort = 2901;         // no line, or bad parameters
inline constexpr int kKitOpenFailed = 2902;      // the line would not open
inline constexpr int kKitTimeout = 2923;         // a wait ran out of time
inline constexpr int kKitNotOpen = 2903;         // the port is not open

int& KitStatus();
void InitKit();

using PortHandle = int;  // 0..3, or -1 for none
inline constexpr PortHandle kNoPort = -1;

void SetPortResources(int index, uint16_t base, int irq, int vector);
// What the last SetPortResources gave for the port (index 0..3).
struct PortResources {
  uint16_t base = 0;
  int irq = 0;
  int vector = 0;
};
PortResources GetPortResources(int index);
PortHandle OpenPort(int index, uint32_t baud);  // 8N1, 4096-byte buffers
void ClosePort(PortHandle port);
void EnableCtsFlow(PortHandle port, int highMark, int lowMark, bool requireCts);
void SetDtrLine(PortHandle port, bool on);
void SetRtsLine(PortHandle port, bool on);
// Queue one byte or a string, waiting up to timeoutTicks for room; what finds
// no room in time is dropped.
void WriteByteWait(PortHandle port, uint8_t byte, uint32_t timeoutTicks);
void WriteTextWait(PortHandle port, std::string_view text, uint32_t timeoutTicks);
// The next byte; none gives 255 with KitStatus kKitNothingWaiting.
uint8_t ReadByte(PortHandle port);
uint32_t BytesWaiting(PortHandle port);
// The bytes already in the input ring, without visiting the line (for loops
// that look at the line once per run of bytes rather than once per byte).
uint32_t BytesBuffered(PortHandle port);
// The bytes at the front of the input ring that lie in one piece, read in
// place (the line is visited only when the ring is empty); count 0 when none.
// ConsumeInput drops the first count of them. For loops that take host bytes
// in runs rather than one call per byte.
const uint8_t* PeekInput(PortHandle port, size_t& count);
// The same, after a look at the carrier (as CarrierPresent) when askCarrier
// is set, with one look-up of the port's line for both; no bytes when the
// carrier is down.
const uint8_t* PeekInputWithCarrier(PortHandle port, size_t& count, bool askCarrier, bool& carrier);
// Drops bytes PeekInput handed out; only the ring is touched, not the line.
void ConsumeInput(PortHandle port, size_t count);
bool TransmitterIdle(PortHandle port);
// The line's carrier, held up while the input ring still holds bytes the line
// delivered before it dropped: on every kind of line the host's last bytes
// are read before the hang-up is seen. A line keeps its own carrier up until
// it has handed over everything its host sent (serial::Line::Dcd).
bool CarrierPresent(PortHandle port);
void DiscardInput(PortHandle port);
void DiscardOutput(PortHandle port);
void DrainOutput(PortHandle port, uint32_t timeoutTicks);
// Polled in every kit wait; true ends the wait with kKitWaitStopped.
void SetWaitHook(PortHandle port, std::function<bool()> hook);
std::function<bool()> GetWaitHook(PortHandle port);
// Blocks until input is waiting on the port or timeoutMs passes (for loops
// that would otherwise poll; services the line meanwhile).
void WaitForInput(PortHandle port, int timeoutMs);

// For the transfer engines: bytes in and out without waiting, one wait for
// anything on the line, and the wait hook's verdict.
size_t ReadBytes(PortHandle port, uint8_t* buf, size_t max);
size_t WriteBytes(PortHandle port, const uint8_t* data, size_t n);
void WaitForLine(PortHandle port, int timeoutMs);
bool PollWaitHook(PortHandle port);

uint16_t PortBaseAddress(PortHandle port);
int UartTypeAt(uint16_t base);       // 0..4
const char* UartTypeName(int type);  // "No UART", "8250B", "8250A/16450", "16550", "16550A"
bool FifosActive(uint16_t base);
void SetFifos(uint16_t base, bool on, int level);
bool BiosListsPort(uint16_t ioAddress);
std::string StatusText(int code);

}  // namespace comms

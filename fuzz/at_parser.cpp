// The modem's AT engine under arbitrary input: bytes from the program, steps
// of the clock, call events and DTR changes, all taken from the fuzz input.
// It must never crash, and what it says must stay in proportion to what it
// was given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "serial/modem_engine.h"

namespace {

using platform::serial::modem::Engine;

// The most one byte can make the engine say: "A/" repeats a full line, and a
// line of two-character commands may each print a settings report.
constexpr size_t kMaxOutputPerByte = 32768;
constexpr size_t kMaxOutputPerEvent = 64;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Engine e;
  uint64_t now = 0;
  size_t i = 0;
  while (i < size) {
    const uint8_t op = data[i++];
    size_t out = 0;
    size_t fed = 0;
    switch (op & 7) {
      case 0:
      case 1:
      case 2:
      case 3: {
        fed = std::min<size_t>((op >> 3) + 1, size - i);
        e.FromDte(data + i, fed, now);
        i += fed;
        out = e.TakeToDte().size();
        Check(out <= kMaxOutputPerByte * fed);
        Check(e.TakeToCall().size() <= fed);
        break;
      }
      case 4:
        now += static_cast<uint64_t>(op >> 3) * 250 + (i < size ? data[i++] : 0);
        e.Advance(now);
        Check(e.TakeToDte().size() <= kMaxOutputPerEvent);
        break;
      case 5:
        if ((op >> 3) % 3 == 0) e.OnCallConnected(now);
        if ((op >> 3) % 3 == 1) e.OnCallFailed(now);
        if ((op >> 3) % 3 == 2) e.OnCallEnded(now);
        Check(e.TakeToDte().size() <= kMaxOutputPerEvent);
        break;
      case 6:
        e.SetDtr((op >> 3) & 1, now);
        Check(e.TakeToDte().size() <= kMaxOutputPerEvent);
        break;
      case 7:
        e.SetSpeed(uint32_t{op} * 300);
        break;
    }
    Check(e.TakeRequests().size() <= 2 + fed);
    Check(e.GetMode() < platform::serial::modem::Mode::Count);
    // Timers are never in the past after the clock has been run.
    e.Advance(now);
    if (auto due = e.NextDeadlineMs()) Check(*due > now);
    e.TakeToDte();
  }
  return 0;
}

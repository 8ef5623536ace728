// Pacing of virtual lines at their configured speed.
#include <algorithm>
#include <chrono>

#include "platform/system.h"
#include "serial/lines.h"

namespace platform::serial {

bool PacingRequested() {
  return GetEnv("TAVOTERM_PACE") == "1";
}

uint64_t Pacer::NowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void Pacer::SetBaud(uint32_t baud) {
  // 10 bits a byte: start, 8 data, stop.
  byteNs_ = baud == 0 ? 0 : std::max<uint64_t>(1, 10'000'000'000ULL / baud);
  burstNs_ = std::max(byteNs_ * kBurstBytes, kCatchUpNs);
  freeAtNs_ = 0;
}

size_t Pacer::AllowanceAt(uint64_t nowNs) {
  if (!Paced()) return kUnlimited;
  // An idle line does not save up more than a burst.
  if (freeAtNs_ + burstNs_ < nowNs) freeAtNs_ = nowNs - burstNs_;
  if (freeAtNs_ >= nowNs) return 0;
  return static_cast<size_t>((nowNs - freeAtNs_) / byteNs_);
}

void Pacer::Take(size_t n) {
  if (Paced()) freeAtNs_ += n * byteNs_;
}

int Pacer::MsUntilNextAt(uint64_t nowNs) const {
  if (!Paced()) return -1;
  const uint64_t readyNs = freeAtNs_ + byteNs_;
  if (readyNs <= nowNs) return 0;
  return static_cast<int>((readyNs - nowNs + 999'999) / 1'000'000);
}

}  // namespace platform::serial

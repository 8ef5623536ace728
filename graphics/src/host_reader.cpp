#include "graphics/host_reader.h"

#include <string>

#include "comms/crc16.h"
#include "comms/kit.h"
#include "comms/session.h"
#include "graphics/session.h"
#include "platform/system.h"

namespace graphics {
namespace {

bool g_timedOut = false;
bool g_stopped = false;
bool (*g_stop)() = nullptr;
constexpr size_t kLongestSend = 255;  // what one SendText takes

int g_sinceKeys = 0;
constexpr int kKeyCheckBytes = 64;

// True when the wait should end for a key.
bool Stopping() {
  g_sinceKeys = 0;
  if (!g_stop || !g_stop()) return false;
  g_stopped = true;
  return true;
}

}  // namespace

bool HostTimedOut() {
  return g_timedOut;
}

bool HostWaitStopped() {
  return g_stopped;
}

void SetWaitStop(bool (*stop)()) {
  g_stop = stop;
}

uint16_t ReadHostByteTicks(uint32_t limit) {
  g_timedOut = false;
  g_stopped = false;
  uint8_t byte = 0;
  // A waiting byte is taken before the clock is read. The keyboard is looked
  // at every so many bytes, so a host that never stops sending cannot hold it.
  if ((++g_sinceKeys < kKeyCheckBytes || !Stopping()) && comms::ReceiveByte(byte)) return byte;
  g_sinceKeys = 0;
  if (!g_stopped) FlushReplies();
  const uint32_t start = platform::Ticks();
  // The wait looks at the keyboard each time something wakes it.
  while (!g_stopped && !Stopping()) {
    const uint32_t elapsed = platform::Ticks() - start;
    if (elapsed > limit) break;
    // Sleep until input arrives, a key is pressed or the next tick could end
    // the wait.
    const uint32_t ticksLeft = limit + 1 - elapsed;
    comms::WaitForLine(comms::Session().port, static_cast<int>(platform::TicksToMs(ticksLeft)));
    if (comms::ReceiveByte(byte)) return byte;
  }
  g_timedOut = true;
  return kHostTimeout;
}

void QueueReply(uint8_t byte) {
  ActiveSession().Reply(byte);
}

void QueueReply(std::string_view bytes) {
  ActiveSession().Reply(bytes);
}

void FlushReplies() {
  std::string& replies = ActiveSession().replies;
  if (replies.empty()) return;
  for (size_t at = 0; at < replies.size(); at += kLongestSend)
    comms::SendText(std::string_view(replies).substr(at, kLongestSend));
  replies.clear();
}

uint16_t Crc16Update(uint8_t value, uint16_t crc) {
  return comms::Crc16Update(value, crc);
}

}  // namespace graphics

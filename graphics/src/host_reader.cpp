#include "graphics/host_reader.h"

#include <string>

#include "comms/crc16.h"
#include "comms/kit.h"
#include "comms/session.h"
#include "platform/system.h"

namespace graphics {
namespace {

bool g_timedOut = false;
bool g_abandoned = false;
bool g_stopped = false;
bool (*g_stop)() = nullptr;
std::string g_replies;
constexpr size_t kLongestSend = 255;  // what one SendText takes

int g_sinceKeys = 0;
constexpr int kKeyCheckBytes = 64;

bool F10Waiting() {
  return platform::KeyWaiting(platform::key::F10 << 8);
}

// True when the wait should end for a key; F10 abandons the command.
bool Stopping() {
  g_sinceKeys = 0;
  if (!(g_stop ? g_stop() : F10Waiting())) return false;
  g_stopped = true;
  if (!g_stop) g_abandoned = true;
  return true;
}

}  // namespace

bool HostTimedOut() {
  return g_timedOut;
}

bool HostWaitStopped() {
  return g_stopped;
}

void BeginCommand() {
  g_abandoned = false;
}

bool CommandAbandoned() {
  return g_abandoned;
}

void SetWaitStop(bool (*stop)()) {
  g_stop = stop;
}

uint16_t ReadHostByte(double seconds) {
  return ReadHostByteTicks(platform::SecondsToTicks(seconds));
}

uint16_t ReadHostByteTicks(uint32_t limit) {
  g_timedOut = false;
  g_stopped = false;
  uint8_t byte = 0;
  // A waiting byte is taken before the clock is read: a stream of commands
  // costs no clock reads. The keyboard is looked at every so many bytes, so
  // a host that never stops sending (an endless string) cannot hold it.
  if (!g_abandoned && (++g_sinceKeys < kKeyCheckBytes || !Stopping()) && comms::ReceiveByte(byte))
    return byte;
  g_sinceKeys = 0;
  if (!g_abandoned) FlushReplies();
  const uint32_t start = platform::Ticks();
  // The wait looks at the keyboard each time something wakes it (a key
  // does): the user may want out.
  while (!g_abandoned && !Stopping()) {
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

uint8_t ReadParam8() {
  return static_cast<uint8_t>(ReadHostByte(0.5) & 0xFF);
}

uint16_t ReadParam16() {
  const uint16_t high = ReadHostByte(2.0) & 0xFF;
  const uint16_t low = ReadHostByte(0.5) & 0xFF;
  return static_cast<uint16_t>(high * 256 + low);
}

uint8_t PollHostByte() {
  uint8_t byte = 0;
  return comms::ReceiveByte(byte) ? byte : 0;
}

void QueueReply(uint8_t byte) {
  g_replies.push_back(static_cast<char>(byte));
}

void QueueReply(std::string_view bytes) {
  g_replies.append(bytes);
}

void FlushReplies() {
  for (size_t at = 0; at < g_replies.size(); at += kLongestSend)
    comms::SendText(std::string_view(g_replies).substr(at, kLongestSend));
  g_replies.clear();
}

uint16_t Crc16Update(uint8_t value, uint16_t crc) {
  return comms::Crc16Update(value, crc);
}

}  // namespace graphics

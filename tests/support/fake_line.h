// The scripted serial line of the tests: input is whatever the test queues,
// output is recorded, and the modem-control lines, the UART and the room the
// line has for output are plain fields the test sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/serial.h"
#include "platform/system.h"

namespace tavotest {

class FakeLine : public platform::serial::Line {
 public:
  ~FakeLine() override { platform::UnregisterPollSource(this); }
  bool Open(uint32_t baud) override {
    platform::RegisterPollSource(this);
    ++opens;
    openedAt = baud;
    open = openResult;
    return openResult;
  }
  void Close() override {
    platform::UnregisterPollSource(this);
    ++closes;
    open = false;
  }
  bool IsOpen() const override { return open; }
  // Input is held back while keys are queued (when asked), so a script's keys
  // are handled before the host bytes queued with them.
  bool Held() const { return holdWhileKeysQueued && platform::KeyPressed(); }
  size_t Read(uint8_t* buf, size_t max) override {
    ReleaseDue();
    if (Held()) return 0;
    size_t n = 0;
    while (n < max && !input.empty()) {
      buf[n++] = input.front();
      input.pop_front();
    }
    return n;
  }
  size_t Write(const uint8_t* buf, size_t n) override {
    const size_t take = n < writeRoom ? n : writeRoom;
    output.append(reinterpret_cast<const char*>(buf), take);
    if (take > 0) inputLeftAtWrite.push_back(input.size());
    if (writeRoom != kUnlimited) writeRoom -= take;
    return take;
  }
  size_t OutputQueued() const override { return queued; }
  void SetDtr(bool on) override {
    dtr = on;
    dtrHistory.push_back(on);
  }
  void SetRts(bool on) override { rts = on; }
  bool Dcd() override { return dcd; }
  bool Cts() override { return cts; }
  platform::serial::UartType Uart() override { return uart; }
  bool FifosOn() override { return fifos; }
  void SetFifos(bool on, int triggerLevel) override {
    ++fifoWrites;
    fifos = on;
    fifoTrigger = triggerLevel;
  }
  std::string Describe() const override { return "scripted test line"; }
  void AddPollFds(std::vector<pollfd>&) override {}
  void Service() override { ++services; }
  // Wakes the program's waits when held input becomes readable, or when
  // the next timed input is due.
  int NextTimeoutMs() override {
    ReleaseDue();
    if (!input.empty() && !Held()) return 1;
    if (timed.empty()) return -1;
    return static_cast<int>(timed.front().first - platform::NowMs());
  }

  void Queue(const std::string& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
  // Input that arrives at the clock's time atMs (NowMs), after what is queued
  // before it; for hosts that pause mid-stream.
  void QueueAt(uint64_t atMs, const std::string& bytes) { timed.emplace_back(atMs, bytes); }
  void ReleaseDue() {
    while (!timed.empty() && timed.front().first <= platform::NowMs()) {
      Queue(timed.front().second);
      timed.pop_front();
    }
  }

  static constexpr size_t kUnlimited = static_cast<size_t>(-1);
  bool holdWhileKeysQueued = true;
  bool open = false;
  bool openResult = true;
  uint32_t openedAt = 0;
  int opens = 0, closes = 0;
  bool dtr = false, rts = false, dcd = true, cts = true;
  std::vector<bool> dtrHistory;
  platform::serial::UartType uart = platform::serial::UartType::U16550A;
  bool fifos = false;
  int fifoTrigger = -1;
  int fifoWrites = 0;
  std::deque<uint8_t> input;
  std::deque<std::pair<uint64_t, std::string>> timed;
  std::string output;
  std::vector<size_t> inputLeftAtWrite;  // unread input at each write, in order
  size_t writeRoom = kUnlimited;         // bytes the line still accepts
  size_t queued = 0;                     // what OutputQueued reports
  int services = 0;                      // calls of Service
};

// Puts a fresh fake line behind COM port (1..4); the port table owns it. Its
// input is not held for keys.
inline FakeLine* InstallFakeLine(int port) {
  auto line = std::make_unique<FakeLine>();
  line->holdWhileKeysQueued = false;
  FakeLine* raw = line.get();
  platform::serial::SetComLine(port, std::move(line));
  return raw;
}

}  // namespace tavotest

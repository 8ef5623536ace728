// A scripted serial line for tests: input is whatever the test queues, output
// is recorded, and the modem-control lines are plain flags.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "platform/system.h"

namespace tavotest {

class FakeLine : public platform::serial::Line {
 public:
  ~FakeLine() override { platform::UnregisterPollSource(this); }
  bool Open(uint32_t baud) override {
    platform::RegisterPollSource(this);
    open = true;
    openedAt = baud;
    return openResult;
  }
  void Close() override {
    platform::UnregisterPollSource(this);
    open = false;
  }
  bool IsOpen() const override { return open; }
  // Input is held back while keys are queued, so a script's keys are handled
  // before the host bytes queued with them.
  bool Held() const { return holdWhileKeysQueued && platform::KeyPressed(); }
  size_t Read(uint8_t* buf, size_t max) override {
    if (Held()) return 0;
    size_t n = 0;
    while (n < max && !input.empty()) {
      buf[n++] = input.front();
      input.pop_front();
    }
    return n;
  }
  size_t Write(const uint8_t* buf, size_t n) override {
    output.append(reinterpret_cast<const char*>(buf), n);
    return n;
  }
  size_t OutputQueued() const override { return 0; }
  void SetDtr(bool on) override {
    dtr = on;
    dtrHistory.push_back(on);
  }
  void SetRts(bool on) override { rts = on; }
  bool Dcd() override { return dcd; }
  bool Cts() override { return true; }
  std::string Describe() const override { return "test line"; }
  void AddPollFds(std::vector<pollfd>&) override {}
  void Service() override {}
  // Wakes the program's waits when held input becomes readable.
  int NextTimeoutMs() override { return !input.empty() && !Held() ? 1 : -1; }

  void Queue(const std::string& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }

  bool holdWhileKeysQueued = true;
  bool open = false;
  bool openResult = true;
  uint32_t openedAt = 0;
  bool dtr = false, rts = false, dcd = true;
  std::vector<bool> dtrHistory;
  std::deque<uint8_t> input;
  std::string output;
};

}  // namespace tavotest

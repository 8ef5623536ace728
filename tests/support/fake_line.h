// A scripted serial line for tests: input is whatever the test queues, output
// is recorded, and the modem-control lines are plain flags.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/serial.h"

namespace tavotest {

class FakeLine : public platform::serial::Line {
 public:
  bool Open(uint32_t baud) override {
    open = true;
    openedAt = baud;
    return openResult;
  }
  void Close() override { open = false; }
  bool IsOpen() const override { return open; }
  size_t Read(uint8_t* buf, size_t max) override {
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

  void Queue(const std::string& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }

  bool open = false;
  bool openResult = true;
  uint32_t openedAt = 0;
  bool dtr = false, rts = false, dcd = true;
  std::vector<bool> dtrHistory;
  std::deque<uint8_t> input;
  std::string output;
};

}  // namespace tavotest

// A scripted serial line for tests: the test keeps the shared state and
// scripts what arrives, how much the line accepts and its modem lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial.h"

namespace tavo_test {

// Replaces a real serial line with one whose whole state sits in a plain struct that the test and
// the line share. Reads drain incoming from the front and writes append to written; setters record
// what they are given and status calls return whatever the test has set. Nothing locks the state,
// so the test and the code using the line must take turns.
struct FakeLineState {
  std::deque<uint8_t> incoming;
  std::vector<uint8_t> written;
  size_t writeRoom = static_cast<size_t>(-1);  // bytes the line still accepts
  size_t queued = 0;                           // reported by OutputQueued
  bool openResult = true;
  bool open = false;
  uint32_t baud = 0;
  int opens = 0;
  int closes = 0;
  bool dtr = false;
  bool rts = false;
  bool dcd = true;
  bool cts = true;
  platform::serial::UartType uart = platform::serial::UartType::U16550A;
  bool fifos = false;
  int fifoTrigger = -1;
  int fifoWrites = 0;

  std::string WrittenText() const { return std::string(written.begin(), written.end()); }
};

class FakeLine : public platform::serial::Line {
 public:
  explicit FakeLine(std::shared_ptr<FakeLineState> s) : s_(std::move(s)) {}
  void AddPollFds(std::vector<pollfd>&) override {}
  void Service() override {}
  bool Open(uint32_t baud) override {
    ++s_->opens;
    s_->baud = baud;
    // A scripted failure still counts as an open and records the baud rate, but leaves the line
    // closed.
    s_->open = s_->openResult;
    return s_->openResult;
  }
  void Close() override {
    ++s_->closes;
    s_->open = false;
  }
  bool IsOpen() const override { return s_->open; }
  size_t Read(uint8_t* buf, size_t max) override {
    size_t n = 0;
    // An empty queue gives 0 at once; Read never waits for more.
    while (n < max && !s_->incoming.empty()) {
      buf[n++] = s_->incoming.front();
      s_->incoming.pop_front();
    }
    return n;
  }
  size_t Write(const uint8_t* buf, size_t n) override {
    // With writeRoom 3, a 5-byte write stores 3 bytes, returns 3 and leaves room 0, so the next
    // write returns 0 until the test makes room.
    size_t take = n < s_->writeRoom ? n : s_->writeRoom;
    s_->written.insert(s_->written.end(), buf, buf + take);
    // The default value means no limit and must not be counted down.
    if (s_->writeRoom != static_cast<size_t>(-1)) s_->writeRoom -= take;
    return take;
  }
  size_t OutputQueued() const override { return s_->queued; }
  void SetDtr(bool on) override { s_->dtr = on; }
  void SetRts(bool on) override { s_->rts = on; }
  bool Dcd() override { return s_->dcd; }
  bool Cts() override { return s_->cts; }
  platform::serial::UartType Uart() override { return s_->uart; }
  bool FifosOn() override { return s_->fifos; }
  void SetFifos(bool on, int triggerLevel) override {
    ++s_->fifoWrites;
    s_->fifos = on;
    s_->fifoTrigger = triggerLevel;
  }
  std::string Describe() const override { return "scripted test line"; }

 private:
  std::shared_ptr<FakeLineState> s_;
};

// Puts a fresh fake line behind COM port (1..4) and returns its state.
inline std::shared_ptr<FakeLineState> InstallFakeLine(int port) {
  // Shared ownership keeps the state readable for the test even after the line is destroyed.
  auto state = std::make_shared<FakeLineState>();
  platform::serial::SetComLine(port, std::make_unique<FakeLine>(state));
  return state;
}

}  // namespace tavo_test

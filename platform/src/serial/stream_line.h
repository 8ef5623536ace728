// What the virtual lines (network, exec) share: the port's open state, the
// modem-control flags, pacing in both directions and the poll registration.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "lines.h"
#include "platform/serial.h"

namespace platform::serial {

// Received bytes wait here at most; the source is not read beyond it.
inline constexpr size_t kLineInputLimit = 64 * 1024;

class StreamLine : public Line {
 public:
  ~StreamLine() override { Watch(false); }

  bool IsOpen() const override { return open_; }
  void Close() override { open_ = false; }
  void SetRts(bool on) override { rts_ = on; }
  bool Cts() override { return true; }

  size_t Read(uint8_t* buf, size_t max) override {
    if (!open_) return 0;
    const size_t n = TakeInput(buf, std::min(max, rx_.Allowance()));
    rx_.Take(n);
    rxSignalled_ = false;
    return n;
  }

  size_t Write(const uint8_t* buf, size_t n) override {
    if (!open_) return 0;
    // Without a host the bytes leave the port and go nowhere, as on a UART.
    if (!HostConnected()) return n;
    const size_t now = std::min(n, tx_.Allowance());
    const size_t accepted = PutOutput(buf, now);
    tx_.Take(accepted);
    if (now < n) txWaiting_ = true;
    return accepted;
  }

  int NextTimeoutMs() override {
    int ms = -1;
    if (rx_.Paced() && InputWaiting() != 0 && !rxSignalled_) ms = rx_.MsUntilNext();
    if (txWaiting_) {
      const int tx = tx_.MsUntilNext();
      ms = ms < 0 ? tx : std::min(ms, tx);
    }
    return ms;
  }

 protected:
  // Received bytes not yet read; at most max of them into buf.
  virtual size_t InputWaiting() const = 0;
  virtual size_t TakeInput(uint8_t* buf, size_t max) = 0;
  // Queues bytes for the host; returns the count accepted.
  virtual size_t PutOutput(const uint8_t* buf, size_t n) = 0;
  virtual bool HostConnected() const = 0;

  void StartPacing(uint32_t baud) {
    const uint32_t paced = PacingRequested() ? baud : 0;
    rx_.SetBaud(paced);
    tx_.SetBaud(paced);
    rxSignalled_ = false;
    txWaiting_ = false;
  }

  // Once a paced byte may be read (or written), the wait that NextTimeoutMs
  // asked for has ended: it is not asked again until the reader acts, so an
  // idle reader does not make the program spin.
  void ServicePacing() {
    if (rx_.Paced() && InputWaiting() != 0 && rx_.MsUntilNext() == 0) rxSignalled_ = true;
    if (txWaiting_ && tx_.MsUntilNext() == 0) txWaiting_ = false;
  }

  void Watch(bool on) {
    if (on == registered_) return;
    registered_ = on;
    if (on) {
      RegisterPollSource(this);
    } else {
      UnregisterPollSource(this);
    }
  }

  bool open_ = false;
  bool dtr_ = false;
  bool rts_ = false;

 private:
  Pacer rx_, tx_;
  bool rxSignalled_ = false;
  bool txWaiting_ = false;
  bool registered_ = false;
};

}  // namespace platform::serial

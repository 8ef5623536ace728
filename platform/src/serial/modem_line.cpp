// The built-in modem as a serial line: the AT engine wired to a network
// connection, the clock and the poll loop. The line lives as long as the
// program, so the call outlives the port being closed and opened again.
#include <poll.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "platform/system.h"
#include "serial/connection.h"
#include "serial/lines.h"
#include "serial/modem_engine.h"
#include "serial/ssh_connection.h"

namespace platform::serial {
namespace {

// Received bytes held for the program, and bytes held for the call. When the
// program stops reading (its port closed, or busy), the socket is left
// unread once these fill, so the host is slowed by TCP instead of data
// being lost or memory growing.
constexpr size_t kFromCallBytes = 4096;
constexpr size_t kToDteBytes = 4096;
constexpr size_t kToCallBytes = 4096;
// Echo and results that nobody reads are dropped beyond this, as a UART
// would overrun.
constexpr size_t kToDteHardLimit = 65536;

class ModemLine final : public Line {
 public:
  ~ModemLine() override {
    UnregisterPollSource(this);
    if (conn_) conn_->Close();
  }

  bool Open(uint32_t baud) override {
    open_ = true;
    engine_.SetSpeed(baud);
    const uint32_t pace = PacingRequested() ? baud : 0;
    toDtePacer_.SetBaud(pace);
    fromDtePacer_.SetBaud(pace);
    UpdateRegistration();
    return true;
  }

  void Close() override {
    open_ = false;
    UpdateRegistration();
  }

  bool IsOpen() const override { return open_; }

  size_t Read(uint8_t* buf, size_t max) override {
    if (!open_) return 0;
    if (toDte_.empty()) Service();
    size_t total = 0;
    while (total < max) {
      const size_t n = std::min({max - total, toDte_.size(), toDtePacer_.Allowance()});
      if (n == 0) break;
      std::copy_n(toDte_.begin(), n, buf + total);
      toDte_.erase(toDte_.begin(), toDte_.begin() + static_cast<std::ptrdiff_t>(n));
      toDtePacer_.Take(n);
      total += n;
      // Refill from what the call already holds, so one read can take it all.
      if (!dialling_) ReadFromCall();
      PumpCall();
    }
    return total;
  }

  size_t Write(const uint8_t* buf, size_t n) override {
    if (!open_) return 0;
    const uint64_t now = NowMs();
    engine_.Advance(now);
    Sync(now);
    size_t accept = std::min(n, fromDtePacer_.Allowance());
    writeHeldByPace_ = accept < n;
    if (engine_.InDataMode()) accept = std::min(accept, CallRoom());
    engine_.FromDte(buf, accept, now);
    fromDtePacer_.Take(accept);
    Sync(now);
    FlushToCall();
    UpdateRegistration();
    return accept;
  }

  size_t OutputQueued() const override {
    return toCall_.size() + (conn_ ? conn_->OutputQueued() : 0);
  }

  void SetDtr(bool on) override {
    const uint64_t now = NowMs();
    engine_.SetDtr(on, now);
    Sync(now);
    UpdateRegistration();
  }

  void SetRts(bool) override {}
  bool Dcd() override { return engine_.Dcd(); }
  bool Cts() override { return true; }
  std::string Describe() const override { return "built-in modem"; }

  void AddPollFds(std::vector<pollfd>& fds) override {
    if (!conn_ || conn_->Fd() < 0) return;
    short events = 0;
    if (fromCall_.size() < kFromCallBytes && conn_->WantsRead()) events |= POLLIN;
    if (conn_->WantsWrite() || !toCall_.empty()) events |= POLLOUT;
    if (events != 0) fds.push_back({conn_->Fd(), events, 0});
  }

  int NextTimeoutMs() override {
    // A connection that failed before it had a descriptor has nothing to wake us.
    if (conn_ && dialling_ && conn_->GetState() == Connection::State::Closed) return 0;
    int timeout = -1;
    if (auto due = engine_.NextDeadlineMs()) {
      const uint64_t now = NowMs();
      timeout = *due <= now ? 0 : static_cast<int>(std::min<uint64_t>(*due - now, 60000));
    }
    // Paced input: wake the program when the next byte may pass. Bytes that
    // may pass already are the program's to read; waking for them would spin.
    if (open_ && !toDte_.empty()) {
      const int paced = toDtePacer_.MsUntilNext();
      if (paced > 0 && (timeout < 0 || paced < timeout)) timeout = paced;
    }
    // A paced write was held back: wake the writer when the line has room.
    if (open_ && writeHeldByPace_) {
      const int paced = fromDtePacer_.MsUntilNext();
      if (paced > 0 && (timeout < 0 || paced < timeout)) timeout = paced;
    }
    return timeout;
  }

  void Service() override {
    const uint64_t now = NowMs();
    ServiceCall(now);
    engine_.Advance(now);
    Sync(now);
    PumpCall();
    UpdateRegistration();
  }

 private:
  size_t CallRoom() const {
    const size_t queued = OutputQueued();
    return queued >= kToCallBytes ? 0 : kToCallBytes - queued;
  }

  void ServiceCall(uint64_t now) {
    if (!conn_) return;
    Connection::State state = conn_->GetState();
    if (fromCall_.size() < kFromCallBytes || conn_->WantsWrite() || !toCall_.empty() ||
        state == Connection::State::Connecting)
      state = conn_->Service();
    FlushToCall();
    ReadFromCall();
    if (dialling_) {
      if (state == Connection::State::Open) {
        dialling_ = false;
        engine_.OnCallConnected(now);
      } else if (state == Connection::State::Closed) {
        engine_.OnCallFailed(now);
      }
      Sync(now);
      return;
    }
    PumpCall();
    // The host hung up. What it sent before is passed on first; the call ends
    // once the connection has nothing more and, in data mode, the program has
    // read it all, so that the carrier drops after the host's last byte and
    // NO CARRIER follows it.
    const bool drained = fromCall_.size() < kFromCallBytes;
    if (state == Connection::State::Closed && drained &&
        (!engine_.InDataMode() || (fromCall_.empty() && toDte_.empty()))) {
      engine_.OnCallEnded(now);
      Sync(now);
    }
  }

  void ReadFromCall() {
    uint8_t chunk[1024];
    while (conn_ && fromCall_.size() < kFromCallBytes) {
      const size_t room = std::min(sizeof chunk, kFromCallBytes - fromCall_.size());
      const size_t n = conn_->Read(chunk, room);
      if (n == 0) break;
      fromCall_.insert(fromCall_.end(), chunk, chunk + n);
    }
  }

  void FlushToCall() {
    if (!conn_ || dialling_ || toCall_.empty()) return;
    const size_t n = conn_->Write(toCall_.data(), toCall_.size());
    toCall_.erase(toCall_.begin(), toCall_.begin() + static_cast<std::ptrdiff_t>(n));
  }

  // In data mode the call's bytes go to the program; in command mode they
  // wait, so results never mix with them.
  void PumpCall() {
    if (!engine_.InDataMode() || toDte_.size() >= kToDteBytes) return;
    const auto n =
        static_cast<std::ptrdiff_t>(std::min(fromCall_.size(), kToDteBytes - toDte_.size()));
    toDte_.insert(toDte_.end(), fromCall_.begin(), fromCall_.begin() + n);
    fromCall_.erase(fromCall_.begin(), fromCall_.begin() + n);
  }

  void HangUp() {
    if (conn_) conn_->Close();
    conn_.reset();
    dialling_ = false;
    fromCall_.clear();
    toCall_.clear();
  }

  // Carries out what the engine asked for, until it asks nothing more.
  void Sync(uint64_t now) {
    for (;;) {
      for (uint8_t b : engine_.TakeToDte())
        if (toDte_.size() < kToDteHardLimit) toDte_.push_back(b);
      const std::vector<uint8_t> data = engine_.TakeToCall();
      if (conn_ && !dialling_) toCall_.insert(toCall_.end(), data.begin(), data.end());
      const std::vector<modem::CallRequest> requests = engine_.TakeRequests();
      if (requests.empty()) return;
      for (const modem::CallRequest& r : requests) {
        HangUp();
        if (r.kind != modem::CallRequest::Kind::Dial) continue;
        conn_ = r.ssh ? ConnectSsh({r.user, r.host, r.port}) : Connect(r.host, r.port, r.telnet);
        dialling_ = true;
        if (!conn_) engine_.OnCallFailed(now);  // the name does not resolve
      }
    }
  }

  void UpdateRegistration() {
    // Serviced while the port is open, and while a call or a dial needs its
    // socket read and its timers run even with the port closed.
    const bool want = open_ || conn_ || engine_.GetMode() != modem::Mode::Command;
    if (want == registered_) return;
    registered_ = want;
    if (want)
      RegisterPollSource(this);
    else
      UnregisterPollSource(this);
  }

  modem::Engine engine_;
  std::unique_ptr<Connection> conn_;
  bool dialling_ = false;  // conn_ is an attempt not yet connected
  bool open_ = false;
  bool registered_ = false;
  bool writeHeldByPace_ = false;
  std::deque<uint8_t> toDte_;
  std::deque<uint8_t> fromCall_;
  std::vector<uint8_t> toCall_;
  Pacer toDtePacer_;
  Pacer fromDtePacer_;
};

}  // namespace

std::unique_ptr<Line> MakeModemLine() {
  return std::make_unique<ModemLine>();
}

}  // namespace platform::serial

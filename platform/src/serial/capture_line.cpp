// Session capture and replay. A capture wraps the port's real line and writes
// what passes, with its time, to the file TAVOTERM_CAPTURE names; a replay
// line plays a capture's host side back into the port.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/capture.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "serial/lines.h"

namespace platform::serial {
namespace {

// Written out when this much has gathered, or a second after the first byte
// waiting, whichever comes first: the line never waits on the disk for long.
constexpr size_t kFlushBytes = 64 * 1024;
constexpr uint64_t kFlushAfterMs = 1000;
// The carrier stays up this long after a replay's last byte has gone to the
// port, so that the terminal takes what its buffer holds before it sees the
// line drop (a host hangs up after its last bytes, too).
constexpr uint64_t kReplayHangUpAfterMs = 1000;

std::string StartDirectoryPath(const std::string& path) {
  // The program moves to its home before the port opens: a relative name
  // means the directory the user started it from.
  if (path.empty() || path.front() == '/') return path;
  const std::string pwd = GetEnv("PWD");
  if (pwd.empty() || pwd.front() != '/') return path;
  return pwd + "/" + path;
}

// The one capture file of the run: opened when a port first opens, written
// through a buffer, ended with one message when the disk refuses it.
class CaptureSink {
 public:
  static CaptureSink& Get() {
    static auto* sink = new CaptureSink();  // lives until the process ends
    return *sink;
  }

  void Configure(std::string path, bool keys) {
    path_ = StartDirectoryPath(path);
    keys_ = keys;
  }
  bool Keys() const { return keys_; }
  bool Active() const { return fd_ >= 0; }

  void Start() {
    if (started_ || path_.empty()) return;
    started_ = true;
    // A file-size limit must end the capture, not the program.
    signal(SIGXFSZ, SIG_IGN);
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      Stop(std::string("cannot create it: ") + std::strerror(errno));
      return;
    }
    // The file may have existed with wider rights; keys can hold passwords.
    fchmod(fd_, 0600);
    startMs_ = NowMs();
    AddExitProcedure([this] { Flush(); });
  }

  void Add(bool fromTerminal, const uint8_t* data, size_t n) {
    if (fd_ < 0 || n == 0) return;
    if (buffer_.empty()) firstWaitingMs_ = NowMs();
    capture::AppendRecord(buffer_, (NowMs() - startMs_) * 1000, fromTerminal, data, n);
    if (buffer_.size() >= kFlushBytes) Flush();
  }

  int NextTimeoutMs() const {
    if (fd_ < 0 || buffer_.empty()) return -1;
    const uint64_t due = firstWaitingMs_ + kFlushAfterMs, now = NowMs();
    return due > now ? static_cast<int>(due - now) : 0;
  }
  void Service() {
    if (NextTimeoutMs() == 0) Flush();
  }

  void Flush() {
    size_t at = 0;
    while (fd_ >= 0 && at < buffer_.size()) {
      const ssize_t n = write(fd_, buffer_.data() + at, buffer_.size() - at);
      if (n > 0) {
        at += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // A record cut in the middle reads as the end of the capture.
        Stop(std::string("the disk refused it: ") + std::strerror(n < 0 ? errno : ENOSPC));
      }
    }
    buffer_.clear();
  }

 private:
  void Stop(const std::string& why) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    buffer_.clear();
    const std::string message = "TAVO-TERM: capture to " + path_ + " stopped, " + why;
    std::fprintf(stderr, "%s\n", message.c_str());
    AddFinalMessage(message);
  }

  std::string path_;
  bool keys_ = false;
  bool started_ = false;
  int fd_ = -1;
  uint64_t startMs_ = 0;
  uint64_t firstWaitingMs_ = 0;
  std::vector<uint8_t> buffer_;
};

class CaptureLine : public Line {
 public:
  explicit CaptureLine(std::unique_ptr<Line> inner) : inner_(std::move(inner)) {}

  bool Open(uint32_t baud) override {
    const bool ok = inner_->Open(baud);
    if (ok) CaptureSink::Get().Start();
    return ok;
  }
  void Close() override { inner_->Close(); }
  bool IsOpen() const override { return inner_->IsOpen(); }
  size_t Read(uint8_t* buf, size_t max) override {
    const size_t n = inner_->Read(buf, max);
    CaptureSink::Get().Add(false, buf, n);
    return n;
  }
  size_t Write(const uint8_t* buf, size_t n) override {
    const size_t accepted = inner_->Write(buf, n);
    if (CaptureSink::Get().Keys()) CaptureSink::Get().Add(true, buf, accepted);
    return accepted;
  }
  size_t OutputQueued() const override { return inner_->OutputQueued(); }
  void SetDtr(bool on) override { inner_->SetDtr(on); }
  void SetRts(bool on) override { inner_->SetRts(on); }
  bool Dcd() override { return inner_->Dcd(); }
  bool Cts() override { return inner_->Cts(); }
  UartType Uart() override { return inner_->Uart(); }
  bool FifosOn() override { return inner_->FifosOn(); }
  void SetFifos(bool on, int triggerLevel) override { inner_->SetFifos(on, triggerLevel); }
  std::string Describe() const override { return inner_->Describe(); }
  std::string Problem() const override { return inner_->Problem(); }

  void AddPollFds(std::vector<pollfd>& fds) override { inner_->AddPollFds(fds); }
  int NextTimeoutMs() override {
    const int a = inner_->NextTimeoutMs(), b = CaptureSink::Get().NextTimeoutMs();
    if (a < 0) return b;
    if (b < 0) return a;
    return a < b ? a : b;
  }
  void Service() override {
    inner_->Service();
    CaptureSink::Get().Service();
  }

 private:
  std::unique_ptr<Line> inner_;
};

// Plays the host's side of a capture: carrier up while it plays, down at the
// end; what the terminal sends goes nowhere.
class ReplayLine : public Line {
 public:
  ReplayLine(std::string path, double speed) : path_(std::move(path)), speed_(speed) {}

  bool Open(uint32_t) override {
    if (!loaded_) Load();
    if (!readable_) return false;
    if (!started_) {
      started_ = true;
      startMs_ = NowMs();
    }
    open_ = true;
    return true;
  }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }

  size_t Read(uint8_t* buf, size_t max) override {
    if (!open_) return 0;
    size_t n = 0;
    while (n < max && record_ < records_.size() && Due(record_)) {
      const auto& data = records_[record_].data;
      const size_t take = std::min(max - n, data.size() - offset_);
      std::memcpy(buf + n, data.data() + offset_, take);
      n += take;
      offset_ += take;
      if (offset_ == data.size()) Next();
    }
    if (n > 0 && record_ == records_.size()) endMs_ = NowMs() + kReplayHangUpAfterMs;
    return n;
  }
  size_t Write(const uint8_t*, size_t n) override { return open_ ? n : 0; }
  size_t OutputQueued() const override { return 0; }
  void SetDtr(bool) override {}
  void SetRts(bool) override {}
  bool Dcd() override { return open_ && (record_ < records_.size() || NowMs() < endMs_); }
  bool Cts() override { return true; }
  std::string Describe() const override {
    return readable_ || !loaded_ ? "replay:" + path_ : "replay:" + path_ + " - " + why_;
  }

  void AddPollFds(std::vector<pollfd>&) override {}
  int NextTimeoutMs() override {
    if (!open_) return -1;
    const uint64_t now = NowMs();
    if (record_ >= records_.size()) return now < endMs_ ? static_cast<int>(endMs_ - now) : -1;
    const uint64_t due = DueMs(record_);
    return due > now ? static_cast<int>(std::min<uint64_t>(due - now, 60'000)) : 0;
  }
  void Service() override {}

 private:
  void Load() {
    loaded_ = true;
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      why_ = fd < 0 ? std::strerror(errno) : "not a regular file";
      if (fd >= 0) close(fd);
      return;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (;;) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    close(fd);
    // A damaged or cut capture plays up to the damage.
    for (auto& r : capture::ParseAll(bytes.data(), bytes.size())) {
      if (!r.fromTerminal && !r.data.empty()) records_.push_back(std::move(r));
    }
    readable_ = true;
  }
  void Next() {
    ++record_;
    offset_ = 0;
  }
  uint64_t DueMs(size_t i) const {
    if (speed_ <= 0) return 0;  // as fast as the terminal takes it
    return startMs_ +
           static_cast<uint64_t>(static_cast<double>(records_[i].timeUs) / 1000.0 / speed_);
  }
  bool Due(size_t i) const { return DueMs(i) <= NowMs(); }

  std::string path_;
  double speed_;
  bool loaded_ = false, readable_ = false, started_ = false, open_ = false;
  std::string why_;
  uint64_t startMs_ = 0, endMs_ = 0;
  std::vector<capture::Record> records_;
  size_t record_ = 0, offset_ = 0;
};

}  // namespace

std::unique_ptr<Line> WrapForCapture(std::unique_ptr<Line> line) {
  if (!line) return line;
  const std::string path = GetEnv("TAVOTERM_CAPTURE");
  if (path.empty()) return line;
  CaptureSink::Get().Configure(path, GetEnv("TAVOTERM_CAPTURE_KEYS") == "1");
  return std::make_unique<CaptureLine>(std::move(line));
}

std::unique_ptr<Line> MakeReplayLine(const std::string& setting) {
  // FILE, FILE@max or FILE@FACTOR (2 plays twice as fast as recorded).
  std::string path = setting;
  double speed = 1.0;
  const size_t at = setting.rfind('@');
  if (at != std::string::npos) {
    const std::string tail = setting.substr(at + 1);
    double factor = 0;
    const auto [end, error] = std::from_chars(tail.data(), tail.data() + tail.size(), factor);
    if (tail == "max") {
      speed = 0;
      path = setting.substr(0, at);
    } else if (error == std::errc() && end == tail.data() + tail.size() && factor > 0) {
      speed = factor;
      path = setting.substr(0, at);
    }
  }
  if (path.empty()) return nullptr;
  return std::make_unique<ReplayLine>(StartDirectoryPath(path), speed);
}

}  // namespace platform::serial

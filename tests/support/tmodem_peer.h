// A T-MODEM host written from the protocol's description alone (its own CRC,
// its own block schedule), for the tests to play against the terminal; and a
// simulated line whose clock moves only while both ends wait, so time-outs
// cost nothing and nothing depends on the machine's speed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace tavotest {

// The host's end of a line.
class HostLine {
 public:
  virtual ~HostLine() = default;
  virtual void Write(uint8_t byte) = 0;
  // A byte within the time, or nothing.
  virtual std::optional<uint8_t> Read(double seconds) = 0;
  virtual std::optional<uint8_t> Poll() = 0;
  // Drops what was written and not yet delivered.
  virtual void Flush() = 0;
  // The host stops answering for good (it keeps the line open).
  virtual void Vanish() = 0;
  // Sends what a buffered line still holds (the host is done).
  virtual void Push() {}
};

// Two ends (0 and 1) joined in memory. Time advances only when neither end
// can go on: both wait for a byte (or delay) and nothing is there for them.
// A writer waits while 4096 of its bytes are unread, like a serial driver's
// buffer, so a sender sees a bad-block report while it still streams.
class SimLine {
 public:
  class End : public HostLine {
   public:
    End(SimLine& line, int side) : line_(line), side_(side) {}
    void Write(uint8_t byte) override { line_.Write(side_, byte); }
    std::optional<uint8_t> Read(double seconds) override { return line_.Read(side_, seconds); }
    std::optional<uint8_t> Poll() override { return line_.Poll(side_); }
    void Flush() override { line_.Flush(side_); }
    void Vanish() override { line_.Vanish(side_); }
    void Delay(double seconds) { line_.Delay(side_, seconds); }
    uint32_t Ticks() { return line_.Ticks(); }

   private:
    SimLine& line_;
    int side_;
  };

  End& end(int side) { return side == 0 ? end0_ : end1_; }
  double Now();
  uint32_t Ticks();
  // Bytes written by each side so far, and bytes waiting for a side to read.
  uint64_t Written(int side);
  size_t Unread(int side);

 private:
  struct Party {
    bool waiting = false;  // in Read or Delay
    bool wantsData = true;
    double deadline = 0;
    bool gone = false;
  };
  void Write(int side, uint8_t byte);
  std::optional<uint8_t> Read(int side, double seconds);
  std::optional<uint8_t> Poll(int side);
  void Flush(int side);
  void Vanish(int side);
  void Delay(int side, double seconds);
  std::optional<uint8_t> Wait(int side, double seconds, bool wantsData);
  uint8_t Pop(int side);

  std::mutex mutex_;
  std::condition_variable changed_;
  double now_ = 0;
  std::deque<uint8_t> toward_[2];  // bytes waiting to be read by side i
  Party party_[2];
  uint64_t written_[2] = {0, 0};
  bool writerWaiting_[2] = {false, false};
  End end0_{*this, 0}, end1_{*this, 1};
};

// What the host saw and did.
struct PeerLog {
  struct Block {
    uint8_t type;
    uint32_t offset;
    uint32_t length;
  };
  std::vector<Block> blocks;      // blocks sent (host as sender) or accepted (host as receiver)
  std::vector<uint32_t> resumes;  // offsets of bad-block reports sent or obeyed
  std::optional<uint8_t> answer;  // the terminal's final byte (host as sender)
  std::vector<uint8_t> received;  // the file (host as receiver)
  uint32_t announcedSize = 0;
  bool started = false;
};

struct SenderOptions {
  int corruptBlock = 0;           // 1-based: flip one data byte of this block, once
  int abortAfterBlocks = 0;       // the host's own abort: this many blocks, then an abort block
  int64_t vanishAfterBytes = -1;  // stop answering after this many bytes of the transfer
};

struct ReceiverOptions {
  int corruptBlock = 0;      // 1-based: this block arrives with a flipped byte, once
  int abortAfterBlocks = 0;  // send the abort request after this many good blocks
};

// The host sends `file` to the terminal (the terminal runs its receiver).
PeerLog PeerSendFile(HostLine& line, const std::vector<uint8_t>& file, SenderOptions options = {});
// The host takes a file from the terminal (the terminal runs its sender).
PeerLog PeerReceiveFile(HostLine& line, ReceiverOptions options = {});

// Bytes 0..n-1 of a fixed pseudo-random file.
std::vector<uint8_t> TestFile(size_t n);

}  // namespace tavotest

namespace tavotest {

// The host's end of a TCP connection (the terminal's tcp: line on the other
// end), with real time-outs. Writes are gathered and the line is looked at
// every 512 bytes, as a host with a buffered driver would.
class SocketHostLine : public HostLine {
 public:
  explicit SocketHostLine(int fd) : fd_(fd) {}
  ~SocketHostLine() override;
  void Write(uint8_t byte) override;
  std::optional<uint8_t> Read(double seconds) override;
  std::optional<uint8_t> Poll() override;
  void Flush() override { out_.clear(); }
  void Vanish() override { gone_ = true; }
  void Push() override { SendOut(); }

 private:
  void SendOut();
  int fd_;
  bool gone_ = false;
  std::vector<uint8_t> out_;
  std::deque<uint8_t> in_;
  int sincePoll_ = 0;
};

// One frame as a sender puts it on the line: type, length, data, CRC.
std::vector<uint8_t> HostBlock(uint8_t type, uint32_t offset, const std::vector<uint8_t>& data);

}  // namespace tavotest

// T-MODEM/CRC16: the graphics mode's streaming block transfer, as two engines
// without I/O. A driver owns the line, the clock, the keyboard and the file:
// it sends Output() and reports what it sent, performs NextWait() and feeds
// back the byte, the time-out or the end of the delay, and draws the box
// lines the engine hands out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace comms::tmodem {

// Control bytes.
inline constexpr uint8_t kReady = 0xC8;         // receiver: ready, first byte of a transfer
inline constexpr uint8_t kSizeHeader = 0xFB;    // sender: the file size follows
inline constexpr uint8_t kBlock = 0xFF;         // sender: ordinary block
inline constexpr uint8_t kLastBlock = 0xFE;     // sender: last block
inline constexpr uint8_t kEnd = 0xFE;           // receiver: finished
inline constexpr uint8_t kAbortBlock = 0xFD;    // sender: abort block, the last one sent
inline constexpr uint8_t kAbortRequest = 0xFD;  // receiver: please abort
inline constexpr uint8_t kBadBlock = 0xFC;      // receiver: bad block, resume offset follows

inline constexpr size_t kMaxBlock = 4096;

// The CRC of a block: over type, length and data as sent, then over the file
// offset just past the block (never sent), least significant byte first.
uint16_t BlockCrc(uint8_t type, uint8_t lengthHigh, uint8_t lengthLow,
                  std::span<const uint8_t> data, uint32_t endOffset);
// The sender's block length for a value of its block counter.
size_t BlockLengthForCounter(int counter);

// The file behind a transfer. The driver opens, closes and deletes it.
class TransferFile {
 public:
  virtual ~TransferFile() = default;
  // Reads up to out.size() bytes at offset; the count read, -1 on an error.
  virtual int64_t ReadAt(uint64_t offset, std::span<uint8_t> out) = 0;
  virtual bool WriteAt(uint64_t offset, std::span<const uint8_t> data) = 0;
};

// The lines of the status box, top to bottom.
enum class BoxLine : uint8_t { FileName, Size, BlockSize, Cps, LastError, Progress, Count };

struct BoxUpdate {
  BoxLine line;
  std::string text;   // the whole line, label included ("CPS       : 120   ")
  std::string value;  // the number shown, or "" for a line without one
  int progress = 0;   // Progress: the bar's length in pixels, 0..100
};

// What the driver does next when Output() is empty.
struct Wait {
  enum Kind : uint8_t { None, Byte, Delay } kind = None;
  double seconds = 0;  // Byte: the time-out (ReadHostByte); Delay: how long
};

enum class Outcome : uint8_t {
  Running,
  NotStarted,   // no ready byte, or no size: nothing transferred
  Completed,    // the whole file went across (the receiver confirmed it, for a send)
  Unconfirmed,  // sender: all sent, but the receiver's end byte never came
  Aborted,      // Esc, an abort block, a full disk, a vanished or lost peer
};

// Shared plumbing of both engines.
class Engine {
 public:
  virtual ~Engine() = default;
  // Bytes to send now, in order. The driver sends some and calls Sent(n); a
  // sender's block goes out byte by byte with OnByte/OnEscape in between.
  std::span<const uint8_t> Output() const { return {out_.data() + outPos_, out_.size() - outPos_}; }
  virtual void Sent(size_t n, uint32_t nowTicks);
  // True once: what is queued on the line must be dropped (FlushSend).
  bool TakeFlushRequest();
  Wait NextWait() const { return Output().empty() ? wait_ : Wait{}; }
  virtual void OnByte(uint8_t byte, uint32_t nowTicks) = 0;
  virtual void OnTimeout(uint32_t nowTicks) = 0;
  virtual void OnDelayDone(uint32_t nowTicks) = 0;
  virtual void OnEscape(uint32_t nowTicks) = 0;
  // The carrier dropped: the transfer is over at once.
  void OnCarrierLost();
  Outcome outcome() const { return outcome_; }
  bool Finished() const { return outcome_ != Outcome::Running; }
  uint32_t Position() const { return pos_; }
  std::vector<BoxUpdate> TakeBoxUpdates();

 protected:
  void Send(uint8_t byte) { out_.push_back(byte); }
  void SendOffset(uint32_t offset);
  void ExpectByte(double seconds) { wait_ = {Wait::Byte, seconds}; }
  void Finish(Outcome outcome);
  void Show(BoxLine line, std::string text, std::string value = {});
  void ShowProgress();
  std::string Rate(uint32_t nowTicks) const;
  void DropOutput();

  std::vector<uint8_t> out_;
  size_t outPos_ = 0;
  Wait wait_;
  bool flush_ = false;
  Outcome outcome_ = Outcome::Running;
  uint32_t size_ = 0;
  uint32_t pos_ = 0;
  uint32_t startTicks_ = 0;
  std::vector<BoxUpdate> box_;
};

// The terminal sends a file (opcode 46). Start it once the file is open;
// it waits for the receiver's ready byte.
class Sender : public Engine {
 public:
  Sender(TransferFile& file, uint32_t size, const std::string& displayName);
  void Sent(size_t n, uint32_t nowTicks) override;
  void OnByte(uint8_t byte, uint32_t nowTicks) override;
  void OnTimeout(uint32_t nowTicks) override;
  void OnDelayDone(uint32_t) override {}
  void OnEscape(uint32_t nowTicks) override;

 private:
  enum class State : uint8_t { Ready, Streaming, SecondBad, Offset, Answer, EmptyAnswer };
  void NextBlock();
  void BlockDone(uint32_t nowTicks);
  void ResumeAt(uint32_t offset);
  void ShowProgressLines(uint32_t nowTicks);

  TransferFile& file_;
  State state_ = State::Ready;
  int counter_ = 5;
  bool abortPending_ = false;
  uint8_t type_ = kBlock;
  uint32_t length_ = 0;
  uint32_t offset_ = 0;
  int offsetBytes_ = 0;
  std::vector<uint8_t> data_;
};

// The terminal receives a file (opcode 45). The driver has created the file;
// the engine's first output is the ready byte.
class Receiver : public Engine {
 public:
  Receiver(TransferFile& file, const std::string& displayName, uint32_t nowTicks);
  void OnByte(uint8_t byte, uint32_t nowTicks) override;
  void OnTimeout(uint32_t nowTicks) override;
  void OnDelayDone(uint32_t nowTicks) override;
  void OnEscape(uint32_t nowTicks) override;
  // Whether the driver keeps the file it created, once the engine finished.
  bool KeepFile() const;

  // A sender that stops sending is given up after this long with no good
  // block (the repeated 5-second waits would otherwise never end).
  static constexpr double kAbandonSeconds = 30;

 private:
  enum class State : uint8_t {
    First,
    Size,
    Header,
    LengthHigh,
    LengthLow,
    Data,
    CrcHigh,
    CrcLow,
    Drain,
    Settle
  };
  void Header();
  void CheckBlock(uint32_t nowTicks);
  void BadBlock();
  void End(Outcome outcome);
  void ShowProgressLines(uint32_t nowTicks);

  TransferFile& file_;
  State state_ = State::First;
  int sizeBytes_ = 0;
  uint8_t type_ = 0;
  uint8_t lengthHigh_ = 0, lengthLow_ = 0;
  uint32_t length_ = 0;
  std::vector<uint8_t> data_;
  uint16_t crc_ = 0;
  bool timedOut_ = false;  // a byte of this block did not come
  bool abortRequested_ = false;
  bool writeFailed_ = false;
  uint32_t lastGoodTicks_ = 0;
};

}  // namespace comms::tmodem

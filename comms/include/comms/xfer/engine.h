// What every file-transfer engine shares. An engine is pure: the driver hands
// it the bytes that arrived and the time, and takes from it the bytes to send
// and the time by which it wants to be asked again. Files are reached only
// through a FileStore, so the same engine runs over the disk, over memory in
// the tests and under the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "comms/host_names.h"

namespace comms::xfer {

// Status codes (shown through the kit's StatusText; 0 is "Ok").
inline constexpr int kXferCancelledByPeer = 2940;
inline constexpr int kXferTooManyErrors = 2941;
inline constexpr int kXferCannotRead = 2942;
inline constexpr int kXferCannotCreate = 2943;
inline constexpr int kXferWriteFailed = 2944;
inline constexpr int kXferBadName = 2945;
inline constexpr int kXferSkipped = 2946;
inline constexpr int kXferBadBlock = 2947;
inline constexpr int kXferRetrying = 2948;
inline constexpr int kXferResuming = 2949;
inline constexpr int kXferTimedOut = 2950;
inline constexpr int kXferCancelled = 2951;  // by us: Esc or the carrier
inline constexpr int kXferProtocolError = 2952;
inline constexpr int kXferComplete = 2953;
inline constexpr int kXferNoFileGiven = 2954;
inline constexpr int kXferProgramFile = 2955;

// Block checks as the kit numbers them.
enum class BlockCheck : int {
  None = 0,
  Checksum = 1,
  LongChecksum = 2,
  Crc16 = 3,
  Crc32 = 4,
  Crc = 5
};

// A file about to be sent.
struct OutgoingFile {
  std::string name;  // plain name, as the receiver is told it
  uint64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970; 0 unknown
};

// A file the sender offered. The name is already reduced to a plain name.
struct IncomingFile {
  std::string name;  // empty when the name was refused
  NameRefusal refusal = NameRefusal::None;
  bool sizeKnown = false;
  uint64_t size = 0;
  int64_t mtime = 0;
  bool resumeAsked = false;  // ZMODEM crash recovery
  int management = 0;        // ZMODEM management option, 0 none
};

class FileStore {
 public:
  virtual ~FileStore() = default;

  // Sending: opens the next file of the batch; false when none is left or
  // it cannot be opened (cannotOpen then set).
  virtual bool NextOutgoing(OutgoingFile& file, bool& cannotOpen) = 0;
  // Up to n bytes at offset; 0 at the end; -1 on a read error.
  virtual int64_t ReadOutgoing(uint64_t offset, uint8_t* buf, size_t n) = 0;
  virtual void CloseOutgoing() = 0;

  enum class Decision { Write, Skip, Fail };
  // Receiving: decides what to do with an offered file and opens it;
  // startAt is where the data is to begin (a resumed partial file).
  virtual Decision OpenIncoming(const IncomingFile& file, uint64_t& startAt) = 0;
  virtual bool WriteIncoming(const uint8_t* data, size_t n) = 0;
  // complete: the whole file arrived (length is its true length, the data
  // written beyond it is cut off). Otherwise the transfer failed.
  virtual void CloseIncoming(bool complete, uint64_t length) = 0;
};

// What the status readers show.
struct Progress {
  std::string fileName;
  uint64_t fileSize = 0;
  uint64_t bytesDone = 0;
  uint64_t fileStartMs = 0;
  uint32_t errors = 0;
  BlockCheck check = BlockCheck::Crc16;
  int status = 0;
};

enum class Outcome { Running, Succeeded, Failed };

class Engine {
 public:
  virtual ~Engine() = default;
  virtual void Start(uint64_t nowMs) = 0;
  // Bytes from the line.
  virtual void Receive(const uint8_t* data, size_t n, uint64_t nowMs) = 0;
  // Time has passed or the line has taken output: do what is due.
  virtual void Poll(uint64_t nowMs) = 0;
  // The user or the line ends the transfer: the cancel sequence goes out.
  void Cancel(int status);

  // Bytes to send; the driver removes from the front what the line took.
  std::string& Output() { return out_; }
  // True when the queued output should be cut short (a ZMODEM resend from
  // an earlier position makes everything still queued useless).
  bool TakePurge() {
    const bool p = purge_;
    purge_ = false;
    return p;
  }
  // The engine wants Poll by this time (ms); 0 when only input matters.
  uint64_t Deadline() const { return deadline_; }
  Outcome Result() const { return outcome_; }
  bool Finished() const { return outcome_ != Outcome::Running; }
  const Progress& Status() const { return progress_; }
  // Files finished whole in this transfer.
  int FilesDone() const { return filesDone_; }
  // The line is still sending what was queued: a wait for the other side's
  // answer has not begun yet, so its time-out starts again from now.
  void HoldTimer(uint64_t nowMs) {
    lastHoldMs_ = nowMs;
    if (waitMs_ != 0 && !Finished()) deadline_ = nowMs + waitMs_;
  }

 protected:
  void Send(std::string_view s) { out_.append(s); }
  void SendByte(uint8_t b) { out_.push_back(static_cast<char>(b)); }
  void Finish(bool ok, int status) {
    outcome_ = ok ? Outcome::Succeeded : Outcome::Failed;
    progress_.status = status;
    deadline_ = 0;
    waitMs_ = 0;
  }
  // Waits ms for an answer (0: no time limit, only input matters).
  void SetWait(uint64_t nowMs, uint64_t ms) {
    waitMs_ = ms;
    deadline_ = ms != 0 ? nowMs + ms : 0;
  }
  // Standard cancel: CANs, then backspaces to clear them from a screen.
  void SendCancelSequence();
  virtual void OnCancel() {}
  // The other side cancelled: the open file is let go, nothing more is sent.
  void CancelledByPeer() {
    OnCancel();
    Finish(false, kXferCancelledByPeer);
  }
  // True when everything the other side sent is safely in: an end of the
  // line now is no failure (a sender that leaves without its last word).
  virtual bool NothingLeft() const { return false; }

  std::string out_;
  bool purge_ = false;
  uint64_t deadline_ = 0;
  uint64_t waitMs_ = 0;
  uint64_t lastHoldMs_ = 0;  // the line was last seen busy then
  Outcome outcome_ = Outcome::Running;
  Progress progress_;
  int filesDone_ = 0;
};

// What the senders share: the file being read, and the batch that fails in
// the end if one of its files could not be read.
class FileSender : public Engine {
 protected:
  explicit FileSender(FileStore& store) : store_(store) {}
  void OnCancel() override { CloseOutgoing(); }
  void CloseOutgoing() {
    if (fileOpen_) store_.CloseOutgoing();
    fileOpen_ = false;
  }
  // Closes the current file and opens the next one of the batch, passing
  // over (and noting) any that cannot be read. False when none is left.
  bool OpenNextOutgoing();
  // Every file was offered: the batch ends, failed if one could not be read.
  void FinishBatch() { Finish(!failed_, failed_ ? failStatus_ : 0); }

  FileStore& store_;
  OutgoingFile file_;
  bool fileOpen_ = false;
  bool failed_ = false;
  int failStatus_ = 0;
};

// The name rule lives with the other names a host gives.
using comms::CheckHostFileName;
using comms::PlainFileName;

}  // namespace comms::xfer

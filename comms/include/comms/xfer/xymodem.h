// XMODEM (checksum, CRC-16, 1K, 1K-G) and YMODEM (batch, -G) as pure
// engines (see engine.h).
//
// lrzsz's receivers flush their input right after sending ACK or 'C', so a
// block sent at once can vanish: the sender gives an unanswered block a
// short second chance once the line has gone quiet. lrzsz also flushes the
// line as it exits, so the last ACK may never come: those waits are bounded
// and, once every data block was taken, end in success.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comms/xfer/engine.h"

namespace comms::xfer::xymodem {

inline constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18,
                         CPMEOF = 0x1A;

struct Options {
  bool ymodem = false;      // batch with names, sizes and times in block 0
  bool oneK = false;        // send 1024-byte blocks
  bool streaming = false;   // -G: no ACK per block; an error ends the transfer
  bool crc = true;          // receiver asks for CRC-16 (falls back to the sum)
  std::string receiveName;  // XMODEM: the name of the file received
};

class Receiver : public Engine {
 public:
  Receiver(FileStore& store, Options options);
  void Start(uint64_t nowMs) override;
  void Receive(const uint8_t* data, size_t n, uint64_t nowMs) override;
  void Poll(uint64_t nowMs) override;

 private:
  enum class State { Start, AskLater, BlockStart, Block, Purge };
  void OnCancel() override;
  bool NothingLeft() const override {
    return opt_.ymodem && wantHeader_ && filesDone_ > 0 && !fileOpen_ && !failed_;
  }
  void AskStart(uint64_t nowMs);
  void Bad(uint64_t nowMs, int status);
  void BlockDone(uint64_t nowMs);
  void HeaderBlock(uint64_t nowMs);
  void Eot(uint64_t nowMs);
  bool OpenFile(IncomingFile f, uint64_t nowMs);
  void Ack() { SendByte(ACK); }

  FileStore& store_;
  Options opt_;
  State state_ = State::Start;
  bool crc_ = true;
  bool streaming_ = false;
  bool wantHeader_ = false;  // YMODEM: block 0 comes next
  int startTries_ = 0;
  int errorsInRow_ = 0;
  uint8_t expect_ = 1;
  std::vector<uint8_t> block_;
  size_t want_ = 0;
  bool fileOpen_ = false;
  bool discard_ = false;  // YMODEM file refused here: its data is read and dropped
  bool sizeKnown_ = false;
  uint64_t size_ = 0;
  uint64_t written_ = 0;
  bool eotSeen_ = false;
  int cans_ = 0;
  bool failed_ = false;
  int failStatus_ = 0;
};

class Sender : public FileSender {
 public:
  Sender(FileStore& store, Options options);
  void Start(uint64_t nowMs) override;
  void Receive(const uint8_t* data, size_t n, uint64_t nowMs) override;
  void Poll(uint64_t nowMs) override;

 private:
  enum class State {
    WaitStart,
    Settle,
    WaitHeaderAck,
    WaitAck,
    ResendLater,
    WaitEotAck,
    WaitEndAck
  };
  bool NothingLeft() const override {
    return !failed_ &&
           (state_ == State::WaitEndAck || (!opt_.ymodem && state_ == State::WaitEotAck));
  }
  void OnStart(uint8_t c, uint64_t nowMs);
  void SendHeader(uint64_t nowMs);
  void SendBlock(uint64_t nowMs);
  uint64_t FirstAckWait() const;
  void NextBlock(uint64_t nowMs);
  void Resend(uint64_t nowMs, int status);
  void SendAgain(uint64_t nowMs);  // the block in flight, within the retry limit
  void FileDone(uint64_t nowMs);
  bool OpenNext();
  void WaitForStart(uint64_t nowMs);

  Options opt_;
  State state_ = State::WaitStart;
  bool crc_ = true;
  bool streaming_ = false;
  bool headerSent_ = false;  // YMODEM: block 0 of this file went out and was taken
  bool batchOver_ = false;
  uint64_t offset_ = 0;  // start of the block in flight
  size_t blockLen_ = 0;  // its data length
  uint8_t seq_ = 1;
  std::string lastBlock_;
  int tries_ = 0;
  int cans_ = 0;
  uint8_t startChar_ = 0;
  uint64_t blockSentMs_ = 0;
  uint64_t answerMs_ = 0;  // how long an ACK usually takes, once the block has left
};

}  // namespace comms::xfer::xymodem

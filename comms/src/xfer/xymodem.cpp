// XMODEM and YMODEM engines: numbered blocks of 128 or 1024 bytes with an
// 8-bit sum or CRC-16, each answered by ACK or NAK (or, in the -G forms, by
// nothing); YMODEM adds block 0 with the name, size and time of each file.
#include "comms/xfer/xymodem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "comms/xfer/crc.h"

namespace comms::xfer::xymodem {
namespace {

constexpr uint64_t kStartRepeatMs = 3000;  // 'C' or NAK again while nothing comes
constexpr int kStartTries = 20;
constexpr int kEndOfBatchTries = 4;
constexpr int kCrcTriesBeforeSum = 4;     // then the receiver asks for the sum
constexpr uint64_t kBlockWaitMs = 10000;  // the next block
constexpr uint64_t kByteWaitMs = 2000;    // the rest of a block that has begun
constexpr uint64_t kPurgeQuietMs = 300;   // line quiet before a NAK after a bad block
constexpr uint64_t kAskAgainMs = 50;
constexpr uint64_t kStreamStallMs = 2000;  // a -G stream that stops this long waits for ACKs
constexpr int kMaxErrorsInRow = 20;        // 1K blocks on a noisy line fail often
constexpr uint64_t kSenderStartWaitMs = 10000;
constexpr int kSenderStartTries = 6;
constexpr uint64_t kFirstAckWaitMs = 3000;  // see the header about lrzsz's flush
constexpr uint64_t kAckWaitMs = 10000;
constexpr uint64_t kQuickestResendMs = 250;
// After a NAK the block goes again once the line has been quiet this long:
// lrzsz's receivers drain their input after a bad block until it has been
// quiet a second (their tenth-of-a-second wait is an alarm(1)), but give up
// after 1000 bytes, less than a 1K block. A resend that comes sooner meets
// such a drain midway, is taken for noise and NAKed in turn, and the two
// sides never meet again.
constexpr uint64_t kResendQuietMs = 1500;
constexpr uint64_t kEotWaitMs = 3000;
constexpr int kEotTries = 3;
// The empty block 0 that ends a batch is often never answered: lrzsz leaves
// at once and its ACK goes with the line it flushes. Nothing is left to lose.
constexpr uint64_t kEndWaitMs = 1000;
constexpr int kEndTries = 1;
constexpr size_t kStreamTarget = 8192;
// lrzsz's receivers empty their input just after asking for a file: what
// is sent at once can vanish, so the answer to 'C', 'G' or NAK waits a moment.
constexpr uint64_t kSettleMs = 50;

std::string HeaderText(const OutgoingFile& f) {
  std::string s = f.name;
  s.push_back('\0');
  char tail[64];
  std::snprintf(tail, sizeof tail, "%llu %llo 100644 0", static_cast<unsigned long long>(f.size),
                static_cast<unsigned long long>(f.mtime > 0 ? f.mtime : 0));
  s += tail;
  return s;
}

}  // namespace

// ---- Receiver -----------------------------------------------------------

Receiver::Receiver(FileStore& store, Options options) : store_(store), opt_(std::move(options)) {
  crc_ = opt_.crc || opt_.ymodem || opt_.streaming;
  streaming_ = opt_.streaming;
  progress_.check = crc_ ? BlockCheck::Crc16 : BlockCheck::Checksum;
}

void Receiver::Start(uint64_t nowMs) {
  wantHeader_ = opt_.ymodem;
  expect_ = opt_.ymodem ? 0 : 1;
  if (!opt_.ymodem) {
    progress_.fileName = PlainFileName(opt_.receiveName);
    if (progress_.fileName.empty()) {
      Finish(false, kXferNoFileGiven);
      return;
    }
    if (IsProgramFileName(progress_.fileName)) {
      Finish(false, kXferProgramFile);
      return;
    }
  }
  startTries_ = 0;
  AskStart(nowMs);
}

void Receiver::AskStart(uint64_t nowMs) {
  SendByte(streaming_ ? 'G' : crc_ ? 'C' : NAK);
  state_ = State::Start;
  SetWait(nowMs, kStartRepeatMs);
}

void Receiver::OnCancel() {
  if (fileOpen_) store_.CloseIncoming(false, written_);
  fileOpen_ = false;
}

bool Receiver::OpenFile(IncomingFile f, uint64_t nowMs) {
  progress_.fileName = f.name;
  progress_.fileSize = f.size;
  progress_.bytesDone = 0;
  progress_.fileStartMs = nowMs;
  sizeKnown_ = f.sizeKnown;
  size_ = f.size;
  written_ = 0;
  discard_ = false;
  if (f.name.empty()) {
    failed_ = true;
    failStatus_ = f.refusal == NameRefusal::ProgramFile ? kXferProgramFile : kXferBadName;
    progress_.status = failStatus_;
    discard_ = true;
    return false;
  }
  uint64_t startAt = 0;
  switch (store_.OpenIncoming(f, startAt)) {
    case FileStore::Decision::Write:
      fileOpen_ = true;
      return true;
    case FileStore::Decision::Skip:
      progress_.status = kXferSkipped;
      break;
    case FileStore::Decision::Fail:
      failed_ = true;
      failStatus_ = kXferCannotCreate;
      progress_.status = kXferCannotCreate;
      break;
  }
  discard_ = true;
  return false;
}

void Receiver::Bad(uint64_t nowMs, int status) {
  ++progress_.errors;
  progress_.status = status;
  if (streaming_) {
    // Nothing can be sent again in a -G transfer.
    Cancel(status);
    return;
  }
  if (++errorsInRow_ > kMaxErrorsInRow) {
    Cancel(kXferTooManyErrors);
    return;
  }
  // The rest of a damaged block is let go by before the NAK.
  state_ = State::Purge;
  SetWait(nowMs, kPurgeQuietMs);
}

void Receiver::HeaderBlock(uint64_t nowMs) {
  const uint8_t* d = block_.data() + 2;
  if (d[0] == 0) {
    // The empty block 0 ends the batch.
    Ack();
    Finish(!failed_, failed_ ? failStatus_ : kXferComplete);
    if (!failed_) progress_.status = 0;
    return;
  }
  std::string name;
  size_t i = 0;
  while (i < want_ && d[i] != 0) name.push_back(static_cast<char>(d[i++]));
  std::string rest;
  for (++i; i < want_ && d[i] != 0; ++i) rest.push_back(static_cast<char>(d[i]));
  IncomingFile f;
  const HostName checked = CheckHostFileName(name);
  f.name = checked.name;
  f.refusal = checked.refusal;
  const char* p = rest.c_str();
  char* end = nullptr;
  const unsigned long long size = std::strtoull(p, &end, 10);
  if (end != p) {
    f.sizeKnown = true;
    f.size = size;
    p = end;
    const long long mtime = std::strtoll(p, &end, 8);
    if (end != p && mtime > 0) f.mtime = mtime;
  }
  if (f.name.empty()) progress_.fileName = name.substr(0, 64);
  OpenFile(f, nowMs);
  if (f.name.empty()) progress_.fileName = name.substr(0, 64);
  Ack();
  wantHeader_ = false;
  expect_ = 1;
  eotSeen_ = false;
  startTries_ = 0;
  AskStart(nowMs);
}

void Receiver::BlockDone(uint64_t nowMs) {
  const uint8_t blk = block_[0];
  const uint8_t* d = block_.data() + 2;
  bool ok = static_cast<uint8_t>(~block_[1]) == blk;
  if (ok && crc_) {
    ok = Crc16(d, want_ + 2) == 0;
  } else if (ok) {
    ok = Checksum8(d, want_) == d[want_];
  }
  if (!ok) {
    Bad(nowMs, kXferBadBlock);
    return;
  }
  errorsInRow_ = 0;
  if (progress_.status == kXferBadBlock || progress_.status == kXferRetrying) progress_.status = 0;
  if (wantHeader_ && blk == 0) {
    HeaderBlock(nowMs);
    return;
  }
  if (blk == static_cast<uint8_t>(expect_ - 1)) {
    // Our ACK was lost and the block came again.
    if (!streaming_) Ack();
    state_ = State::BlockStart;
    SetWait(nowMs, kBlockWaitMs);
    return;
  }
  if (wantHeader_ || blk != expect_) {
    Cancel(kXferProtocolError);
    return;
  }
  if (!opt_.ymodem && !fileOpen_ && !discard_) {
    IncomingFile f;
    f.name = progress_.fileName;
    if (!OpenFile(f, nowMs)) {
      Cancel(failStatus_ != 0 ? failStatus_ : kXferCannotCreate);
      return;
    }
  }
  size_t n = want_;
  if (sizeKnown_) n = static_cast<size_t>(std::min<uint64_t>(n, size_ - std::min(size_, written_)));
  if (fileOpen_ && n > 0 && !store_.WriteIncoming(d, n)) {
    Cancel(kXferWriteFailed);
    return;
  }
  written_ += n;
  progress_.bytesDone = written_;
  ++expect_;
  if (!streaming_) Ack();
  state_ = State::BlockStart;
  SetWait(nowMs, streaming_ ? kStreamStallMs : kBlockWaitMs);
}

void Receiver::Eot(uint64_t nowMs) {
  if (!eotSeen_ && !streaming_) {
    // A lone EOT may be noise: it counts once the sender says it again
    // (in a -G transfer noise ends everything anyway).
    eotSeen_ = true;
    SendByte(NAK);
    state_ = State::BlockStart;
    SetWait(nowMs, kBlockWaitMs);
    return;
  }
  Ack();
  if (!opt_.ymodem && !fileOpen_ && !discard_) {
    IncomingFile f;
    f.name = progress_.fileName;
    OpenFile(f, nowMs);  // an empty file
  }
  if (fileOpen_) {
    const bool whole = !sizeKnown_ || written_ >= size_;
    store_.CloseIncoming(whole, sizeKnown_ ? std::min(size_, written_) : written_);
    fileOpen_ = false;
    if (whole) {
      ++filesDone_;
      progress_.status = kXferComplete;
    } else {
      failed_ = true;
      failStatus_ = kXferProtocolError;
    }
  }
  if (!opt_.ymodem) {
    Finish(!failed_, failed_ ? failStatus_ : 0);
    return;
  }
  wantHeader_ = true;
  expect_ = 0;
  eotSeen_ = false;
  startTries_ = 0;
  // The next block 0 is asked for as the first was (CRC, 'C' or 'G'), a
  // moment after the ACK: a sender may empty its input once it has the ACK.
  state_ = State::AskLater;
  SetWait(nowMs, kAskAgainMs);
}

void Receiver::Receive(const uint8_t* data, size_t n, uint64_t nowMs) {
  for (size_t i = 0; i < n && !Finished(); ++i) {
    const uint8_t c = data[i];
    switch (state_) {
      case State::Start:
      case State::AskLater:
      case State::BlockStart:
        if (c == CAN) {
          if (++cans_ >= 2) {
            CancelledByPeer();
            return;
          }
          continue;
        }
        cans_ = 0;
        if (c == SOH || c == STX) {
          want_ = c == SOH ? 128 : 1024;
          block_.clear();
          state_ = State::Block;
          SetWait(nowMs, kByteWaitMs);
        } else if (c == EOT && !wantHeader_) {
          Eot(nowMs);
        } else if (c == EOT && filesDone_ > 0) {
          Ack();  // our ACK of the last file's end was lost
        }
        continue;
      case State::Block: {
        const size_t total = 2 + want_ + (crc_ ? 2 : 1);
        const size_t take = std::min(total - block_.size(), n - i);
        block_.insert(block_.end(), data + i, data + i + take);
        i += take - 1;
        SetWait(nowMs, kByteWaitMs);
        if (block_.size() == total) BlockDone(nowMs);
        continue;
      }
      case State::Purge:
        SetWait(nowMs, kPurgeQuietMs);
        continue;
    }
  }
}

void Receiver::Poll(uint64_t nowMs) {
  if (Finished() || deadline_ == 0 || nowMs < deadline_) return;
  switch (state_) {
    case State::Start:
      // A batch whose sender left without its closing block is complete.
      if (++startTries_ > (NothingLeft() ? kEndOfBatchTries : kStartTries)) {
        Cancel(kXferTimedOut);
        return;
      }
      ++progress_.errors;
      progress_.status = kXferRetrying;
      if (streaming_ && startTries_ >= kCrcTriesBeforeSum && !fileOpen_) {
        // A sender that does not know -G gets the same protocol with ACKs.
        streaming_ = false;
        startTries_ = 0;
      } else if (!opt_.ymodem && !streaming_ && crc_ && startTries_ >= kCrcTriesBeforeSum &&
                 expect_ == 1 && !fileOpen_) {
        // A sender that never answers 'C' may know only the checksum.
        crc_ = false;
        progress_.check = BlockCheck::Checksum;
      }
      SendByte(streaming_ ? 'G' : crc_ ? 'C' : NAK);
      SetWait(nowMs, kStartRepeatMs);
      return;
    case State::BlockStart:
      if (streaming_ && expect_ > 1) {
        // The sender stopped after a block: it knows no -G and waits for
        // its ACK (lrzsz's sx answers 'G' like 'C'). Go on with ACKs.
        streaming_ = false;
        Ack();
        SetWait(nowMs, kBlockWaitMs);
        return;
      }
      Bad(nowMs, kXferRetrying);
      return;
    case State::Block:
      Bad(nowMs, kXferRetrying);
      return;
    case State::Purge:
      SendByte(NAK);
      state_ = State::BlockStart;
      SetWait(nowMs, kBlockWaitMs);
      return;
    case State::AskLater:
      AskStart(nowMs);
      return;
  }
}

// ---- Sender -------------------------------------------------------------

Sender::Sender(FileStore& store, Options options) : FileSender(store), opt_(std::move(options)) {}

bool Sender::OpenNext() {
  if (!OpenNextOutgoing()) return false;
  offset_ = 0;
  seq_ = 1;
  headerSent_ = false;
  return true;
}

void Sender::WaitForStart(uint64_t nowMs) {
  progress_.fileStartMs = nowMs;
  state_ = State::WaitStart;
  tries_ = 0;
  SetWait(nowMs, kSenderStartWaitMs);
}

void Sender::Start(uint64_t nowMs) {
  if (!OpenNext()) {
    if (!opt_.ymodem) {
      Finish(false, failed_ ? failStatus_ : kXferNoFileGiven);
      return;
    }
    batchOver_ = true;
  }
  WaitForStart(nowMs);
}

void Sender::SendHeader(uint64_t nowMs) {
  std::string text = batchOver_ ? std::string() : HeaderText(file_);
  const size_t len = text.size() <= 128 ? 128 : 1024;
  text.resize(len, '\0');
  std::string b;
  b.push_back(static_cast<char>(len == 128 ? SOH : STX));
  b.push_back('\0');
  b.push_back('\xFF');
  b += text;
  const auto* d = reinterpret_cast<const uint8_t*>(text.data());
  const uint16_t crc = Crc16(d, len);
  b.push_back(static_cast<char>(crc >> 8));
  b.push_back(static_cast<char>(crc));
  lastBlock_ = b;
  Send(b);
  state_ = batchOver_ ? State::WaitEndAck : State::WaitHeaderAck;
  SetWait(nowMs, batchOver_ ? kEndWaitMs : kFirstAckWaitMs);
}

void Sender::SendBlock(uint64_t nowMs) {
  const uint64_t left = file_.size - offset_;
  const size_t len = opt_.oneK && left > 896 ? 1024 : 128;
  std::string data(len, static_cast<char>(CPMEOF));
  size_t have = 0;
  while (have < len && offset_ + have < file_.size) {
    const int64_t got =
        store_.ReadOutgoing(offset_ + have, reinterpret_cast<uint8_t*>(&data[have]), len - have);
    if (got < 0) {
      Cancel(kXferCannotRead);
      return;
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  if (have == 0) {
    // The file ended sooner than its size said.
    file_.size = offset_;
    NextBlock(nowMs);
    return;
  }
  blockLen_ = have;
  std::string b;
  b.reserve(len + 5);
  b.push_back(static_cast<char>(len == 128 ? SOH : STX));
  b.push_back(static_cast<char>(seq_));
  b.push_back(static_cast<char>(~seq_));
  b += data;
  const auto* d = reinterpret_cast<const uint8_t*>(data.data());
  if (crc_) {
    const uint16_t crc = Crc16(d, len);
    b.push_back(static_cast<char>(crc >> 8));
    b.push_back(static_cast<char>(crc));
  } else {
    b.push_back(static_cast<char>(Checksum8(d, len)));
  }
  tries_ = 0;
  if (streaming_) {
    Send(b);
    offset_ += blockLen_;
    progress_.bytesDone = offset_;
    ++seq_;
    state_ = State::WaitAck;
    SetWait(nowMs, 0);
    return;
  }
  lastBlock_ = std::move(b);
  Send(lastBlock_);
  state_ = State::WaitAck;
  blockSentMs_ = nowMs;
  SetWait(nowMs, FirstAckWait());
}

uint64_t Sender::FirstAckWait() const {
  // A block that lrzsz's flush swallowed is sent again after a few times the
  // usual answer time, not after the full time-out.
  if (answerMs_ == 0) return kFirstAckWaitMs;
  return std::clamp<uint64_t>(answerMs_ * 8 + 100, kQuickestResendMs, kFirstAckWaitMs);
}

void Sender::NextBlock(uint64_t nowMs) {
  while (!Finished()) {
    if (offset_ >= file_.size) {
      SendByte(EOT);
      state_ = State::WaitEotAck;
      tries_ = 0;
      SetWait(nowMs, kEotWaitMs);
      return;
    }
    SendBlock(nowMs);
    if (!streaming_ || state_ != State::WaitAck || out_.size() >= kStreamTarget) return;
  }
}

void Sender::Resend(uint64_t nowMs, int status) {
  ++progress_.errors;
  progress_.status = status;
  SendAgain(nowMs);
}

void Sender::SendAgain(uint64_t nowMs) {
  if (++tries_ > kMaxErrorsInRow) {
    Cancel(kXferTooManyErrors);
    return;
  }
  Send(lastBlock_);
  SetWait(nowMs, kAckWaitMs);
}

void Sender::FileDone(uint64_t nowMs) {
  if (fileOpen_) {
    store_.CloseOutgoing();
    fileOpen_ = false;
    ++filesDone_;
    progress_.bytesDone = file_.size;
    progress_.status = kXferComplete;
  }
  if (!opt_.ymodem) {
    FinishBatch();
    return;
  }
  headerSent_ = false;
  if (!OpenNext()) batchOver_ = true;
  WaitForStart(nowMs);
}

void Sender::OnStart(uint8_t c, uint64_t nowMs) {
  crc_ = c != NAK;
  streaming_ = c == 'G';
  progress_.check = crc_ ? BlockCheck::Crc16 : BlockCheck::Checksum;
  if (opt_.ymodem && !headerSent_) {
    SendHeader(nowMs);
    return;
  }
  NextBlock(nowMs);
}

void Sender::Receive(const uint8_t* data, size_t n, uint64_t nowMs) {
  for (size_t i = 0; i < n && !Finished(); ++i) {
    const uint8_t c = data[i];
    if (c == CAN) {
      if (++cans_ >= 2) {
        CancelledByPeer();
        return;
      }
      continue;
    }
    cans_ = 0;
    const bool startChar = c == 'C' || c == 'G' || c == NAK;
    switch (state_) {
      case State::WaitStart:
        if (startChar) {
          startChar_ = c;
          state_ = State::Settle;
          SetWait(nowMs, kSettleMs);
        }
        break;
      case State::Settle:
        break;
      case State::WaitHeaderAck:
        if (c == ACK) {
          headerSent_ = true;
          if (!fileOpen_) break;
          state_ = State::WaitStart;
          SetWait(nowMs, kSenderStartWaitMs);
        } else if (startChar) {
          Resend(nowMs, kXferRetrying);
        }
        break;
      case State::WaitAck:
        if (streaming_) break;
        if (c == ACK) {
          if (tries_ == 0) {
            const uint64_t left = std::max(blockSentMs_, lastHoldMs_);
            const uint64_t took = nowMs > left ? nowMs - left : 0;
            answerMs_ = answerMs_ == 0 ? took + 1 : (answerMs_ * 7 + took + 1) / 8;
          }
          offset_ += blockLen_;
          progress_.bytesDone = offset_;
          ++seq_;
          if (progress_.status == kXferRetrying || progress_.status == kXferBadBlock) {
            progress_.status = 0;
          }
          NextBlock(nowMs);
        } else if (c == NAK || (c == 'C' && seq_ == 1 && offset_ == 0)) {
          // What is still queued of the block is cut off; it goes again whole.
          ++progress_.errors;
          progress_.status = kXferBadBlock;
          out_.clear();
          purge_ = true;
          state_ = State::ResendLater;
          SetWait(nowMs, kResendQuietMs);
        }
        break;
      case State::ResendLater:
        // The receiver is still draining: every NAK says so, and the quiet
        // starts again. An ACK here is let go: the block going twice is
        // harmless (a receiver takes it for a repeat), one skipped is not.
        if (c == NAK || c == 'C') SetWait(nowMs, kResendQuietMs);
        break;
      case State::WaitEotAck:
        if (c == ACK) {
          FileDone(nowMs);
        } else if (c == NAK) {
          if (++tries_ > kMaxErrorsInRow) {
            Cancel(kXferTooManyErrors);
            break;
          }
          SendByte(EOT);
          SetWait(nowMs, kEotWaitMs);
        } else if (opt_.ymodem && (c == 'C' || c == 'G')) {
          // The ACK was lost, but the receiver already asks for the next file.
          FileDone(nowMs);
          if (state_ == State::WaitStart) {
            startChar_ = c;
            state_ = State::Settle;
            SetWait(nowMs, kSettleMs);
          }
        }
        break;
      case State::WaitEndAck:
        if (c == ACK) {
          FinishBatch();
        } else if (c == 'C' || c == NAK) {
          if (++tries_ > kEndTries) {
            FinishBatch();
            break;
          }
          Send(lastBlock_);
        }
        break;
    }
  }
}

void Sender::Poll(uint64_t nowMs) {
  if (Finished()) return;
  if (streaming_ && state_ == State::WaitAck) {
    if (out_.size() < kStreamTarget) NextBlock(nowMs);
    return;
  }
  if (deadline_ == 0 || nowMs < deadline_) return;
  switch (state_) {
    case State::WaitStart:
      if (++tries_ >= kSenderStartTries) {
        Cancel(kXferTimedOut);
        return;
      }
      SetWait(nowMs, kSenderStartWaitMs);
      return;
    case State::Settle:
      OnStart(startChar_, nowMs);
      return;
    case State::WaitHeaderAck:
    case State::WaitAck:
      Resend(nowMs, kXferRetrying);
      return;
    case State::ResendLater:
      // The error was counted when the NAK came.
      state_ = State::WaitAck;
      SendAgain(nowMs);
      return;
    case State::WaitEotAck:
      // lrzsz may have taken the EOT and left before its ACK got out.
      if (++tries_ >= kEotTries) {
        FileDone(nowMs);
        return;
      }
      SendByte(EOT);
      SetWait(nowMs, kEotWaitMs);
      return;
    case State::WaitEndAck:
      if (++tries_ >= kEndTries) {
        FinishBatch();
        return;
      }
      Send(lastBlock_);
      SetWait(nowMs, kEndWaitMs);
      return;
  }
}

}  // namespace comms::xfer::xymodem

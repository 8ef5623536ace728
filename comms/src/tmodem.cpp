// T-MODEM/CRC16 engines. The sender streams blocks without waiting for
// acknowledgements; the receiver checks each block's CRC, which also covers
// the block's end offset in the file, and on a bad one tells the sender
// where to resume. Neither touches the line, the clock or the disk.
#include "comms/tmodem.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "comms/crc16.h"
#include "platform/system.h"

namespace comms::tmodem {
namespace {

constexpr double kReadyWait = 8, kSecondBadWait = 8, kAnswerWait = 10;
constexpr double kHeaderWait = 5, kFirstOffsetWait = 5, kByteWait = 1;
constexpr double kDrainQuiet = 1, kAfterReportPause = 0.25;
constexpr int kFreshCounter = 5;

std::string Number(uint64_t n) {
  return std::to_string(n);
}

}  // namespace

uint16_t BlockCrc(uint8_t type, uint8_t lengthHigh, uint8_t lengthLow,
                  std::span<const uint8_t> data, uint32_t endOffset) {
  uint16_t crc = 0;
  crc = Crc16Update(type, crc);
  crc = Crc16Update(lengthHigh, crc);
  crc = Crc16Update(lengthLow, crc);
  for (uint8_t b : data) crc = Crc16Update(b, crc);
  for (int i = 0; i < 4; ++i) crc = Crc16Update(static_cast<uint8_t>(endOffset >> (8 * i)), crc);
  return crc;
}

size_t BlockLengthForCounter(int counter) {
  if (counter < 4) return 512;
  if (counter < 8) return 1024;
  if (counter < 16) return 2048;
  return kMaxBlock;
}

// ---- Engine -------------------------------------------------------------

void Engine::Sent(size_t n, uint32_t) {
  outPos_ = std::min(out_.size(), outPos_ + n);
  if (outPos_ == out_.size()) DropOutput();
}

bool Engine::TakeFlushRequest() {
  return std::exchange(flush_, false);
}

void Engine::OnCarrierLost() {
  DropOutput();
  Finish(Outcome::Aborted);
}

std::vector<BoxUpdate> Engine::TakeBoxUpdates() {
  return std::exchange(box_, {});
}

void Engine::SendOffset(uint32_t offset) {
  for (int i = 0; i < 4; ++i) Send(static_cast<uint8_t>(offset >> (8 * i)));
}

void Engine::Finish(Outcome outcome) {
  if (outcome_ == Outcome::Running) outcome_ = outcome;
  wait_ = {};
}

void Engine::Show(BoxLine line, std::string text, std::string value) {
  box_.push_back({line, std::move(text), std::move(value), 0});
}

void Engine::ShowProgress() {
  int width = 0;
  if (size_ > 0)
    width =
        static_cast<int>(std::lround(100.0 * std::min(pos_, size_) / static_cast<double>(size_)));
  box_.push_back({BoxLine::Progress, {}, {}, width});
}

// Bytes a second since the size header, from BIOS ticks; 0 until a tick passed.
std::string Engine::Rate(uint32_t nowTicks) const {
  const uint32_t elapsed = nowTicks - startTicks_;
  if (elapsed == 0) return "0";
  return Number(static_cast<uint64_t>(
      std::llround(pos_ * platform::kTicksPerSecond / static_cast<double>(elapsed))));
}

void Engine::DropOutput() {
  out_.clear();
  outPos_ = 0;
}

// ---- Sender -------------------------------------------------------------

Sender::Sender(TransferFile& file, uint32_t size, const std::string& displayName) : file_(file) {
  size_ = size;
  Show(BoxLine::FileName, "FILE NAME : " + displayName);
  Show(BoxLine::Size, "SIZE/SENT : " + Number(size) + "/0", Number(size) + "/0");
  Show(BoxLine::BlockSize, "BLK SIZE  :  0", "0");
  Show(BoxLine::Cps, "CPS       :  0", "0");
  Show(BoxLine::LastError, "LAST ERR  : nil");
  ExpectByte(kReadyWait);
}

void Sender::NextBlock() {
  ++counter_;
  length_ = static_cast<uint32_t>(BlockLengthForCounter(counter_));
  type_ = kBlock;
  const uint32_t remaining = size_ - pos_;
  if (length_ > remaining) {
    length_ = remaining;
    type_ = kLastBlock;
  }
  if (abortPending_) type_ = kAbortBlock;
  data_.assign(length_, 0);
  // A read error is not reported: the block carries what the buffer holds,
  // with the CRC that matches it.
  file_.ReadAt(pos_, data_);
  const auto high = static_cast<uint8_t>(length_ >> 8), low = static_cast<uint8_t>(length_);
  const uint16_t crc = BlockCrc(type_, high, low, data_, pos_ + length_);
  Send(type_);
  Send(high);
  Send(low);
  out_.insert(out_.end(), data_.begin(), data_.end());
  Send(static_cast<uint8_t>(crc >> 8));
  Send(static_cast<uint8_t>(crc));
  state_ = State::Streaming;
  wait_ = {};
}

void Sender::Sent(size_t n, uint32_t nowTicks) {
  Engine::Sent(n, nowTicks);
  if (state_ == State::Streaming && Output().empty()) BlockDone(nowTicks);
}

void Sender::BlockDone(uint32_t nowTicks) {
  pos_ += length_;
  ShowProgressLines(nowTicks);
  // After the last block, and after an abort block too, the receiver answers
  // with its end byte; it is read here, or the command loop would take it
  // for opcode 254.
  if (type_ == kLastBlock || type_ == kAbortBlock) {
    state_ = State::Answer;
    ExpectByte(kAnswerWait);
  } else {
    NextBlock();
  }
}

void Sender::ShowProgressLines(uint32_t nowTicks) {
  const std::string sent = Number(size_) + "/" + Number(pos_);
  Show(BoxLine::Size, "SIZE/SENT : " + sent, sent);
  const std::string rate = Rate(nowTicks);
  Show(BoxLine::Cps, "CPS       : " + rate + "   ", rate);
  ShowProgress();
  Show(BoxLine::BlockSize, "BLK SIZE  : " + Number(length_), Number(length_));
}

// A resume offset past the end would make the remaining length negative; the
// file's end is as far as a receiver can sensibly ask for.
void Sender::ResumeAt(uint32_t offset) {
  pos_ = std::min(offset, size_);
  counter_ = 0;
  Show(BoxLine::LastError, "LAST ERR  : BAD BLOCK");
}

void Sender::OnByte(uint8_t byte, uint32_t nowTicks) {
  switch (state_) {
    case State::Ready:
      if (byte != kReady) return Finish(Outcome::NotStarted);
      Send(kSizeHeader);
      SendOffset(size_);
      startTicks_ = nowTicks;
      if (size_ == 0) {
        // The receiver still answers with its end byte; read it here, or the
        // command loop would take it for opcode 254.
        state_ = State::EmptyAnswer;
        ExpectByte(kAnswerWait);
        return;
      }
      counter_ = kFreshCounter;
      return NextBlock();
    case State::Streaming:
      if (byte == kAbortRequest) abortPending_ = true;
      if (byte != kBadBlock) return;
      // The rest of this block is dropped, even when it was the last one: the
      // receiver wants it again from its own offset.
      DropOutput();
      flush_ = true;
      state_ = State::SecondBad;
      return ExpectByte(kSecondBadWait);
    case State::SecondBad:
      if (byte == kBadBlock) {
        state_ = State::Offset;
        offset_ = 0;
        offsetBytes_ = 0;
        return ExpectByte(kFirstOffsetWait);
      }
      ShowProgressLines(nowTicks);
      return NextBlock();
    case State::Offset:
      offset_ |= static_cast<uint32_t>(byte) << (8 * offsetBytes_);
      if (++offsetBytes_ < 4) return ExpectByte(kByteWait);
      ResumeAt(offset_);
      ShowProgressLines(nowTicks);
      return NextBlock();
    case State::Answer:
      if (byte == kBadBlock) {
        flush_ = true;
        state_ = State::SecondBad;
        return ExpectByte(kSecondBadWait);
      }
      if (type_ == kAbortBlock) return Finish(Outcome::Aborted);
      return Finish(byte == kEnd ? Outcome::Completed : Outcome::Unconfirmed);
    case State::EmptyAnswer:
      return Finish(byte == kEnd ? Outcome::Completed : Outcome::Unconfirmed);
  }
}

void Sender::OnTimeout(uint32_t nowTicks) {
  switch (state_) {
    case State::Ready:
      return Finish(Outcome::NotStarted);
    case State::Streaming:
      return;
    case State::SecondBad:
    case State::Offset:  // no (whole) offset: the same data goes again
      ShowProgressLines(nowTicks);
      return NextBlock();
    case State::Answer:
      return Finish(type_ == kAbortBlock ? Outcome::Aborted : Outcome::Unconfirmed);
    case State::EmptyAnswer:
      return Finish(Outcome::Unconfirmed);
  }
}

void Sender::OnEscape(uint32_t) {
  // Before the receiver is ready there is nothing to abort: the transfer
  // simply does not start.
  if (state_ == State::Ready) return Finish(Outcome::NotStarted);
  if (abortPending_) return;
  abortPending_ = true;
  Show(BoxLine::LastError, "LAST ERR  : Aborting...");
}

// ---- Receiver -----------------------------------------------------------

Receiver::Receiver(TransferFile& file, const std::string& displayName, uint32_t nowTicks)
    : file_(file) {
  Show(BoxLine::FileName, "FILE NAME : " + displayName);
  Show(BoxLine::Size, "SIZE/RECD : ?\?\?/0", "?\?\?/0");
  Show(BoxLine::BlockSize, "BLK SIZE  : 0", "0");
  Show(BoxLine::Cps, "CPS       : 0", "0");
  Show(BoxLine::LastError, "LAST ERR  : nil");
  Send(kReady);
  ExpectByte(kHeaderWait);
  lastGoodTicks_ = nowTicks;
}

bool Receiver::KeepFile() const {
  return outcome_ == Outcome::Completed && size_ > 0 && !writeFailed_;
}

void Receiver::Header() {
  state_ = State::Header;
  ExpectByte(kHeaderWait);
}

void Receiver::End(Outcome outcome) {
  Send(kEnd);
  Finish(outcome);
}

void Receiver::BadBlock() {
  Send(kBadBlock);
  state_ = State::Drain;
  ExpectByte(kDrainQuiet);
}

void Receiver::ShowProgressLines(uint32_t nowTicks) {
  Show(BoxLine::BlockSize, "BLK SIZE  : " + Number(length_), Number(length_));
  const std::string recd = Number(size_) + "/" + Number(pos_);
  Show(BoxLine::Size, "SIZE/RECD : " + recd, recd);
  ShowProgress();
  const std::string rate = Rate(nowTicks);
  Show(BoxLine::Cps, "CPS       : " + rate + "   ", rate);
}

void Receiver::CheckBlock(uint32_t nowTicks) {
  const uint16_t crc = BlockCrc(type_, lengthHigh_, lengthLow_, data_, pos_ + length_);
  if (crc != crc_) return BadBlock();
  // A block that cannot be written (a full disk) ends the transfer as an
  // abort: the sender is asked to stop, and the partial file goes.
  if (!writeFailed_ && !file_.WriteAt(pos_, data_)) {
    writeFailed_ = true;
    abortRequested_ = true;
    Send(kAbortRequest);
    Show(BoxLine::LastError, "LAST ERR  : WRITE ERROR");
  }
  pos_ += length_;
  lastGoodTicks_ = nowTicks;
  ShowProgressLines(nowTicks);
  if (type_ == kAbortBlock || writeFailed_) return End(Outcome::Aborted);
  if (type_ == kLastBlock) return End(Outcome::Completed);
  Header();
}

void Receiver::OnByte(uint8_t byte, uint32_t nowTicks) {
  switch (state_) {
    case State::First:
      if (byte != kSizeHeader) return End(Outcome::Completed);  // size 0: nothing to receive
      state_ = State::Size;
      sizeBytes_ = 0;
      return ExpectByte(kHeaderWait);
    case State::Size:
      size_ |= static_cast<uint32_t>(byte) << (8 * sizeBytes_);
      if (++sizeBytes_ < 4) return ExpectByte(kByteWait);
      startTicks_ = nowTicks;
      lastGoodTicks_ = nowTicks;
      if (size_ == 0) return End(Outcome::Completed);
      return Header();
    case State::Header:
      if (byte == kBlock || byte == kLastBlock || byte == kAbortBlock) {
        type_ = byte;
        state_ = State::LengthHigh;
        return ExpectByte(kByteWait);
      }
      // Anything else is noise between blocks; it does not keep a dead
      // transfer alive.
      if (nowTicks - lastGoodTicks_ >= platform::SecondsToTicks(kAbandonSeconds))
        return End(Outcome::Aborted);
      return ExpectByte(kHeaderWait);
    case State::LengthHigh:
      lengthHigh_ = byte;
      state_ = State::LengthLow;
      return ExpectByte(kByteWait);
    case State::LengthLow:
      lengthLow_ = byte;
      length_ = std::min<uint32_t>(lengthHigh_ << 8 | lengthLow_, kMaxBlock);
      data_.clear();
      state_ = length_ == 0 ? State::CrcHigh : State::Data;
      return ExpectByte(kByteWait);
    case State::Data:
      data_.push_back(byte);
      if (data_.size() == length_) state_ = State::CrcHigh;
      return ExpectByte(kByteWait);
    case State::CrcHigh:
      crc_ = static_cast<uint16_t>(byte << 8);
      state_ = State::CrcLow;
      return ExpectByte(kByteWait);
    case State::CrcLow:
      crc_ = static_cast<uint16_t>(crc_ | byte);
      return CheckBlock(nowTicks);
    case State::Drain:
      // A sender that never falls quiet is a dead transfer too.
      if (nowTicks - lastGoodTicks_ >= platform::SecondsToTicks(kAbandonSeconds))
        return End(Outcome::Aborted);
      return ExpectByte(kDrainQuiet);
    case State::Settle:
      return;
  }
}

void Receiver::OnTimeout(uint32_t nowTicks) {
  switch (state_) {
    case State::First:
    case State::Size:
      return Finish(Outcome::NotStarted);
    case State::Header:
      // After Esc the sender had its chance to send its abort block; and a
      // sender that has gone quiet for long is not coming back.
      if (abortRequested_ || nowTicks - lastGoodTicks_ >= platform::SecondsToTicks(kAbandonSeconds))
        return End(Outcome::Aborted);
      return ExpectByte(kHeaderWait);
    case State::LengthHigh:
    case State::LengthLow:
    case State::Data:
    case State::CrcHigh:
    case State::CrcLow:
      // A block cut short cannot pass its CRC.
      return BadBlock();
    case State::Drain:
      Send(kBadBlock);
      SendOffset(pos_);
      state_ = State::Settle;
      wait_ = {Wait::Delay, kAfterReportPause};
      return;
    case State::Settle:
      return;
  }
}

void Receiver::OnDelayDone(uint32_t nowTicks) {
  if (state_ != State::Settle) return;
  Show(BoxLine::LastError, "LAST ERR  : BAD BLOCK");
  ShowProgressLines(nowTicks);
  Header();
}

void Receiver::OnEscape(uint32_t) {
  Show(BoxLine::LastError, "LAST ERR  : Aborting...");
  Send(kAbortRequest);
  abortRequested_ = true;
}

}  // namespace comms::tmodem

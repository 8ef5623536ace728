// Reads the commands' parameters as their rows in the command table list
// them, from whatever bytes have come, and times out the awaited byte.
#include "graphics/command_reader.h"

#include <algorithm>
#include <cstring>

#include "graphics/state.h"
#include "platform/system.h"

namespace graphics {
namespace {

constexpr uint8_t kGuard = 255;
constexpr uint8_t kStringEnd = 255;

// Each byte's time-out, in whole ticks as the host has always been given.
const uint32_t kHalfSecond = platform::SecondsToTicks(0.5);  // B, G, S, a W's low byte
const uint32_t kOneSecond = platform::SecondsToTicks(1.0);   // K
const uint32_t kTwoSeconds = platform::SecondsToTicks(2.0);  // a W's high byte, counted data

int PackedBytes(Kind k) {
  return k == Kind::K5 ? 5 : 3;
}

}  // namespace

CommandReader::CommandReader() = default;

void CommandReader::Begin(const Command& c) {
  cmd_ = &c;
  run_ = 0;
  rep_ = 0;
  sub_ = 0;
  acc_ = 0;
  p_.count = 0;
  p_.dataSize = 0;
  p_.text.clear();
  // A command may have nothing to read, or begin with its answer.
  const Kind first = c.params[0].kind;
  if (first == Kind::None || first == Kind::HandOver) {
    Finish();
  } else if (first == Kind::Answer) {
    done_ = cmd_;
    ready_ = Step::Answer;
    ++run_;
  }
}

void CommandReader::Finish() {
  done_ = cmd_;
  cmd_ = nullptr;
  ready_ = Step::Command;
}

void CommandReader::Stop() {
  done_ = cmd_;
  cmd_ = nullptr;
  ready_ = Step::Stopped;
}

void CommandReader::NextItem() {
  sub_ = 0;
  acc_ = 0;
  if (++rep_ >= cmd_->params[run_].repeat) {
    rep_ = 0;
    ++run_;
  }
  if (run_ >= cmd_->params.size()) {
    Finish();
    return;
  }
  switch (cmd_->params[run_].kind) {
    case Kind::None:
    case Kind::HandOver:
      // After a hand-over the line is the transfer's: not a byte more.
      Finish();
      break;
    case Kind::Answer:
      done_ = cmd_;
      ready_ = Step::Answer;
      ++run_;  // the table never ends a command with its answer
      break;
    default:
      break;
  }
}

void CommandReader::Unpack(int bytes, int values) {
  // The bytes are one bit string, most significant first, cut into 10-bit values.
  for (int i = 0; i < values; ++i)
    p_.v[p_.count++] = static_cast<uint16_t>((acc_ >> (bytes * 8 - 10 * (i + 1))) & 0x3FF);
}

size_t CommandReader::Feed(std::span<const uint8_t> bytes, uint64_t nowMs) {
  const uint8_t* in = bytes.data();
  const size_t n = bytes.size();
  size_t i = 0;
  if (!cmd_) {
    // Bytes that are no command are passed over in one step.
    while (i < n && !IsCommand(in[i])) ++i;
    if (i > 0 || n == 0) return i;
    Begin(*CommandFor(in[0]));
    i = 1;
  }
  while (i < n && cmd_ && ready_ == Step::None) {
    const uint8_t b = in[i];
    switch (ItemKind()) {
      case Kind::B:
        ++i;
        p_.v[p_.count++] = b;
        NextItem();
        break;
      case Kind::G:
        ++i;
        if (b == kGuard) {
          NextItem();
        } else {
          Stop();
        }
        break;
      case Kind::W:
        ++i;
        if (sub_ == 0) {
          acc_ = b;
          sub_ = 1;
        } else {
          p_.v[p_.count++] = static_cast<uint16_t>(acc_ * 256 + b);
          NextItem();
        }
        break;
      case Kind::K3:
      case Kind::K5: {
        ++i;
        acc_ = (acc_ << 8) | b;
        const int bytesOf = PackedBytes(ItemKind());
        if (++sub_ == bytesOf) {
          Unpack(bytesOf, bytesOf == 5 ? 4 : 2);
          NextItem();
        }
        break;
      }
      case Kind::S: {
        // The characters up to the end mark, or all that came; the first 255 are kept.
        const void* mark = std::memchr(in + i, kStringEnd, n - i);
        const size_t stop = mark ? static_cast<size_t>(static_cast<const uint8_t*>(mark) - in) : n;
        const size_t room = static_cast<size_t>(kTextLength) - p_.text.size();
        p_.text.append(reinterpret_cast<const char*>(in + i), std::min(stop - i, room));
        i = stop;
        if (mark) {
          ++i;
          NextItem();
        }
        break;
      }
      case Kind::Counted:
        ++i;
        if (sub_ == 0) {
          acc_ = b;
          sub_ = 1;
        } else if (sub_ == 1) {
          dataLeft_ = static_cast<uint32_t>(acc_ * 256 + b);
          dataAt_ = 0;
          sub_ = 2;
          if (dataLeft_ == 0) NextItem();
        } else {
          // The data in one piece: what came, up to what is still to come.
          --i;
          const size_t take = std::min<size_t>(n - i, dataLeft_);
          if (dataAt_ < static_cast<uint32_t>(kMaxData)) {
            const size_t keep = std::min<size_t>(take, kMaxData - dataAt_);
            std::memcpy(p_.data.data() + dataAt_, in + i, keep);
            p_.dataSize = static_cast<uint16_t>(dataAt_ + keep);
          }
          dataAt_ += static_cast<uint32_t>(take);
          dataLeft_ -= static_cast<uint32_t>(take);
          i += take;
          if (dataLeft_ == 0) NextItem();
        }
        break;
      case Kind::None:
      case Kind::Answer:
      case Kind::HandOver:
        // Never the current item: NextItem moves past them.
        cmd_ = nullptr;
        break;
    }
  }
  if (cmd_ && ready_ == Step::None) {
    // Out of bytes part-way: the wait for the next one starts now, unless it
    // had started already and nothing came.
    if (i > 0 || deadline_ == kNoWait) StartWait(nowMs);
  } else {
    deadline_ = kNoWait;
  }
  return i;
}

void CommandReader::StartWait(uint64_t nowMs) {
  uint32_t limit = kHalfSecond;
  switch (ItemKind()) {
    case Kind::W:
      limit = sub_ == 0 ? kTwoSeconds : kHalfSecond;
      break;
    case Kind::K3:
    case Kind::K5:
      limit = kOneSecond;
      break;
    case Kind::Counted:
      limit = sub_ == 1 ? kHalfSecond : kTwoSeconds;
      break;
    default:
      break;
  }
  // A byte times out once more than limit whole ticks have passed.
  deadline_ = platform::TicksToMs(static_cast<uint64_t>(platform::MsToTicks(nowMs)) + limit + 1);
}

void CommandReader::TimeOut() {
  switch (ItemKind()) {
    case Kind::B:
      p_.v[p_.count++] = 0;
      NextItem();
      break;
    case Kind::G:
      Stop();
      break;
    case Kind::W:
      if (sub_ == 0) {
        acc_ = 0;
        sub_ = 1;
      } else {
        p_.v[p_.count++] = static_cast<uint16_t>(acc_ * 256);
        NextItem();
      }
      break;
    case Kind::K3:
    case Kind::K5: {
      acc_ <<= 8;
      const int bytesOf = PackedBytes(ItemKind());
      if (++sub_ == bytesOf) {
        Unpack(bytesOf, bytesOf == 5 ? 4 : 2);
        NextItem();
      }
      break;
    }
    case Kind::S:
      NextItem();
      break;
    case Kind::Counted:
      if (sub_ == 0) {
        acc_ = 0;
        sub_ = 1;
      } else if (sub_ == 1) {
        dataLeft_ = static_cast<uint32_t>(acc_ * 256);
        dataAt_ = 0;
        sub_ = 2;
        if (dataLeft_ == 0) NextItem();
      } else {
        NextItem();  // the first silence ends the data
      }
      break;
    case Kind::None:
    case Kind::Answer:
    case Kind::HandOver:
      cmd_ = nullptr;
      break;
  }
}

void CommandReader::Expire(uint64_t nowMs) {
  if (!cmd_ || ready_ != Step::None || deadline_ == kNoWait || nowMs < deadline_) return;
  TimeOut();
  if (cmd_ && ready_ == Step::None) {
    StartWait(nowMs);
  } else {
    deadline_ = kNoWait;
  }
}

void CommandReader::Drop() {
  cmd_ = nullptr;
  ready_ = Step::None;
  deadline_ = kNoWait;
}

}  // namespace graphics

/*
 * Sorts the bytes a terminal sends into replies and key presses. Feed passes them one at a time to
 * Byte, which keeps an unfinished reply in partial_, collected_ and needed_, so a reply may be
 * split across calls. An acknowledgement is matched with the oldest entry in open_, so questions
 * must be entered in the order they were sent.
 */
#include "demohost/replies.h"

#include <algorithm>

namespace demohost {
namespace {

constexpr int kMaxIconRecords = 65;
constexpr int kReportBytes = 4;  // x high, x low, y high, y low
constexpr int kChecksumBytes = 2;

uint16_t Word(uint8_t high, uint8_t low) {
  return static_cast<uint16_t>(high << 8 | low);
}

}  // namespace

void ReplyParser::ExpectIconChecksums(uint8_t count) {
  open_.push_back(std::min<int>(count, kMaxIconRecords) + 1);
}

void ReplyParser::Reset() {
  open_.clear();
  needed_ = 0;
  collected_.clear();
}

void ReplyParser::Feed(std::string_view bytes, std::vector<Reply>& out) {
  for (char c : bytes) Byte(static_cast<uint8_t>(c), out);
}

void ReplyParser::Byte(uint8_t b, std::vector<Reply>& out) {
  // Until the reply is complete every byte is data, even one that equals a report code.
  if (needed_ > 0) {
    collected_.push_back(b);
    if (--needed_ > 0) return;
    Reply r = partial_;
    switch (r.kind) {
      case Reply::Kind::Click:
      case Reply::Kind::Position:
        r.x = Word(collected_[0], collected_[1]);
        r.y = Word(collected_[2], collected_[3]);
        break;
      case Reply::Kind::TableChecksum:
        r.crc = Word(collected_[0], collected_[1]);
        break;
      case Reply::Kind::IconChecksums:
        for (size_t i = 0; i + 1 < collected_.size(); i += 2)
          r.crcs.push_back(Word(collected_[i], collected_[i + 1]));
        break;
      default:
        break;
    }
    collected_.clear();
    out.push_back(std::move(r));
    return;
  }
  partial_ = Reply{};
  switch (b) {
    case kClickReport:
      partial_.kind = Reply::Kind::Click;
      needed_ = kReportBytes;
      return;
    case kPositionReport:
      partial_.kind = Reply::Kind::Position;
      needed_ = kReportBytes;
      return;
    case kTableChecksumReport:
      partial_.kind = Reply::Kind::TableChecksum;
      needed_ = kChecksumBytes;
      return;
    case kAcknowledge: {
      // An acknowledgement nobody asked for is dropped, not reported as a key.
      if (open_.empty()) return;
      const int question = open_.front();
      open_.pop_front();
      if (question == 0) {
        {
          Reply ack;
          ack.kind = Reply::Kind::Acknowledge;
          out.push_back(ack);
        }
        return;
      }
      partial_.kind = Reply::Kind::IconChecksums;
      // An entry of 9 means eight checksums, so 16 bytes follow. An entry of 1 means none, and the
      // reply goes out at once because no later byte would complete it.
      needed_ = (question - 1) * kChecksumBytes;
      if (needed_ == 0) out.push_back(partial_);
      return;
    }
    default: {
      Reply key;
      key.kind = Reply::Kind::Key;
      key.key = b;
      out.push_back(key);
    }
  }
}

}  // namespace demohost

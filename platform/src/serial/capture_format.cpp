// The capture file's records (ttyrec with a direction mark).
#include "platform/capture.h"

namespace platform::capture {
namespace {

// Converts between captured chunks and a byte stream of records, each a header of three
// little-endian 32-bit words (seconds, microseconds with the direction bit, data length) followed
// by the data. AppendRecord and ParseRecord must agree on that layout. ParseAll advances by the
// size ParseRecord reports and stops at the first cut or damaged record.
constexpr uint32_t kUsPerSecond = 1'000'000;

void PutWord(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

void AppendRecord(std::vector<uint8_t>& out, uint64_t timeUs, bool fromTerminal,
                  const uint8_t* data, size_t n) {
  // A time of 2,500,000 us becomes 2 seconds and 500,000 microseconds.
  const auto seconds = static_cast<uint32_t>(timeUs / kUsPerSecond);
  uint32_t micros = static_cast<uint32_t>(timeUs % kUsPerSecond);
  if (fromTerminal) micros |= kFromTerminalBit;
  PutWord(out, seconds);
  PutWord(out, micros);
  PutWord(out, static_cast<uint32_t>(n));
  out.insert(out.end(), data, data + n);
}

Parse ParseRecord(const uint8_t* bytes, size_t n, Record& out, size_t& used) {
  if (n < kHeaderBytes) return Parse::NeedMore;
  const uint32_t seconds = GetWord(bytes);
  const uint32_t microsWord = GetWord(bytes + 4);
  const uint32_t length = GetWord(bytes + 8);
  const uint32_t micros = microsWord & ~kFromTerminalBit;
  // Checked before the wait for data, so that a corrupt length reports damage instead of asking
  // for bytes that never come.
  if (micros >= kUsPerSecond || length > kMaxRecordBytes) return Parse::Damaged;
  if (n - kHeaderBytes < length) return Parse::NeedMore;
  // Widened first, since the product passes 32 bits from 4295 seconds on.
  out.timeUs = uint64_t{seconds} * kUsPerSecond + micros;
  out.fromTerminal = (microsWord & kFromTerminalBit) != 0;
  out.data.assign(bytes + kHeaderBytes, bytes + kHeaderBytes + length);
  used = kHeaderBytes + length;
  return Parse::Record;
}

std::vector<Record> ParseAll(const uint8_t* bytes, size_t n, bool* complete) {
  std::vector<Record> records;
  size_t at = 0;
  while (at < n) {
    Record r;
    size_t used = 0;
    if (ParseRecord(bytes + at, n - at, r, used) != Parse::Record) break;
    records.push_back(std::move(r));
    at += used;
  }
  // Empty input counts as complete.
  if (complete) *complete = at == n;
  return records;
}

}  // namespace platform::capture

/*
 * Turns dialing-list entries into fixed-size records and back, working only on bytes in memory.
 * One table of field offsets serves both directions, so the encoder and decoder cannot disagree on
 * the layout. The whole-file builders put an empty record at position 0 and then append encoded
 * entries, which is why the parser can find entry k at k times the record size.
 */
#include "terminal/dial_list.h"

#include <algorithm>

namespace terminal {
namespace {

// Offset and width (length byte excluded) of each string field.
struct Field {
  size_t offset;
  size_t max;
};
// Each string field takes a length byte plus its width, and the next begins right after: 0 + 1 +
// 20 = 21, 21 + 1 + 15 = 37, then four speed bytes up to 41. Changing a width moves every later
// offset and makes existing files unreadable.
constexpr Field kName{0, kDialNameMax};
constexpr Field kNumber{21, kDialNumberMax};
constexpr size_t kSpeedOffset = 37;
constexpr Field kUser{41, kDialUserMax};
constexpr Field kPassword{77, kDialPasswordMax};
static_assert(kPassword.offset + 1 + kPassword.max == kDialRecordSize);

// Writes only the length and the text, so the caller must pass a zeroed record for the tail to be
// zeros.
void PutString(DialRecord& r, Field f, const std::string& s) {
  const size_t n = std::min(s.size(), f.max);
  r[f.offset] = static_cast<uint8_t>(n);
  std::copy_n(s.begin(), n, r.begin() + static_cast<std::ptrdiff_t>(f.offset + 1));
}

std::string GetString(std::span<const uint8_t, kDialRecordSize> r, Field f) {
  const size_t n = std::min<size_t>(r[f.offset], f.max);
  const auto* p = r.data() + f.offset + 1;
  return std::string(p, p + n);
}

void Append(std::vector<uint8_t>& out, const DialRecord& r) {
  out.insert(out.end(), r.begin(), r.end());
}

}  // namespace

DialEntry EmptyDialEntry(int32_t speed) {
  DialEntry e;
  e.name = kEmptyName;
  e.speed = speed;
  return e;
}

bool IsEmptyDialEntry(const DialEntry& entry) {
  // The match is case-sensitive: "MY EMPTY BOX" counts as empty, "Empty" does not.
  return entry.name.find(kEmptyName) != std::string::npos;
}

DialRecord EncodeDialEntry(const DialEntry& entry) {
  DialRecord r{};
  PutString(r, kName, entry.name);
  PutString(r, kNumber, entry.number);
  const uint32_t speed = static_cast<uint32_t>(entry.speed);
  // Low byte first whatever the machine's byte order: 2400 (0x960) is stored as 60 09 00 00 in
  // hex.
  for (size_t i = 0; i < 4; ++i) r[kSpeedOffset + i] = static_cast<uint8_t>(speed >> (8 * i));
  PutString(r, kUser, entry.userName);
  PutString(r, kPassword, entry.password);
  return r;
}

DialEntry DecodeDialEntry(std::span<const uint8_t, kDialRecordSize> record) {
  DialEntry e;
  e.name = GetString(record, kName);
  e.number = GetString(record, kNumber);
  uint32_t speed = 0;
  for (size_t i = 0; i < 4; ++i)
    speed |= static_cast<uint32_t>(record[kSpeedOffset + i]) << (8 * i);
  e.speed = static_cast<int32_t>(speed);
  e.userName = GetString(record, kUser);
  e.password = GetString(record, kPassword);
  return e;
}

DialList ParseDialingList(std::span<const uint8_t> file, int32_t speed) {
  DialList list;
  for (int k = 1; k <= kDialEntries; ++k) {
    const size_t at = static_cast<size_t>(k) * kDialRecordSize;
    DialEntry& e = list[static_cast<size_t>(k - 1)];
    // Entry 50 ends at 50 * 98 + 98 = 4998 bytes, exactly the size of a saved list; one byte less
    // and only that entry reads as empty.
    if (at + kDialRecordSize <= file.size()) {
      e = DecodeDialEntry(file.subspan(at).first<kDialRecordSize>());
    } else {
      e = EmptyDialEntry(speed);
    }
  }
  return list;
}

std::vector<uint8_t> NewDialingListFile(int32_t speed) {
  std::vector<uint8_t> out;
  out.reserve(kNewListRecords * kDialRecordSize);
  const DialRecord empty = EncodeDialEntry(EmptyDialEntry(speed));
  DialEntry first = EmptyDialEntry(speed);
  first.name = kFirstBoardName;
  first.number = kFirstBoardNumber;
  first.userName = kFirstBoardUser;
  first.password = kFirstBoardPassword;
  Append(out, empty);
  Append(out, EncodeDialEntry(first));
  for (int k = 2; k < kNewListRecords; ++k) Append(out, empty);
  return out;
}

std::vector<uint8_t> SavedDialingListFile(const DialList& entries, int32_t speed) {
  std::vector<uint8_t> out;
  out.reserve(kSavedListRecords * kDialRecordSize);
  // The spare record is never read; an empty entry keeps a second copy of a
  // login out of the file.
  Append(out, EncodeDialEntry(EmptyDialEntry(speed)));
  for (const DialEntry& e : entries) Append(out, EncodeDialEntry(e));
  return out;
}

}  // namespace terminal

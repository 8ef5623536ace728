// TAVOTERM.LST, the dialing list: 98-byte records with no header, record k
// holding entry k (1..50) and record 0 a spare that is never read. Bytes in,
// entries out; the file itself is read and written by the dialing directory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace terminal {

inline constexpr size_t kDialRecordSize = 98;
inline constexpr int kDialEntries = 50;
inline constexpr int kNewListRecords = 52;    // 0..51 when the program creates the file
inline constexpr int kSavedListRecords = 51;  // 0..50 when it saves it

// Field widths; a longer value is cut to its field.
inline constexpr size_t kDialNameMax = 20;
inline constexpr size_t kDialNumberMax = 15;
inline constexpr size_t kDialUserMax = 35;
inline constexpr size_t kDialPasswordMax = 20;

inline constexpr std::string_view kEmptyName = "EMPTY";
inline constexpr std::string_view kFirstBoardName = "The TAVO-BOARD N1";
// Where the bundled host board answers.
inline constexpr std::string_view kFirstBoardNumber = "localhost:2323";
// A guest login for it, so that its auto-login shows on the first call (the
// demonstration board takes any name and password).
inline constexpr std::string_view kFirstBoardUser = "Guest Caller";
inline constexpr std::string_view kFirstBoardPassword = "guest";

// One board. Strings are code page 437 bytes.
struct DialEntry {
  std::string name;
  std::string number;
  int32_t speed = 0;  // bits per second
  std::string userName;
  std::string password;
  bool operator==(const DialEntry&) const = default;
};

// Entries 1..50 at indexes 0..49.
using DialList = std::array<DialEntry, kDialEntries>;
using DialRecord = std::array<uint8_t, kDialRecordSize>;

DialEntry EmptyDialEntry(int32_t speed);
// Any entry whose name holds "EMPTY" anywhere is not dialled.
bool IsEmptyDialEntry(const DialEntry& entry);

// The bytes after a string's length are not significant; they are written as zeros.
DialRecord EncodeDialEntry(const DialEntry& entry);
// A length byte beyond its field (a damaged record) is cut to the field.
DialEntry DecodeDialEntry(std::span<const uint8_t, kDialRecordSize> record);

// Entries 1..50 of a file's bytes, by position. A record the file does not
// hold whole (a short or cut file) reads as an empty entry of `speed`.
DialList ParseDialingList(std::span<const uint8_t> file, int32_t speed);
// The 52 records of a new list: entry 1 the default host board, the rest empty.
std::vector<uint8_t> NewDialingListFile(int32_t speed);
// The 51 records of a saved list: an empty spare record 0, then entries 1..50.
std::vector<uint8_t> SavedDialingListFile(const DialList& entries, int32_t speed);

}  // namespace terminal

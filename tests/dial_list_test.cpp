// TAVOTERM.LST records, byte for byte, and lists read from files of any length.
#include "terminal/dial_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using terminal::DialEntry;
using terminal::DialRecord;
using terminal::kDialRecordSize;

// Each part is an offset and the raw bytes placed from there on, and together they must fit inside
// the record. All other bytes stay zero, so comparing whole records also checks the unused tail of
// each text field.
DialRecord Record(std::initializer_list<std::pair<size_t, std::string>> parts) {
  DialRecord r{};
  for (const auto& [at, bytes] : parts)
    for (size_t i = 0; i < bytes.size(); ++i) r[at + i] = static_cast<uint8_t>(bytes[i]);
  return r;
}

TEST(DialList, RecordLayoutByteForByte) {
  // A text field is one length byte followed by room for its characters: the name takes 0 to 20,
  // the number 21 to 36, the speed 37 to 40, the user name 41 to 76 and the password 77 to 97. Two
  // literals below are split after the length byte because a hex escape would swallow a following
  // 5 or A. The speed gives its length explicitly, since its first byte is zero.
  const DialEntry e{"Night Owl", "555-0199", 38400, "Ann Smith", "s3cret"};
  // 38400 = 0x00009600, little-endian.
  const DialRecord expected = Record({{0, "\x09Night Owl"},
                                      {21,
                                       "\x08"
                                       "555-0199"},
                                      {37, std::string("\x00\x96\x00\x00", 4)},
                                      {41,
                                       "\x09"
                                       "Ann Smith"},
                                      {77, "\x06s3cret"}});
  EXPECT_EQ(terminal::EncodeDialEntry(e), expected);
  EXPECT_EQ(terminal::DecodeDialEntry(expected), e);

  // Over-long values are cut to their fields; a negative speed keeps its 32 bits.
  const DialEntry wide{std::string(30, 'N'), std::string(20, '9'), -2, std::string(40, 'U'),
                       std::string(25, 'P')};
  const DialRecord w = terminal::EncodeDialEntry(wide);
  EXPECT_EQ(w[0], 20);
  EXPECT_EQ(w[21], 15);
  // -2 is 0xFFFFFFFE in 32 bits, so the lowest byte comes first as FE and the highest is FF.
  EXPECT_EQ(w[37], 0xFE);
  EXPECT_EQ(w[40], 0xFF);
  EXPECT_EQ(w[41], 35);
  EXPECT_EQ(w[77], 20);
  // Offset 97 = 77 + 20 holds the last password character that fits.
  EXPECT_EQ(w[97], 'P');
  const DialEntry back = terminal::DecodeDialEntry(w);
  EXPECT_EQ(back.name, std::string(20, 'N'));
  EXPECT_EQ(back.password, std::string(20, 'P'));
  EXPECT_EQ(back.speed, -2);
}

TEST(DialList, DamagedLengthsAreCutToTheirFields) {
  DialRecord r;
  r.fill('x');
  // 120 exceeds the room in every text field, so a decoder that trusted it would run on into the
  // fields behind.
  const DialEntry e = terminal::DecodeDialEntry(r);  // every length byte is 'x' = 120
  EXPECT_EQ(e.name, std::string(20, 'x'));
  EXPECT_EQ(e.number, std::string(15, 'x'));
  EXPECT_EQ(e.userName, std::string(35, 'x'));
  EXPECT_EQ(e.password, std::string(20, 'x'));
}

TEST(DialList, NewListHas52RecordsWithTheHostBoardFirst) {
  const std::vector<uint8_t> file = terminal::NewDialingListFile(9600);
  ASSERT_EQ(file.size(), 52 * kDialRecordSize);
  const DialEntry empty{"EMPTY", "", 9600, "", ""};
  const auto record = [&](size_t k) {
    return terminal::DecodeDialEntry(
        std::span<const uint8_t>(file).subspan(k * kDialRecordSize).first<kDialRecordSize>());
  };
  EXPECT_EQ(record(0), empty);
  EXPECT_EQ(record(1),
            (DialEntry{"The TAVO-BOARD N1", "localhost:2323", 9600, "Guest Caller", "guest"}));
  for (size_t k = 2; k < 52; ++k) EXPECT_EQ(record(k), empty) << k;

  // Entry n sits in record n, at list index n - 1. The 1200 differs from the stored 9600 to show
  // that records present in the file keep their own speed.
  const terminal::DialList list = terminal::ParseDialingList(file, 1200);
  EXPECT_EQ(list[0].name, "The TAVO-BOARD N1");
  EXPECT_EQ(list[49], empty);
}

TEST(DialList, ShortFilesReadMissingRecordsAsEmptyAndSavesRoundTrip) {
  terminal::DialList list = terminal::ParseDialingList({}, 2400);
  for (const DialEntry& e : list) EXPECT_EQ(e, (DialEntry{"EMPTY", "", 2400, "", ""}));

  list[0] = {"One", "1", 1200, "u1", "p1"};
  list[1] = {"Two", "2", 19200, "u2", "p2"};
  list[2] = {"Three", "3", 4800, "", ""};
  list[49] = {"Fifty", "50", 38400, "u50", "p50"};
  const std::vector<uint8_t> saved = terminal::SavedDialingListFile(list, 2400);
  ASSERT_EQ(saved.size(), 51 * kDialRecordSize);
  // The spare record 0 is empty: no second copy of any login.
  EXPECT_EQ(terminal::DecodeDialEntry(std::span<const uint8_t>(saved).first<kDialRecordSize>()),
            (DialEntry{"EMPTY", "", 2400, "", ""}));
  // The fallback speed 300 appears nowhere in the list, so a record wrongly taken as missing would
  // break the equality.
  EXPECT_EQ(terminal::ParseDialingList(saved, 300), list);

  // Cut inside record 3: entries 1 and 2 stay, 3 on are empty at the given speed.
  const std::vector<uint8_t> cut(saved.begin(), saved.begin() + 3 * kDialRecordSize + 50);
  const terminal::DialList partial = terminal::ParseDialingList(cut, 300);
  EXPECT_EQ(partial[0], list[0]);
  EXPECT_EQ(partial[1], list[1]);
  EXPECT_EQ(partial[2], (DialEntry{"EMPTY", "", 300, "", ""}));
  EXPECT_EQ(partial[49], (DialEntry{"EMPTY", "", 300, "", ""}));
}

TEST(DialList, EmptyMeansEMPTYAnywhereInTheName) {
  EXPECT_TRUE(terminal::IsEmptyDialEntry({"EMPTY", "", 0, "", ""}));
  // A filled-in number does not matter, and the match is case-sensitive, as the next check shows.
  EXPECT_TRUE(terminal::IsEmptyDialEntry({"MY EMPTY BOARD", "123", 0, "", ""}));
  EXPECT_FALSE(terminal::IsEmptyDialEntry({"Empty", "123", 0, "", ""}));
}

}  // namespace

// The icon download's compressed form: the decoder's reading of codes, runs
// and the end of the stream, and the encoder's round trip through it.
#include "graphics/icon_codec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using graphics::DecodeIcon;
using graphics::EncodeIcon;
using graphics::IconPicture;
using graphics::kIconBytes;

// Table entry j holds 100 + j, so a pixel tells which symbol wrote it.
std::vector<uint8_t> Data(const std::string& bits) {
  std::vector<uint8_t> data;
  for (int j = 0; j < graphics::kIconSymbols; ++j) data.push_back(static_cast<uint8_t>(100 + j));
  int n = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) data.push_back(0);
    if (c == '1') data.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  return data;
}

IconPicture Filled(uint8_t value) {
  IconPicture p;
  p.fill(value);
  return p;
}

// The first pixels of the picture, as numbers, for short expectations.
std::vector<int> Head(const IconPicture& p, size_t n) {
  return std::vector<int>(p.begin(), p.begin() + static_cast<long>(n));
}

struct DecodeCase {
  const char* what;
  std::string bits;
  std::vector<int> head;  // the first pixels after decoding over a picture of 7s
};

TEST(IconDecoder, CodesRunsAndEarlyEnds) {
  // A stream's last "11" starts one more code; the zero bits after it make
  // that code symbol 15 (115), and the next code starts with 0: the end.
  const DecodeCase cases[] = {
      {"symbol 1 then zeros reads as symbol 15", "110", {115, 7}},
      {"symbol 1 then the next code's 11", "110 11", {101, 115, 7}},
      {"every body length",
       "11 110 1110 1100 11100 11000 11010 111000 11",
       {100, 101, 102, 103, 104, 105, 106, 107, 115, 7}},
      {"five-bit symbols",
       "1110000 1110010 1110100 1100000 1100010 11",
       {112, 113, 114, 115, 116, 115, 7}},
      {"run after symbol 4 totals three", "11100 11 00100 00000011 11", {104, 104, 104, 115, 7}},
      {"four-bit run", "11010 11 01000 0100 11", {106, 106, 106, 106, 115, 7}},
      {"a run at the start repeats entry 0", "11 01000 0011 11", {100, 100, 115, 7}},
      {"four-bit count 0 writes a 0 that runs then repeat",
       "11100 11 01000 0000 11 01000 0011 11",
       {104, 0, 0, 0, 115, 7}},
      {"five-bit bodies in no row repeat the last value",
       "11000 1101010 1100001",
       {105, 105, 105, 7}},
      {"run counts 0 and 1 add nothing",
       "11100 11 00100 00000000 11 00100 00000001 11 01000 0001 110 11",
       {104, 101, 115, 7}},
      {"a stream that starts with 0 changes nothing", "0111", {7, 7}},
  };
  for (const DecodeCase& c : cases) {
    IconPicture p = Filled(7);
    DecodeIcon(Data(c.bits), p);
    EXPECT_EQ(Head(p, c.head.size()), c.head) << c.what;
    for (size_t i = c.head.size(); i < kIconBytes; ++i) ASSERT_EQ(p[i], 7) << c.what << " at " << i;
  }
}

TEST(IconDecoder, TableOnlyKeepsThePreviousPicture) {
  IconPicture p = Filled(9);
  p[899] = 3;
  const IconPicture before = p;
  DecodeIcon(Data(""), p);  // n = 17
  EXPECT_EQ(p, before);
  DecodeIcon({}, p);  // nothing at all arrived
  EXPECT_EQ(p, before);
}

TEST(IconDecoder, EndsAfterThe900thPixel) {
  // Four 8-bit runs of 254 and one more would give 1 + 4 x 254 = 1017 pixels:
  // the last run stops at 900, and the symbol after it is not read.
  std::string bits = "11100";
  for (int i = 0; i < 4; ++i) bits += " 11 00100 11111111";
  bits += " 110 11";
  IconPicture p = Filled(7);
  DecodeIcon(Data(bits), p);
  EXPECT_EQ(p, Filled(104));

  // Exactly 900 symbols followed by more codes: the extra codes change nothing.
  std::string exact;
  for (int i = 0; i < kIconBytes; ++i) exact += i % 2 ? "110" : "11";
  exact += "11100 11100 11";
  IconPicture q = Filled(7);
  DecodeIcon(Data(exact), q);
  for (int i = 0; i < kIconBytes; ++i) ASSERT_EQ(q[i], i % 2 ? 101 : 100) << i;
}

// Pictures of many shapes: noise in all 17 values, long runs, transparent
// areas, stripes, and single values.
std::vector<IconPicture> Pictures() {
  std::vector<IconPicture> out;
  std::mt19937 rng(1234);
  auto value = [&](int n) { return static_cast<uint8_t>(rng() % static_cast<unsigned>(n)); };
  for (uint8_t v : {0, 5, 15, 16}) out.push_back(Filled(v));
  for (int k = 0; k < 60; ++k) {
    IconPicture p;
    for (auto& b : p) b = value(17);
    out.push_back(p);
  }
  for (int k = 0; k < 60; ++k) {  // runs of random lengths up to 300
    IconPicture p;
    size_t i = 0;
    while (i < p.size()) {
      const uint8_t v = value(17);
      for (size_t len = 1 + rng() % 300; len > 0 && i < p.size(); --len) p[i++] = v;
    }
    out.push_back(p);
  }
  for (int k = 0; k < 60; ++k) {  // a figure over a transparent field
    IconPicture p = Filled(graphics::kIconTransparent);
    const int x0 = value(15), y0 = value(15), w = 1 + value(15), h = 1 + value(15);
    for (int x = x0; x < x0 + w; ++x)
      for (int y = y0; y < y0 + h; ++y) p[x * 30 + y] = (x + y) % 3 ? value(4) : 15;
    out.push_back(p);
  }
  for (int k = 1; k <= 16; ++k) {  // stripes k pixels wide
    IconPicture p;
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i / k % 17);
    out.push_back(p);
  }
  return out;
}

TEST(IconEncoder, RoundTripsExactlyOverAnyPreviousPicture) {
  for (const IconPicture& picture : Pictures()) {
    const auto data = EncodeIcon(picture);
    ASSERT_TRUE(data.has_value());
    ASSERT_LE(data->size(), static_cast<size_t>(kIconBytes));
    for (uint8_t before : {0, 16, 200}) {
      IconPicture out = Filled(before);
      DecodeIcon(*data, out);
      ASSERT_EQ(out, picture);
    }
  }
}

TEST(IconEncoder, CompressesPlainPicturesAndRefusesTooManyValues) {
  // One value: the table and a few runs.
  EXPECT_LE(EncodeIcon(Filled(16))->size(), 17u + 8u);
  IconPicture many;
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint8_t>(i % 18);
  EXPECT_FALSE(EncodeIcon(many).has_value());
}

}  // namespace

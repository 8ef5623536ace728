// The data files the build generates: MAINFONT.FNT, the text-mode font and TAVOTERM.LGO.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace {

// Checks the generated font and logo files byte by byte, so that a change in their layout fails
// here. Each test reads a whole file into memory; the MAINFONT.FNT tests share a fixture that
// loads it afresh and finds glyphs by record and character code. The text font compiled into the
// program is then compared with record 0 of that file, and the logo is decoded pixel by pixel to
// count its colours.
std::vector<uint8_t> ReadDataFile(const std::string& name) {
  std::ifstream f(std::string(TAVO_DATA_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// 223 glyphs, codes 32 to 254, at 20 bytes each.
constexpr int kRecordBytes = 4460;
// One byte per pixel row; faces shorter than 20 rows leave the rest zero.
constexpr int kGlyphBytes = 20;

struct FaceCell {
  int advance;
  int height;
};
// Advance and height that the font opcodes select for records 0..5.
constexpr std::array<FaceCell, 6> kCells = {{{8, 14}, {7, 14}, {5, 5}, {8, 14}, {8, 14}, {9, 20}}};

class MainFont : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = ReadDataFile("MAINFONT.FNT");
    // A missing file reads as empty and stops here, before a test body can index into it.
    ASSERT_EQ(file_.size(), 6u * kRecordBytes);
  }
  // The code must be 32 to 254: 255 would land on the next record, or past the end in record 5.
  // For example, 'A' in record 5 starts at 5 * 4460 + 33 * 20 = 22960.
  const uint8_t* Glyph(int record, int code) const {
    return file_.data() + record * kRecordBytes + (code - 32) * kGlyphBytes;
  }
  std::vector<uint8_t> file_;
};

// Gives -1 for an empty row; 0x18 gives 4.
int HighestBit(uint8_t b) {
  int k = -1;
  for (; b != 0; b >>= 1) ++k;
  return k;
}

TEST_F(MainFont, LeftmostPixelIsBitZero) {
  // 'L' starts with its stem at the left and ends with a foot that reaches further right.
  for (int record = 0; record < 6; ++record) {
    SCOPED_TRACE(record);
    const uint8_t* g = Glyph(record, 'L');
    // Half the advance, rounded up, as a mask from bit 0: an advance of 5 gives 0x07, 8 gives
    // 0x0F.
    const int leftHalf = (1 << ((kCells[record].advance + 1) / 2)) - 1;
    int top = 0;
    while (top < kGlyphBytes - 1 && g[top] == 0) ++top;
    int foot = kGlyphBytes - 1;
    while (foot > 0 && g[foot] == 0) --foot;
    // A blank glyph ends both searches at their bounds, and this check then reports it.
    EXPECT_NE(g[top], 0);
    EXPECT_EQ(g[top] & ~leftHalf, 0) << "stem";
    EXPECT_GT(HighestBit(g[foot]), HighestBit(g[top])) << "foot";
  }
}

TEST_F(MainFont, GlyphsStayInsideTheirCells) {
  for (int record = 0; record < 6; ++record) {
    const FaceCell cell = kCells[record];
    // Advance 7 leaves 0x80 and advance 5 leaves 0xE0 to be clear. From 8 up, all eight bits lie
    // inside the cell.
    const int outside = cell.advance >= 8 ? 0 : 0xFF & ~((1 << cell.advance) - 1);
    for (int code = 32; code <= 254; ++code) {
      const uint8_t* g = Glyph(record, code);
      for (int row = 0; row < kGlyphBytes; ++row) {
        if (row >= cell.height) {
          EXPECT_EQ(g[row], 0) << "record " << record << " code " << code << " row " << row;
        } else {
          EXPECT_EQ(g[row] & outside, 0) << "record " << record << " code " << code;
        }
      }
    }
  }
}

TEST_F(MainFont, PrintableAsciiIsDrawnAndSpaceIsBlank) {
  for (int record = 0; record < 6; ++record) {
    for (int code = 32; code <= 126; ++code) {
      int ink = 0;
      for (int row = 0; row < kGlyphBytes; ++row) ink |= Glyph(record, code)[row];
      if (code == ' ') {
        EXPECT_EQ(ink, 0) << "record " << record;
      } else {
        EXPECT_NE(ink, 0) << "record " << record << " code " << code;
      }
    }
  }
}

TEST_F(MainFont, TheThree8x14FacesDiffer) {
  const auto record = [&](int n) {
    return std::vector<uint8_t>(file_.begin() + n * kRecordBytes,
                                file_.begin() + (n + 1) * kRecordBytes);
  };
  EXPECT_NE(record(0), record(3));
  EXPECT_NE(record(0), record(4));
  EXPECT_NE(record(3), record(4));
}

TEST_F(MainFont, VerticalLinesReachBothEdgesOfTheTallCell) {
  // The face is 19 rows; the last row is repeated so that box drawing joins the cell below.
  for (int code : {179, 186, 197, 219}) {
    const uint8_t* g = Glyph(5, code);
    EXPECT_NE(g[0], 0) << code;
    EXPECT_NE(g[19], 0) << code;
    EXPECT_EQ(g[19], g[18]) << code;
  }
  EXPECT_EQ(Glyph(5, 'A')[19], 0);
}

TEST_F(MainFont, TinyFaceHasOnlyCapitals) {
  for (int code = 'a'; code <= 'z'; ++code) {
    const uint8_t* lower = Glyph(2, code);
    const uint8_t* upper = Glyph(2, code - 'a' + 'A');
    EXPECT_TRUE(std::equal(lower, lower + kGlyphBytes, upper)) << static_cast<char>(code);
  }
}

// Reverses the bit order: 0x06 becomes 0x60.
uint8_t Mirrored(uint8_t b) {
  uint8_t m = 0;
  for (int k = 0; k < 8; ++k)
    if (b & (1 << k)) m |= static_cast<uint8_t>(0x80 >> k);
  return m;
}

TEST(TextFont, IsTheEgaFaceWithTheLeftmostPixelInBitSeven) {
  const uint8_t* font = platform::machine::kTextFont8x14;
  // This table starts at code 0 and packs 14 bytes per glyph, so neither the offset of 32 nor the
  // 20-byte step applies.
  const auto glyph = [&](int code) { return font + code * 14; };
  for (int row = 0; row < 14; ++row) {
    EXPECT_EQ(glyph(0)[row], 0);
    EXPECT_EQ(glyph(' ')[row], 0);
    EXPECT_EQ(glyph(255)[row], 0);
    EXPECT_EQ(glyph(219)[row], 0xFF) << "full block, row " << row;
  }
  int ink = 0;
  for (int row = 0; row < 14; ++row) ink |= glyph('A')[row];
  EXPECT_NE(ink, 0);
  // Control codes show the IBM symbols, as on the PC's text screen.
  for (int code : {1, 2, 3, 13, 24, 31, 127}) {
    int symbol = 0;
    for (int row = 0; row < 14; ++row) symbol |= glyph(code)[row];
    EXPECT_NE(symbol, 0) << "code " << code;
  }

  // Record 0 of MAINFONT.FNT comes from the same face with the opposite bit order.
  const std::vector<uint8_t> mainFont = ReadDataFile("MAINFONT.FNT");
  ASSERT_GE(mainFont.size(), static_cast<size_t>(kRecordBytes));
  for (int code = 32; code <= 254; ++code) {
    for (int row = 0; row < 14; ++row) {
      // A fatal check, so a wrong bit order gives one failure instead of thousands.
      ASSERT_EQ(glyph(code)[row], Mirrored(mainFont[(code - 32) * kGlyphBytes + row]))
          << "code " << code << " row " << row;
    }
  }
}

TEST(Logo, IsA256By256StoredBitmapInManyColours) {
  const std::vector<uint8_t> logo = ReadDataFile("TAVOTERM.LGO");
  // 4 header bytes, 256 rows of 128 bytes, and 2 more bytes that the test does not look at.
  ASSERT_EQ(logo.size(), 32774u);
  // The header holds width and height less one, low byte first.
  EXPECT_EQ(logo[0] | logo[1] << 8, 255);
  EXPECT_EQ(logo[2] | logo[3] << 8, 255);
  std::array<int, 16> count{};
  for (int y = 0; y < 256; ++y) {
    const uint8_t* row = logo.data() + 4 + y * 128;
    for (int x = 0; x < 256; ++x) {
      int colour = 0;
      for (int plane = 3; plane >= 0; --plane) {
        // A row stores its four planes one after another, 32 bytes each, plane 3 first. For x =
        // 10, plane 0 is in byte 96 + 1, bit 5.
        const uint8_t byte = row[(3 - plane) * 32 + x / 8];
        colour |= ((byte >> (7 - x % 8)) & 1) << plane;
      }
      ++count[colour];
    }
  }
  int used = 0;
  for (int n : count) {
    if (n > 0) ++used;
    EXPECT_LT(n, 256 * 256 / 2) << "one colour fills half the picture";
  }
  EXPECT_GE(used, 8);
}

}  // namespace

// The bitmap fonts of MAINFONT.FNT: the file's records read into memory once
// when it is opened, one of them the font in force; a glyph row is written
// into the drawing page as one eight-pixel word.
#include "graphics/font.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "graphics/state.h"
#include "platform/files.h"
#include "platform/graph.h"
#include "platform/system.h"

namespace graphics {
namespace {

constexpr int kGlyphBytes = 20;
constexpr int kFirstCode = 32;
constexpr int kLastCode = 254;  // 255 has no glyph
constexpr const char* kFontFileName = "MAINFONT.FNT";

// Run-time I/O error codes, as the program's run-time library numbered them.
constexpr int kDiskReadError = 100;
constexpr int kFileNotOpen = 103;

struct FontState {
  std::array<uint8_t, kFontRecordSize> glyphs{};
  uint8_t advance = 0;
  uint8_t height = 0;
  bool upperCase = false;
};
FontState g_font;
CaretState g_caret;

constexpr int kCaretHeight = 15;
constexpr int kCaretOffset = 2;
constexpr int16_t kCaretParkX = 639;  // drawn at 641, off the screen
constexpr uint8_t kBackspace = 8;

// The caret bar, XOR-drawn in the drawing colour so a second draw removes it.
void DrawCaretBar(int x, int y) {
  namespace graph = platform::graph;
  graph::SetWriteMode(graph::WriteMode::Xor);
  graph::MoveTo(x + kCaretOffset, y);
  graph::LineTo(x + kCaretOffset, y + kCaretHeight - 1);
  graph::SetWriteMode(graph::WriteMode::Copy);
}
platform::files::File g_file;
// The records of the file as it was when it was opened (a short file holds
// fewer); a selection of one it does not hold fails as a read would.
std::vector<uint8_t> g_records;

// A glyph row byte (bit 0 leftmost) as a mask of eight pixel bytes in one
// little-endian word: bit k becomes 0xFF in byte k.
struct RowMasks {
  uint64_t mask[256];
  constexpr RowMasks() : mask() {
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k)
        if (b >> k & 1) mask[b] |= uint64_t{0xFF} << (8 * k);
  }
};
constexpr RowMasks kRowMasks;

// One glyph through an open writer: rows wholly on the screen are blended as
// one word each; a glyph reaching past an edge is clipped pixel by pixel.
void GlyphOn(platform::graph::PixelWriter& out, uint8_t code, int x, int y, uint8_t colour) {
  if (code < kFirstCode || code > kLastCode) return;
  // A glyph has 20 rows; a taller font cannot draw from its neighbour's bytes.
  const int rows = std::min<int>(g_font.height, kGlyphBytes);
  const int64_t left = x, top = int64_t{y} + 1;
  if (rows == 0 || left > 639 || left + 7 < 0 || top > 349 || top + rows - 1 < 0) return;
  const uint8_t* glyph = &g_font.glyphs[static_cast<size_t>(code - kFirstCode) * kGlyphBytes];
  if (left >= 0 && left + 7 <= 639 && top >= 0 && top + rows - 1 <= 349) {
    const uint64_t ink = 0x0101010101010101ull * (colour & 0x0F);
    for (int r = 0; r < rows; ++r) {
      const uint64_t mask = kRowMasks.mask[glyph[r]];
      if (mask == 0) continue;
      uint8_t* p = out.Row(static_cast<int>(top) + r) + left;
      uint64_t eight;
      std::memcpy(&eight, p, sizeof eight);
      eight = (eight & ~mask) | (ink & mask);
      std::memcpy(p, &eight, sizeof eight);
    }
    return;
  }
  for (int r = 0; r < rows; ++r) {
    const uint8_t bits = glyph[r];
    for (int k = 7; k >= 0; --k)
      if (bits & (1 << k)) out.Set(static_cast<int>(left + k), static_cast<int>(top + r), colour);
  }
}

struct FontChoice {
  uint8_t opcode;
  int record;
  uint8_t advance;
  uint8_t height;
  bool upperCase;
};
constexpr std::array<FontChoice, 6> kFontOpcodes = {{
    {35, 2, 5, 5, true},
    {36, 0, 8, 14, false},
    {37, 4, 8, 14, false},
    {38, 1, 7, 14, false},
    {39, 3, 8, 14, false},
    {40, 5, 9, 20, true},
}};

[[noreturn]] void IoError(int code, const char* what) {
  char line[96];
  std::snprintf(line, sizeof line, "Runtime error %d: %s %s", code, what, kFontFileName);
  platform::AddFinalMessage(line);
  platform::Halt(code);
}

}  // namespace

bool OpenFontFile() {
  g_records.clear();
  // Never a named pipe that blocks, only a regular file.
  if (!g_file.Open(kFontFileName, platform::files::OpenMode::Read)) return false;
  g_records.resize(static_cast<size_t>(kFontRecords) * kFontRecordSize);
  size_t got = 0;
  while (got < g_records.size()) {
    const int64_t n = g_file.Read(std::span(g_records).subspan(got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  g_records.resize(got - got % kFontRecordSize);
  return true;
}

void SelectFont(int record, uint8_t advance, uint8_t height, bool upperCase) {
  if (!g_file.IsOpen()) IoError(kFileNotOpen, "file not open:");
  const uint64_t offset = static_cast<uint64_t>(record) * kFontRecordSize;
  if (record >= 0 && offset + kFontRecordSize <= g_records.size()) {
    std::memcpy(g_font.glyphs.data(), g_records.data() + offset, kFontRecordSize);
  } else {
    // A record the file did not hold when it was read: it may have grown since.
    std::array<uint8_t, kFontRecordSize> buffer;
    if (record < 0 || !g_file.Seek(offset) ||
        g_file.Read(buffer) != static_cast<int64_t>(buffer.size())) {
      IoError(kDiskReadError, "disk read error in");
    }
    g_font.glyphs = buffer;
  }
  g_font.advance = advance;
  g_font.height = height;
  g_font.upperCase = upperCase;
}

void SelectFontByOpcode(uint8_t opcode) {
  for (const FontChoice& f : kFontOpcodes)
    if (f.opcode == opcode) SelectFont(f.record, f.advance, f.height, f.upperCase);
}

void DrawGlyph(uint8_t code, int x, int y, uint8_t colour) {
  if (code < kFirstCode || code > kLastCode) return;
  platform::graph::PixelWriter out;
  GlyphOn(out, code, x, y, colour);
}

int DrawString(const std::string& text, int x, int y, uint8_t colour) {
  platform::graph::PixelWriter out;  // one lock for the whole string
  for (char c : text) {
    auto code = static_cast<uint8_t>(c);
    if (g_font.upperCase && code >= 'a' && code <= 'z') code = static_cast<uint8_t>(code - 32);
    GlyphOn(out, code, x, y, colour);
    x += g_font.advance;
  }
  return x;
}

CaretState& Caret() {
  return g_caret;
}

void DrawText() {
  namespace graph = platform::graph;
  DrawState& d = Draw();
  if (g_caret.on) DrawCaretBar(g_caret.x, g_caret.y);
  if (g_font.upperCase)
    for (char& c : d.Text)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  const int advance = g_font.advance;
  // X1 is a 16-bit integer: a position pushed past its range wraps.
  int16_t x = d.X1;
  const std::string& text = d.Text;
  for (size_t i = 0; i < text.size();) {
    if (static_cast<uint8_t>(text[i]) == kBackspace) {
      graph::SetColor(d.FillColour);
      graph::SetFillColor(d.FillColour);
      graph::Bar(x - advance, d.Y1, x, d.Y1 + g_font.height);
      graph::SetColor(d.Colour);
      x = static_cast<int16_t>(x - advance);
      ++i;
      continue;
    }
    // The glyphs up to the next backspace, under one lock.
    graph::PixelWriter out;
    for (; i < text.size() && static_cast<uint8_t>(text[i]) != kBackspace; ++i) {
      GlyphOn(out, static_cast<uint8_t>(text[i]), x, d.Y1, d.Colour);
      x = static_cast<int16_t>(x + advance);
    }
  }
  d.X1 = x;
  if (g_caret.on) {
    g_caret.x = d.X1;
    g_caret.y = d.Y1;
    DrawCaretBar(g_caret.x, g_caret.y);
  }
}

void CaretOn() {
  g_caret.on = true;
  g_caret.x = kCaretParkX;
  g_caret.y = 0;
  DrawCaretBar(g_caret.x, g_caret.y);
}

void CaretOff() {
  g_caret.on = false;
  DrawCaretBar(g_caret.x, g_caret.y);
}

uint8_t FontAdvance() {
  return g_font.advance;
}
uint8_t FontHeight() {
  return g_font.height;
}

bool FontUpperCase() {
  return g_font.upperCase;
}

}  // namespace graphics

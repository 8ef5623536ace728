// The ANSI/ASCII emulator: the subset of ANSI.SYS that bulletin boards send,
// parsed one byte at a time into fixed arrays. Anything it does not understand
// is shown literally (without the ESC), as the boards' authors expected.
#include "terminal/emulator.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <utility>

#include "platform/system.h"
#include "platform/textscreen.h"

namespace terminal {
namespace {

namespace txt = platform::text;

enum class ParseState : uint8_t {
  Text,            // plain text
  Escape,          // ESC seen
  Bracket,         // ESC [ seen
  AfterSemicolon,  // just after a ";"
  InDigits,        // inside a parameter's digits
};

constexpr uint8_t kEsc = 27, kFormFeed = 12, kBell = 7;

constexpr int kMaxParams = 5;
constexpr int kMaxDigits = 5;
constexpr int kReplayMax = 10;
constexpr int kWindowCols = 80, kWindowRows = 24;

constexpr uint8_t kAttrNormal = 0x07;
constexpr uint8_t kBlinkBit = 0x80, kBrightBit = 0x08;
// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white) to
// the PC's (blue in bit 0, red in bit 2).
constexpr std::array<uint8_t, 8> kAnsiToPc = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint16_t kBellHz = 220;
constexpr uint32_t kBellMs = 200;

struct Parser {
  ParseState state = ParseState::Text;
  uint8_t paramCount = 1;  // the parameter being collected, 1..5
  // Each parameter's digit text, kept as its digit count and the number its
  // first five digits spell (five digits need 17 bits).
  std::array<uint8_t, kMaxParams> digitCount{};
  std::array<int32_t, kMaxParams> digitValue{};
  std::array<int16_t, kMaxParams> value{};
  std::array<bool, kMaxParams> missing{};
  std::array<uint8_t, kReplayMax> replay{};
  uint8_t replayLen = 0;
};

struct Emulator {
  Parser parser;
  bool reverse = false;
  bool bold = false;
  int savedCol = 1, savedRow = 1;
  std::function<void()> bell;
  std::function<void()> clear;
};

Emulator g_emu;

void DefaultBell() {
  platform::Sound(kBellHz);
  platform::Delay(kBellMs);
  platform::NoSound();
}

void DefaultClear() {
  txt::ClrScr();
}

void RunBell() {
  if (g_emu.bell) g_emu.bell();
}

void RunClear() {
  if (g_emu.clear) g_emu.clear();
}

void ResetParser() {
  Parser& p = g_emu.parser;
  p.state = ParseState::Text;
  p.paramCount = 1;
  p.digitCount.fill(0);
  p.digitValue.fill(0);
  p.missing.fill(false);
  p.replayLen = 0;
}

// The window that positions refer to: 80 x 24, or less should the text window
// be smaller, so that no position ever lands outside it.
struct Extent {
  int cols, rows;
};
Extent WindowExtent() {
  const txt::Rect w = txt::GetWindow();
  return {std::min(kWindowCols, w.right - w.left + 1), std::min(kWindowRows, w.bottom - w.top + 1)};
}

// Writes spaces in the current attribute over window row `row`, columns
// from..to, leaving the cursor alone.
void EraseCells(int row, int from, int to) {
  const txt::Rect w = txt::GetWindow();
  const uint8_t attr = txt::Attr();
  for (int col = from; col <= to; ++col) txt::PutCell(w.top + row - 1, w.left + col - 1, ' ', attr);
}

// Below 1 is raised to 1; beyond the right or bottom edge the cursor stays.
void MoveTo(int col, int row) {
  const Extent e = WindowExtent();
  col = std::max(col, 1);
  row = std::max(row, 1);
  if (col > e.cols || row > e.rows) return;
  txt::GotoXY(col, row);
}

void ShowReplay(bool finalRuns) {
  Parser& p = g_emu.parser;
  for (uint8_t i = 0; i < p.replayLen; ++i) {
    const uint8_t b = p.replay[i];
    if (finalRuns && b == kFormFeed) {
      RunClear();
    } else if (finalRuns && b == kBell) {
      RunBell();
    } else {
      txt::WriteChar(b);
    }
  }
}

void Fail() {
  ShowReplay(false);
  ResetParser();
}

void ComputeValues(uint8_t final) {
  Parser& p = g_emu.parser;
  for (int i = 0; i < kMaxParams; ++i) {
    if (p.digitCount[i] == 0) {
      p.value[i] = 1;
      p.missing[i] = true;
      continue;
    }
    // The 16-bit word keeps the low bits: 40000 reads as -25536.
    p.value[i] = static_cast<int16_t>(static_cast<uint16_t>(p.digitValue[i]));
  }
  if (p.missing[0] && final == 'J') p.value[0] = 2;
  if (p.value[0] == 0 && (final == 'A' || final == 'B' || final == 'C' || final == 'D'))
    p.value[0] = 1;
}

uint8_t SwapHalves(uint8_t a) {
  return static_cast<uint8_t>((a << 4) | (a >> 4));
}

void ApplySgr(int v) {
  uint8_t attr = txt::Attr();
  if (g_emu.reverse) attr = SwapHalves(attr);
  const uint8_t low = attr & 0x0F, high = attr & 0xF0;
  switch (v) {
    case 0:
      attr = kAttrNormal;
      g_emu.reverse = false;
      g_emu.bold = false;
      break;
    case 1:
    case 4:
      g_emu.bold = true;
      break;
    case 5:
      attr |= kBlinkBit;
      break;
    case 7:
      g_emu.reverse = true;
      break;
    case 8:
      attr = 0x00;
      break;
    case 27:
      g_emu.reverse = false;
      break;
    default:
      if (v >= 30 && v <= 37) {
        attr = static_cast<uint8_t>(high | kAnsiToPc[v - 30]);
      } else if (v >= 40 && v <= 47) {
        attr = static_cast<uint8_t>(low | (kAnsiToPc[v - 40] << 4));
      }
      break;
  }
  if (g_emu.reverse) attr = SwapHalves(attr) & static_cast<uint8_t>(~kBlinkBit);
  if (g_emu.bold) attr |= kBrightBit;
  txt::SetAttr(attr);
}

void EraseInDisplay(int n) {
  const Extent e = WindowExtent();
  const int col = txt::WhereX(), row = txt::WhereY();
  switch (n) {
    case 0:
      EraseCells(row, col, e.cols);
      for (int r = row + 1; r <= e.rows; ++r) EraseCells(r, 1, e.cols);
      break;
    case 1:
      for (int r = 1; r < row; ++r) EraseCells(r, 1, e.cols);
      EraseCells(row, 1, col);
      break;
    case 2:
      RunClear();
      break;
    default:
      break;
  }
}

void EraseInLine(int n) {
  const Extent e = WindowExtent();
  const int col = txt::WhereX(), row = txt::WhereY();
  switch (n) {
    case 0:
      // The window is never wider than the emulator's 80 columns.
      txt::ClrEol();
      break;
    case 1:
      EraseCells(row, 1, col);
      break;
    case 2:
      EraseCells(row, 1, e.cols);
      break;
    default:
      break;
  }
}

void RunCommand(uint8_t final) {
  ComputeValues(final);
  const Parser& p = g_emu.parser;
  const int n = p.value[0], m = p.value[1];
  const int col = txt::WhereX(), row = txt::WhereY();
  switch (final) {
    case 'A':
      MoveTo(col, row - n);
      break;
    case 'B':
      MoveTo(col, row + n);
      break;
    case 'C':
      MoveTo(col + n, row);
      break;
    case 'D':
      MoveTo(col - n, row);
      break;
    case 'H':
    case 'f':
      MoveTo(m, n);
      break;
    case 'J':
      EraseInDisplay(n);
      break;
    case 'K':
      EraseInLine(p.missing[0] ? 0 : n);
      break;
    case 'm':
      for (int i = 0; i < p.paramCount; ++i) ApplySgr(p.missing[i] ? 0 : p.value[i]);
      break;
    case 's':
      g_emu.savedCol = col;
      g_emu.savedRow = row;
      break;
    case 'u':
      MoveTo(g_emu.savedCol, g_emu.savedRow);
      break;
    case 'h':
    case 'l':
    case 'n':  // a status request: this terminal never answers the host
      break;
    default:
      ShowReplay(true);
      break;
  }
  ResetParser();
}

void FeedSequenceByte(uint8_t b) {
  Parser& p = g_emu.parser;
  if (p.state == ParseState::Escape) {
    if (b == '[') {
      p.state = ParseState::Bracket;
    } else {
      Fail();
    }
    return;
  }
  if (b >= '0' && b <= '9') {
    const int i = p.paramCount - 1;
    if (p.digitCount[i] < kMaxDigits) {
      ++p.digitCount[i];
      p.digitValue[i] = p.digitValue[i] * 10 + (b - '0');
    }
    p.state = ParseState::InDigits;
  } else if (b == '=' || b == '?') {
    // private-mode markers: accepted and ignored
  } else if (b == ';') {
    if (p.state == ParseState::AfterSemicolon || p.paramCount == kMaxParams) {
      Fail();
    } else {
      p.state = ParseState::AfterSemicolon;
      ++p.paramCount;
    }
  } else {
    RunCommand(b);
  }
}

inline void FeedOne(uint8_t b) {
  Parser& p = g_emu.parser;
  if (p.replayLen < kReplayMax) p.replay[p.replayLen++] = b;
  if (p.state != ParseState::Text) {
    FeedSequenceByte(b);
    return;
  }
  switch (b) {
    case kEsc:
      p.state = ParseState::Escape;
      break;
    case kFormFeed:
      RunClear();
      break;
    case kBell:
      RunBell();
      break;
    default:
      txt::WriteChar(b);
      break;
  }
  // The ESC that opens a sequence is never shown again.
  p.replayLen = 0;
}

bool IsPlainText(uint8_t b) {
  return b != kEsc && b != kFormFeed && b != kBell;
}

}  // namespace

void InitEmulator() {
  ResetParser();
  g_emu.reverse = false;
  g_emu.bold = false;
  g_emu.savedCol = 1;
  g_emu.savedRow = 1;
  g_emu.bell = DefaultBell;
  g_emu.clear = DefaultClear;
}

void FeedEmulator(uint8_t byte) {
  FeedOne(byte);
}

void FeedEmulator(const uint8_t* bytes, size_t count) {
  size_t i = 0;
  while (i < count) {
    if (g_emu.parser.state != ParseState::Text || !IsPlainText(bytes[i])) {
      FeedOne(bytes[i++]);
      continue;
    }
    // A run of plain text goes to the window in one piece; the parser state
    // after it is what byte-by-byte feeding would leave (text, nothing kept).
    const size_t start = i;
    while (i < count && IsPlainText(bytes[i])) ++i;
    txt::WriteChars(bytes + start, i - start);
  }
}

void SetBellAction(std::function<void()> action) {
  g_emu.bell = std::move(action);
}
void SetClearAction(std::function<void()> action) {
  g_emu.clear = std::move(action);
}

}  // namespace terminal

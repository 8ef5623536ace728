// The ANSI/ASCII emulator: the subset of ANSI.SYS that bulletin boards send,
// parsed one byte at a time into fixed arrays. Anything it does not understand
// is shown literally (without the ESC), as the boards' authors expected.
#include "textui/emulator.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <utility>

#include "platform/scrollback.h"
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
  // What a failed sequence shows, for sequences fed byte by byte or split
  // between feeds; a sequence whole in one feed is shown from the feed itself.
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

// The tone sounds while the program goes on: a host's flood of bells cannot
// hold up the keyboard.
void DefaultBell() {
  platform::Beep(kBellHz, kBellMs);
}

void DefaultClear() {
  txt::SaveWindowLines();
  txt::ClrScr();
}

// An action set in place of the default may wait: the screen is let go meanwhile.
void RunBell() {
  if (!g_emu.bell) return;
  txt::SuspendBatch();
  g_emu.bell();
  txt::ResumeBatch();
}

void RunClear() {
  if (!g_emu.clear) return;
  txt::SuspendBatch();
  g_emu.clear();
  txt::ResumeBatch();
}

void ResetParser() {
  Parser& p = g_emu.parser;
  p.state = ParseState::Text;
  // A few fixed stores, cheaper than a loop over the parameters begun.
  p.digitCount = {};
  p.digitValue = {};
  p.paramCount = 1;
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

// Shows what a sequence kept (at most its first ten bytes after the ESC),
// literally; after an unknown final character form feed and bell also act.
void ShowKept(const uint8_t* kept, size_t n, bool finalRuns) {
  n = std::min<size_t>(n, kReplayMax);
  size_t from = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!finalRuns || (kept[i] != kFormFeed && kept[i] != kBell)) continue;
    txt::WriteChars(kept + from, i - from);
    if (kept[i] == kFormFeed) {
      RunClear();
    } else {
      RunBell();
    }
    from = i + 1;
  }
  txt::WriteChars(kept + from, n - from);
}

// The rare steps stay out of line so that the per-byte step inlines into the
// run loop of the many-byte feed.
[[gnu::noinline]] void FailSequence() {
  Parser& p = g_emu.parser;
  ShowKept(p.replay.data(), p.replayLen, false);
  ResetParser();
}

bool Missing(int i) {
  return g_emu.parser.digitCount[i] == 0;
}

// A parameter's value, 1 when it is missing; the 16-bit word keeps the low
// bits: 40000 reads as -25536.
int Value(int i) {
  const Parser& p = g_emu.parser;
  return Missing(i) ? 1 : static_cast<int16_t>(static_cast<uint16_t>(p.digitValue[i]));
}

// A cursor move by 0 moves by 1.
int Distance() {
  const int n = Value(0);
  return n == 0 ? 1 : n;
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

// Runs the command of a final character; an unknown one shows what the
// sequence kept (n bytes at kept).
[[gnu::noinline]] void RunCommand(uint8_t final, const uint8_t* kept, size_t n) {
  const Parser& p = g_emu.parser;
  switch (final) {
    case 'A':
      MoveTo(txt::WhereX(), txt::WhereY() - Distance());
      break;
    case 'B':
      MoveTo(txt::WhereX(), txt::WhereY() + Distance());
      break;
    case 'C':
      MoveTo(txt::WhereX() + Distance(), txt::WhereY());
      break;
    case 'D':
      MoveTo(txt::WhereX() - Distance(), txt::WhereY());
      break;
    case 'H':
    case 'f':
      MoveTo(Value(1), Value(0));
      break;
    case 'J':
      EraseInDisplay(Missing(0) ? 2 : Value(0));
      break;
    case 'K':
      EraseInLine(Missing(0) ? 0 : Value(0));
      break;
    case 'm':
      for (int i = 0; i < p.paramCount; ++i) ApplySgr(Missing(i) ? 0 : Value(i));
      break;
    case 's':
      g_emu.savedCol = txt::WhereX();
      g_emu.savedRow = txt::WhereY();
      break;
    case 'u':
      MoveTo(g_emu.savedCol, g_emu.savedRow);
      break;
    case 'h':
    case 'l':
    case 'n':  // a status request: this terminal never answers the host
      break;
    default:
      ShowKept(kept, n, true);
      break;
  }
  ResetParser();
}

// What a byte is to the parser.
enum class ByteClass : uint8_t {
  Other,
  Esc,
  FormFeed,
  Bell,
  Bracket,
  Digit,
  Semicolon,
  Marker,
  Count
};

constexpr std::array<ByteClass, 256> kClassOf = [] {
  std::array<ByteClass, 256> t{};
  t.fill(ByteClass::Other);
  t[kEsc] = ByteClass::Esc;
  t[kFormFeed] = ByteClass::FormFeed;
  t[kBell] = ByteClass::Bell;
  t['['] = ByteClass::Bracket;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = ByteClass::Digit;
  t[';'] = ByteClass::Semicolon;
  t['='] = ByteClass::Marker;  // private-mode markers: accepted and ignored
  t['?'] = ByteClass::Marker;
  return t;
}();

enum class Action : uint8_t {
  Show,     // write the byte at the cursor
  Clear,    // the clear action
  Ring,     // the bell action
  Open,     // ESC: a sequence may follow
  Enter,    // "[": parameters follow
  Digit,    // append to the current parameter
  Next,     // ";": on to the next parameter (a sixth one fails)
  Stay,     // ignored, the state stays
  Command,  // the final character: run it, then reset
  Fail,     // show what was kept, literally, then reset
};

struct Step {
  Action action;
  ParseState next;
};

constexpr Step Show{Action::Show, ParseState::Text};
constexpr Step Clear{Action::Clear, ParseState::Text};
constexpr Step Ring{Action::Ring, ParseState::Text};
constexpr Step Open{Action::Open, ParseState::Escape};
constexpr Step Enter{Action::Enter, ParseState::Bracket};
constexpr Step Digit{Action::Digit, ParseState::InDigits};
constexpr Step Next{Action::Next, ParseState::AfterSemicolon};
constexpr Step Stay{Action::Stay, ParseState::Text};  // the state is kept
constexpr Step Final{Action::Command, ParseState::Text};
constexpr Step Fail{Action::Fail, ParseState::Text};

constexpr int kStates = 5;
constexpr int kClasses = static_cast<int>(ByteClass::Count);

// clang-format off
constexpr Step kSteps[kStates][kClasses] = {
  //                       Other  Esc    FF     Bell   [      0-9    ;      = ?
  /* Text           */    {Show,  Open,  Clear, Ring,  Show,  Show,  Show,  Show},
  /* Escape         */    {Fail,  Fail,  Fail,  Fail,  Enter, Fail,  Fail,  Fail},
  /* Bracket        */    {Final, Final, Final, Final, Final, Digit, Next,  Stay},
  /* AfterSemicolon */    {Final, Final, Final, Final, Final, Digit, Fail,  Stay},
  /* InDigits       */    {Final, Final, Final, Final, Final, Digit, Next,  Stay},
};
// clang-format on

void AppendDigit(uint8_t b) {
  Parser& p = g_emu.parser;
  const int i = p.paramCount - 1;
  if (p.digitCount[i] < kMaxDigits) {
    ++p.digitCount[i];
    p.digitValue[i] = p.digitValue[i] * 10 + (b - '0');
  }
}

[[gnu::always_inline]] inline void FeedOne(uint8_t b) {
  Parser& p = g_emu.parser;
  if (p.replayLen < kReplayMax) p.replay[p.replayLen++] = b;
  const Step step = kSteps[static_cast<int>(p.state)][static_cast<int>(kClassOf[b])];
  switch (step.action) {
    case Action::Show:
      txt::WriteChar(b);
      break;
    case Action::Clear:
      RunClear();
      break;
    case Action::Ring:
      RunBell();
      break;
    case Action::Open:
    case Action::Enter:
      break;
    case Action::Digit:
      AppendDigit(b);
      break;
    case Action::Next:
      if (p.paramCount == kMaxParams) {
        FailSequence();
        return;
      }
      ++p.paramCount;
      break;
    case Action::Stay:
      return;
    case Action::Command:
      RunCommand(b, p.replay.data(), p.replayLen);
      return;
    case Action::Fail:
      FailSequence();
      return;
  }
  p.state = step.next;
  // In plain text nothing is kept: the ESC that opens a sequence is never shown.
  if (p.state == ParseState::Text || p.state == ParseState::Escape) p.replayLen = 0;
}

bool IsPlainText(uint8_t b) {
  return b != kEsc && b != kFormFeed && b != kBell;
}

// Runs the sequence whose ESC is at bytes[at] when the feed holds all of it,
// with the same outcome as the byte-by-byte steps, and returns where it ends.
// One that runs past the feed's end is left alone: `at` comes back and it
// goes byte by byte.
size_t RunWholeSequence(const uint8_t* bytes, size_t at, size_t count) {
  Parser& p = g_emu.parser;
  const uint8_t* kept = bytes + at + 1;  // what a failure shows: all after the ESC
  size_t j = at + 1;
  if (j == count) return at;
  if (bytes[j] != '[') {
    ShowKept(kept, 1, false);
    return j + 1;
  }
  bool afterSemicolon = false;
  for (++j; j < count; ++j) {
    const uint8_t b = bytes[j];
    switch (kClassOf[b]) {
      case ByteClass::Digit:
        AppendDigit(b);
        afterSemicolon = false;
        break;
      case ByteClass::Semicolon:
        if (afterSemicolon || p.paramCount == kMaxParams) {
          ShowKept(kept, j + 1 - (at + 1), false);
          ResetParser();
          return j + 1;
        }
        ++p.paramCount;
        afterSemicolon = true;
        break;
      case ByteClass::Marker:
        break;
      default:
        RunCommand(b, kept, j + 1 - (at + 1));
        return j + 1;
    }
  }
  ResetParser();
  return at;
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
  // One lock of the screen and one change mark for the whole feed; let go
  // also when a wait inside a bell ends the program.
  struct Batch {
    Batch() { txt::BeginBatch(); }
    ~Batch() { txt::EndBatch(); }
  } batch;
  size_t i = 0;
  while (i < count) {
    if (g_emu.parser.state != ParseState::Text) {
      FeedOne(bytes[i++]);
      continue;
    }
    // A run of plain text goes to the window in one piece; the parser state
    // after it is what byte-by-byte feeding would leave (text, nothing kept).
    const size_t start = i;
    while (i < count && IsPlainText(bytes[i])) ++i;
    if (i > start) txt::WriteChars(bytes + start, i - start);
    if (i == count) break;
    if (bytes[i] == kEsc) {
      const size_t end = RunWholeSequence(bytes, i, count);
      if (end != i) {
        i = end;
        continue;
      }
    }
    FeedOne(bytes[i++]);
  }
}

void SetBellAction(std::function<void()> action) {
  g_emu.bell = std::move(action);
}
void SetClearAction(std::function<void()> action) {
  g_emu.clear = std::move(action);
}

}  // namespace terminal

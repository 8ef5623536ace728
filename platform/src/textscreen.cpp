// The text-screen service over the adapter's 80 x 25 text memory.
#include "platform/textscreen.h"

#include <algorithm>
#include <cstring>

#include "platform/scrollback.h"
#include "platform/system.h"
#include "platform/video.h"
#include "scrollback_store.h"

namespace platform::text {
namespace {

// Cursor, window and attribute that the writing calls share. Rows and columns count from 1 on the
// whole screen, even when the window is smaller. Calls that write at the cursor or move it work on
// these fields and then copy the position into video memory through SyncCursor.
struct State {
  Rect win{1, 1, kTextCols, kTextRows};
  int row = 1;  // screen position of the cursor
  int col = 1;
  uint8_t attr = 0x07;
};
State g;

// Two bytes a cell, character then attribute, row after row. Row 2, column 3 gives (80 + 2) * 2 =
// byte 164. Nothing is checked here, so callers must pass a position on the screen.
uint8_t* CellPtr(VideoMemory& m, int row, int col) {
  return &m.text[static_cast<size_t>(((row - 1) * kTextCols + (col - 1)) * 2)];
}

// Video memory counts the cursor from 0, this module from 1.
void SyncCursor(VideoMemory& m) {
  m.cursorRow = g.row - 1;
  m.cursorCol = g.col - 1;
}

// The terminal window's lines go on into the scrollback; a local window's do not.
bool IsTerminalWindow() {
  return g.win.left == 1 && g.win.right == kTextCols && g.win.top == kTermTop &&
         g.win.bottom == kTermBottom;
}

// The top line must go to the scrollback before the loop, which overwrites it with the line below.
// Only the window's columns move, and the cursor stays where it is.
void ScrollLocked(VideoMemory& m) {
  const int width = g.win.right - g.win.left + 1;
  if (IsTerminalWindow()) detail::PushLineLocked(CellPtr(m, g.win.top, 1));
  for (int r = g.win.top; r < g.win.bottom; ++r)
    std::memmove(CellPtr(m, r, g.win.left), CellPtr(m, r + 1, g.win.left), width * 2);
  uint8_t* last = CellPtr(m, g.win.bottom, g.win.left);
  for (int c = 0; c < width; ++c) {
    last[c * 2] = ' ';
    last[c * 2 + 1] = g.attr;
  }
}

void LineFeedLocked(VideoMemory& m) {
  if (g.row < g.win.bottom) {
    ++g.row;
  } else {
    ScrollLocked(m);
  }
}

// Wraps at once: a glyph in the window's last column moves the cursor to the next line, so one in
// the bottom right corner scrolls the window.
void GlyphLocked(VideoMemory& m, uint8_t ch) {
  uint8_t* p = CellPtr(m, g.row, g.col);
  p[0] = ch;
  p[1] = g.attr;
  if (++g.col > g.win.right) {
    g.col = g.win.left;
    LineFeedLocked(m);
  }
}

// CR, LF, BS and BEL: the codes the teletype acts on rather than shows.
constexpr bool IsTeletypeControl(uint8_t ch) {
  constexpr uint32_t kControls = (1u << 7) | (1u << 8) | (1u << 10) | (1u << 13);
  // The range test comes first because shifting a 32-bit value by 32 or more is undefined.
  return ch <= 13 && ((kControls >> ch) & 1u) != 0;
}

// The teletype's handling of one byte other than BEL (which sounds outside the lock).
void TeletypeLocked(VideoMemory& m, uint8_t ch) {
  switch (ch) {
    case 13:
      g.col = g.win.left;
      break;
    case 10:
      LineFeedLocked(m);
      break;
    case 8:
      if (g.col > g.win.left) --g.col;
      break;
    default:
      GlyphLocked(m, ch);
  }
}

// Both columns are included, and the blanks take the current attribute.
void FillLocked(VideoMemory& m, int row, int colFrom, int colTo) {
  for (int c = colFrom; c <= colTo; ++c) {
    uint8_t* p = CellPtr(m, row, c);
    p[0] = ' ';
    p[1] = g.attr;
  }
}

bool OnScreen(int row, int col) {
  return row >= 1 && row <= kTextRows && col >= 1 && col <= kTextCols;
}

// A batch holds the screen's lock across many calls and marks the change once.
struct Batch {
  // Begins not yet ended; only the outermost pair takes and releases the lock.
  int depth = 0;
  // Suspends not yet resumed. While it is above 0 the batch does not hold the lock, and each call
  // locks for itself.
  int suspended = 0;
  bool changed = false;
  std::unique_lock<std::mutex> lock;
};
Batch g_batch;

void ReleaseBatch() {
  g_batch.lock.unlock();
  if (g_batch.changed) {
    g_batch.changed = false;
    TheVideo().MarkDirty();
  }
}

// The screen for one call: locked here, or already held by a batch; a change
// is marked when the call ends, or when the batch does.
class Access {
 public:
  explicit Access(bool changes) : changes_(changes) {
    // The mutex is not recursive, so locking again under an active batch would hang the program.
    if (g_batch.depth == 0 || g_batch.suspended > 0) lock_ = TheVideo().Lock();
  }
  ~Access() {
    // Owning the lock means no batch covered this call, so the change is marked here, after
    // unlocking. Otherwise it is left for ReleaseBatch.
    if (lock_.owns_lock()) {
      lock_.unlock();
      if (changes_) TheVideo().MarkDirty();
    } else if (changes_) {
      g_batch.changed = true;
    }
  }
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;
  VideoMemory& Mem() { return TheVideo().Mem(); }

 private:
  bool changes_;
  std::unique_lock<std::mutex> lock_;
};

// BEL sounds with the screen let go: the beep waits.
void BeepOutsideBatch() {
  SuspendBatch();
  Beep();
  ResumeBatch();
}

}  // namespace

void BeginBatch() {
  if (g_batch.depth++ == 0) g_batch.lock = TheVideo().Lock();
}

void EndBatch() {
  // An end without a begin is ignored.
  if (g_batch.depth == 0 || --g_batch.depth > 0) return;
  // A suspended batch has already released the lock, and unlocking it a second time would throw.
  if (g_batch.suspended == 0) ReleaseBatch();
  g_batch.suspended = 0;
}

void SuspendBatch() {
  // Suspends nest: after two of them, only the second resume takes the lock back.
  if (g_batch.depth > 0 && g_batch.suspended++ == 0) ReleaseBatch();
}

void ResumeBatch() {
  if (g_batch.depth > 0 && g_batch.suspended > 0 && --g_batch.suspended == 0)
    g_batch.lock = TheVideo().Lock();
}

void SetTextMode() {
  {
    Access screen(true);
    VideoMemory& m = screen.Mem();
    m.mode = VideoMode::Text;
    g = State{};
    for (size_t i = 0; i < m.text.size(); i += 2) {
      m.text[i] = ' ';
      m.text[i + 1] = 0x07;
    }
    m.cursorVisible = true;
    SyncCursor(m);
  }
}

void Window(int left, int top, int right, int bottom) {
  // As the Crt unit: an impossible window is ignored.
  if (left < 1 || top < 1 || right > kTextCols || bottom > kTextRows || left > right ||
      top > bottom)
    return;
  g.win = Rect{left, top, right, bottom};
  // The cursor goes to the new window's top left corner, which keeps it inside the window as the
  // writing code requires.
  g.row = top;
  g.col = left;
  Access screen(false);
  SyncCursor(screen.Mem());
}

Rect GetWindow() {
  return g.win;
}

void GotoXY(int col, int row) {
  // Positions are relative to the window: with its left edge at 11, column 5 is screen column 15.
  // A target outside the window leaves the cursor alone.
  int c = g.win.left + col - 1;
  int r = g.win.top + row - 1;
  if (col < 1 || row < 1 || c > g.win.right || r > g.win.bottom) return;
  g.col = c;
  g.row = r;
  {
    Access screen(true);
    SyncCursor(screen.Mem());
  }
}

int WhereX() {
  return g.col - g.win.left + 1;
}
int WhereY() {
  return g.row - g.win.top + 1;
}

uint8_t Attr() {
  return g.attr;
}
void SetAttr(uint8_t attr) {
  g.attr = attr;
}
void TextColor(uint8_t colour) {
  // Keeps the background bits and replaces the foreground and bit 7: 0x1E with colour 0x0C becomes
  // 0x1C.
  g.attr = static_cast<uint8_t>((g.attr & 0x70) | (colour & 0x8F));
}
void TextBackground(uint8_t colour) {
  // Keeps bit 7 and the foreground: 0x1C with colour 4 becomes 0x4C.
  g.attr = static_cast<uint8_t>((g.attr & 0x8F) | ((colour & 0x07) << 4));
}

// Saves nothing to the scrollback; SaveWindowLines has to run first if the lines are to be kept.
void ClrScr() {
  {
    Access screen(true);
    VideoMemory& m = screen.Mem();
    for (int r = g.win.top; r <= g.win.bottom; ++r) FillLocked(m, r, g.win.left, g.win.right);
    g.row = g.win.top;
    g.col = g.win.left;
    SyncCursor(m);
  }
}

void SaveWindowLines() {
  if (!IsTerminalWindow()) return;
  Access screen(false);
  VideoMemory& m = screen.Mem();
  if (!detail::KeepingLinesLocked()) return;
  int last = g.win.bottom;
  auto blankRow = [&](int row) {
    const uint8_t* p = CellPtr(m, row, 1);
    for (int c = 0; c < kTextCols; ++c)
      if (p[c * 2] != ' ' && p[c * 2] != 0 && p[c * 2] != 255) return false;
    return true;
  };
  while (last >= g.win.top && blankRow(last)) --last;
  // Blank rows at the bottom are left out, those between text are kept. In an empty window last
  // ends above the top and nothing is pushed.
  for (int row = g.win.top; row <= last; ++row) detail::PushLineLocked(CellPtr(m, row, 1));
}

void ClrEol() {
  {
    Access screen(true);
    FillLocked(screen.Mem(), g.row, g.col, g.win.right);
  }
}

void WriteChar(uint8_t ch) {
  if (ch == 7) {
    BeepOutsideBatch();
    return;
  }
  {
    Access screen(true);
    TeletypeLocked(screen.Mem(), ch);
    SyncCursor(screen.Mem());
  }
}

void Write(std::string_view cp437) {
  for (char c : cp437) WriteChar(static_cast<uint8_t>(c));
}

void WriteLn(std::string_view cp437) {
  Write(cp437);
  WriteChar(13);
  WriteChar(10);
}

// Shows even codes such as 7 or 13 as glyphs instead of acting on them.
void WriteGlyph(uint8_t ch) {
  {
    Access screen(true);
    GlyphLocked(screen.Mem(), ch);
    SyncCursor(screen.Mem());
  }
}

void WriteChars(const uint8_t* p, size_t n) {
  // Bounded runs keep the front end from waiting long for the screen.
  constexpr size_t kRunMax = 4096;
  size_t i = 0;
  while (i < n) {
    {
      Access screen(true);
      VideoMemory& m = screen.Mem();
      const size_t end = std::min(n, i + kRunMax);
      while (i < end && p[i] != 7) {
        if (IsTeletypeControl(p[i])) {
          TeletypeLocked(m, p[i++]);
          continue;
        }
        // Glyphs up to the window's right edge in one stretch.
        uint8_t* cell = CellPtr(m, g.row, g.col);
        // With the cursor in column 78 and the right edge at 80, at most 3 glyphs fit. The cursor
        // is never past the edge here, so each pass takes at least one byte.
        const size_t stop = std::min(end, i + static_cast<size_t>(g.win.right - g.col + 1));
        const uint8_t attr = g.attr;
        size_t k = i;
        for (; k < stop && !IsTeletypeControl(p[k]); ++k, cell += 2) {
          cell[0] = p[k];
          cell[1] = attr;
        }
        g.col += static_cast<int>(k - i);
        i = k;
        // The same wrap as in GlyphLocked, done once for the whole stretch.
        if (g.col > g.win.right) {
          g.col = g.win.left;
          LineFeedLocked(m);
        }
      }
      SyncCursor(m);
    }
    // The block above has ended, so this call's own lock is released before the beep.
    if (i < n && p[i] == 7) {
      BeepOutsideBatch();
      ++i;
    }
  }
}

void ScrollUp() {
  {
    Access screen(true);
    ScrollLocked(screen.Mem());
  }
}

Cell GetCell(int row, int col) {
  // Cell calls take screen positions, not window ones; off the screen this reads as a grey space.
  if (!OnScreen(row, col)) return Cell{0x20, 0x07};
  Access screen(false);
  const uint8_t* p = CellPtr(screen.Mem(), row, col);
  return Cell{p[0], p[1]};
}

void PutCell(int row, int col, uint8_t ch, uint8_t attr) {
  if (!OnScreen(row, col)) return;
  {
    Access screen(true);
    uint8_t* p = CellPtr(screen.Mem(), row, col);
    p[0] = ch;
    p[1] = attr;
  }
}

void SetCellAttr(int row, int col, uint8_t attr) {
  if (!OnScreen(row, col)) return;
  {
    Access screen(true);
    CellPtr(screen.Mem(), row, col)[1] = attr;
  }
}

void ReadScreen(ScreenImage& out) {
  Access screen(false);
  out = screen.Mem().text;
}

// Replaces the cells only: window, cursor and attribute stay as they were.
void WriteScreen(const ScreenImage& in) {
  {
    Access screen(true);
    screen.Mem().text = in;
  }
}

void ShowCursor(bool on) {
  {
    Access screen(true);
    screen.Mem().cursorVisible = on;
  }
}

}  // namespace platform::text

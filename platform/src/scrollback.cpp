// The scrollback store, the look-back view and the selection.
#include "platform/scrollback.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "platform/cp437.h"
#include "platform/system.h"
#include "scrollback_store.h"

namespace platform::text {
namespace {

// Lines are numbered from the first line ever kept: line n < pushed is in the
// store (if not yet dropped), line pushed + k is the terminal window's row
// 2 + k. A line keeps its number as it moves from the window into the store,
// so the view and the selection stay on the same text while the host writes.
struct Store {
  bool configured = false;
  size_t capacity = 0;
  std::vector<uint8_t> cells;  // capacity lines of kLineBytes, a ring
  size_t oldest = 0;           // ring slot of the oldest line kept
  size_t size = 0;
  uint64_t pushed = 0;  // lines ever kept
};

struct Selection {
  bool active = false;
  uint64_t fromLine = 0, toLine = 0;  // in reading order once normalised
  int fromCol = 1, toCol = 1;
};

struct View {
  size_t back = 0;
  std::string prompt;  // code page 437
  Selection sel;
};

Store g_store;
View g_view;

void ConfigureLocked() {
  if (g_store.configured) return;
  g_store.configured = true;
  g_store.capacity = kDefaultScrollbackLines;
  const std::string env = GetEnv("TAVOTERM_SCROLLBACK");
  size_t lines = 0;
  auto [end, ec] = std::from_chars(env.data(), env.data() + env.size(), lines);
  if (!env.empty() && ec == std::errc() && end == env.data() + env.size())
    g_store.capacity = std::min<size_t>(lines, 1000000);
}

uint64_t FirstKept() {
  return g_store.pushed - g_store.size;
}

const uint8_t* StoreLine(size_t i) {
  return &g_store.cells[((g_store.oldest + i) % g_store.capacity) * kLineBytes];
}

// The cells of line n, from the store or the live window; nullptr when the
// line is gone or beyond the window.
const uint8_t* LineLocked(const VideoMemory& m, uint64_t n) {
  if (n < FirstKept()) return nullptr;
  if (n < g_store.pushed) return StoreLine(static_cast<size_t>(n - FirstKept()));
  const uint64_t row = kTermTop + (n - g_store.pushed);
  if (row > static_cast<uint64_t>(kTermBottom)) return nullptr;
  return &m.text[(row - 1) * kLineBytes];
}

uint64_t TopLine() {
  return g_store.pushed - g_view.back;
}

uint64_t LineOfRow(int row) {
  return TopLine() + static_cast<uint64_t>(std::clamp(row, kTermTop, kTermBottom) - kTermTop);
}

bool Blank(uint8_t ch) {
  return ch == ' ' || ch == 0 || ch == 255;
}

// A word runs over cells that are neither blank, nor box drawing, nor the
// marks that usually stand between words.
bool WordCell(uint8_t ch) {
  if (Blank(ch) || (ch >= 0xB0 && ch <= 0xDF)) return false;
  return std::string_view("\"'`()[]{}<>,;|").find(static_cast<char>(ch)) == std::string_view::npos;
}

bool Selected(uint64_t line, int col) {
  const Selection& s = g_view.sel;
  if (!s.active || line < s.fromLine || line > s.toLine) return false;
  if (line == s.fromLine && col < s.fromCol) return false;
  if (line == s.toLine && col > s.toCol) return false;
  return true;
}

uint8_t Reversed(uint8_t attr) {
  return static_cast<uint8_t>(((attr & 0x07) << 4) | ((attr >> 4) & 0x07) | (attr & 0x08));
}

void SetSelectionLocked(uint64_t a, int aCol, uint64_t b, int bCol) {
  if (b < a || (b == a && bCol < aCol)) {
    std::swap(a, b);
    std::swap(aCol, bCol);
  }
  g_view.sel =
      Selection{true, a, b, std::clamp(aCol, 1, kTextCols), std::clamp(bCol, 1, kTextCols)};
}

// The status row while looking back, in the status line's colours.
void DrawViewStatus(uint8_t* row) {
  constexpr uint8_t kFrame = 0x1E, kText = 0x1A, kValue = 0x1E, kHint = 0x1B;
  for (int c = 0; c < kTextCols; ++c) {
    row[c * 2] = ' ';
    row[c * 2 + 1] = 0x10;
  }
  int col = 0;
  auto put = [&](std::string_view s, uint8_t attr) {
    for (char ch : s) {
      if (col >= kTextCols - 1) return;
      row[col * 2] = static_cast<uint8_t>(ch);
      row[col * 2 + 1] = attr;
      ++col;
    }
  };
  put("\xB3", kFrame);
  if (!g_view.prompt.empty()) {
    put(" ", kText);
    put(g_view.prompt, kValue);
  } else {
    put(" BACK [", kText);
    put(std::to_string(g_view.back), kValue);
    put("] OF [", kText);
    put(std::to_string(g_store.size), kValue);
    put("] LINES ", kText);
    put("\xB3", kFrame);
    put(" SHIFT-END LIVE  / FIND  N AGAIN ", kHint);
  }
  row[(kTextCols - 1) * 2] = 0xB3;
  row[(kTextCols - 1) * 2 + 1] = kFrame;
}

// Locks the video memory for one call.
struct Locked {
  std::unique_lock<std::mutex> lock = TheVideo().Lock();
  VideoMemory& m = TheVideo().Mem();
};

void Changed() {
  TheVideo().MarkDirty();
}

// The ring grows by doubling until it holds capacity lines, so that a short
// session does not pay for a long one; it is not yet wrapped while it grows.
// Each step allocates exactly what it needs: no slack beyond the cells.
void GrowLocked() {
  const size_t lines = g_store.cells.size() / kLineBytes;
  const size_t wanted = std::min(g_store.capacity, std::max<size_t>(64, lines * 2));
  std::vector<uint8_t> bigger;
  bigger.reserve(wanted * kLineBytes);
  bigger.assign(g_store.cells.begin(), g_store.cells.end());
  bigger.resize(wanted * kLineBytes);
  g_store.cells.swap(bigger);
}

}  // namespace

namespace detail {

bool KeepingLinesLocked() {
  ConfigureLocked();
  return g_store.capacity > 0;
}

void PushLineLocked(const uint8_t* cells) {
  ConfigureLocked();
  if (g_store.capacity == 0) return;
  if (g_store.size < g_store.capacity && g_store.size == g_store.cells.size() / kLineBytes)
    GrowLocked();
  size_t slot;
  if (g_store.size < g_store.capacity) {
    slot = g_store.size++;  // the ring has not wrapped yet: the oldest is slot 0
  } else {
    slot = g_store.oldest;
    if (++g_store.oldest == g_store.capacity) g_store.oldest = 0;
  }
  std::memcpy(&g_store.cells[slot * kLineBytes], cells, kLineBytes);
  ++g_store.pushed;
  // Looking back, the view stays on the same lines while the host writes.
  if (g_view.back > 0) g_view.back = std::min(g_view.back + 1, g_store.size);
}

}  // namespace detail

void SetScrollbackLines(size_t lines) {
  Locked l;
  g_store = Store{};
  g_store.configured = true;
  g_store.capacity = lines;
  g_view = View{};
  Changed();
}

size_t ScrollbackCapacity() {
  Locked l;
  ConfigureLocked();
  return g_store.capacity;
}

size_t ScrollbackSize() {
  Locked l;
  return g_store.size;
}

size_t ScrollbackBytes() {
  Locked l;
  return g_store.cells.capacity() + sizeof g_store;
}

bool ScrollbackLine(size_t i, LineCells& out) {
  Locked l;
  if (i >= g_store.size) return false;
  std::memcpy(out.data(), StoreLine(i), kLineBytes);
  return true;
}

std::string ScrollbackText(size_t first, size_t count) {
  Locked l;
  std::string out;
  for (size_t i = first; i < g_store.size && i - first < count; ++i) {
    const uint8_t* line = StoreLine(i);
    for (int c = 0; c < kTextCols; ++c) out += cp437::ToUtf8(line[c * 2]);
    out += '\n';
  }
  return out;
}

size_t LinesBack() {
  Locked l;
  return g_view.back;
}

void ScrollView(long lines) {
  Locked l;
  const long back = static_cast<long>(g_view.back) + lines;
  g_view.back = static_cast<size_t>(std::clamp(back, 0L, static_cast<long>(g_store.size)));
  if (g_view.back == 0) g_view.prompt.clear();
  Changed();
}

void ViewLive() {
  Locked l;
  g_view.back = 0;
  g_view.prompt.clear();
  Changed();
}

void SetViewPrompt(std::string_view cp437) {
  Locked l;
  g_view.prompt = std::string(cp437.substr(0, kTextCols - 3));
  Changed();
}

bool FindAbove(std::string_view needle) {
  if (needle.empty()) return false;
  Locked l;
  auto lower = [](uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; };
  const uint64_t top = TopLine();
  for (uint64_t n = top; n-- > FirstKept();) {
    const uint8_t* line = StoreLine(static_cast<size_t>(n - FirstKept()));
    for (size_t c = 0; c + needle.size() <= static_cast<size_t>(kTextCols); ++c) {
      size_t k = 0;
      while (k < needle.size() &&
             lower(line[(c + k) * 2]) == lower(static_cast<uint8_t>(needle[k])))
        ++k;
      if (k == needle.size()) {
        g_view.back = static_cast<size_t>(g_store.pushed - n);
        Changed();
        return true;
      }
    }
  }
  return false;
}

void SelectCells(ViewCell from, ViewCell to) {
  Locked l;
  SetSelectionLocked(LineOfRow(from.row), from.col, LineOfRow(to.row), to.col);
  Changed();
}

void SelectWord(ViewCell at) {
  Locked l;
  const uint64_t n = LineOfRow(at.row);
  const uint8_t* line = LineLocked(l.m, n);
  int from = std::clamp(at.col, 1, kTextCols), to = from;
  if (line && WordCell(line[(from - 1) * 2])) {
    while (from > 1 && WordCell(line[(from - 2) * 2])) --from;
    while (to < kTextCols && WordCell(line[to * 2])) ++to;
  }
  SetSelectionLocked(n, from, n, to);
  Changed();
}

void SelectLine(ViewCell at) {
  Locked l;
  const uint64_t n = LineOfRow(at.row);
  SetSelectionLocked(n, 1, n, kTextCols);
  Changed();
}

void ClearSelection() {
  Locked l;
  if (!g_view.sel.active) return;
  g_view.sel.active = false;
  Changed();
}

bool HasSelection() {
  Locked l;
  return g_view.sel.active;
}

std::string SelectionText() {
  Locked l;
  const Selection& s = g_view.sel;
  std::string out;
  if (!s.active) return out;
  for (uint64_t n = s.fromLine; n <= s.toLine; ++n) {
    const uint8_t* line = LineLocked(l.m, n);
    const int from = n == s.fromLine ? s.fromCol : 1;
    const int to = n == s.toLine ? s.toCol : kTextCols;
    int end = to;  // blanks at the end are not text
    while (line && end >= from && Blank(line[(end - 1) * 2])) --end;
    for (int c = from; line && c <= end; ++c) out += cp437::ToUtf8(line[(c - 1) * 2]);
    if (n < s.toLine || to == kTextCols) out += '\n';
  }
  return out;
}

void ComposeDisplayLocked(const VideoMemory& m, std::array<uint8_t, kTextCols * kTextRows * 2>& out,
                          bool& cursorVisible) {
  out = m.text;
  if (g_view.back == 0 && !g_view.sel.active && g_view.prompt.empty()) return;
  if (g_view.back > 0 || !g_view.prompt.empty()) DrawViewStatus(&out[0]);
  if (g_view.back > 0) {
    cursorVisible = false;
    for (int row = kTermTop; row <= kTermBottom; ++row) {
      const uint8_t* line = LineLocked(m, LineOfRow(row));
      if (line) std::memcpy(&out[(row - 1) * kLineBytes], line, kLineBytes);
    }
  }
  if (!g_view.sel.active) return;
  for (int row = kTermTop; row <= kTermBottom; ++row) {
    const uint64_t n = LineOfRow(row);
    if (n < g_view.sel.fromLine || n > g_view.sel.toLine) continue;
    for (int col = 1; col <= kTextCols; ++col) {
      if (!Selected(n, col)) continue;
      uint8_t& attr = out[(row - 1) * kLineBytes + (col - 1) * 2 + 1];
      attr = Reversed(attr);
    }
  }
}

}  // namespace platform::text

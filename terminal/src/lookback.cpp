// Looking back, copying and pasting in the text terminal.
#include "terminal/lookback.h"

#include <algorithm>

#include "comms/kit.h"
#include "comms/session.h"
#include "platform/clipboard.h"
#include "platform/cp437.h"
#include "platform/mouse.h"
#include "platform/scrollback.h"
#include "platform/system.h"
#include "platform/terminal_input.h"
#include "platform/video.h"
#include "textui/ui.h"

namespace terminal::lookback {
namespace {

namespace text = platform::text;
namespace key = platform::key;
namespace mouse = platform::mouse;

constexpr uint8_t kEnter = 13, kEsc = 27, kBackspace = 8;
constexpr int kWheelLines = 3;
constexpr int kMultiClickMs = 400;
constexpr int kCellWidth = 8, kCellHeight = 14;
// The most paste bytes one pass sends: keys and the host's bytes get their
// turn in between.
constexpr size_t kPasteStep = 64;
constexpr int kPasteWaitMs = 2;       // a pass while the line still sends
constexpr int kClipboardWaitMs = 20;  // a pass while the desktop answers
constexpr size_t kSearchMax = 60;

struct Search {
  bool typing = false;
  std::string text;  // code page 437
};

// What the left button is doing between two looks at the mouse. The anchor is where a drag began;
// moved stays false until the pointer leaves that cell, so a plain click selects nothing.
struct Gesture {
  uint32_t changesSeen = 0;
  bool dragging = false;
  bool moved = false;
  text::ViewCell anchor{0, 0};
  text::ViewCell lastPress{0, 0};
  uint64_t lastPressMs = 0;
  int clicks = 0;
};

// Bytes before next have been sent and the rest still wait. next never passes the size, which
// PasteLeft needs for its unsigned subtraction.
struct Paste {
  std::string bytes;
  size_t next = 0;
};

Search g_search;
Gesture g_gesture;
Paste g_paste;

// Mouse pixels to a 1-based screen cell: x 17, y 30 gives column 3, row 3 before clamping. The
// clamp keeps a drag that strays outside the terminal rows on the nearest valid cell.
text::ViewCell CellAt(int x, int y) {
  return text::ViewCell{std::clamp(y / kCellHeight + 1, text::kTermTop, text::kTermBottom),
                        std::clamp(x / kCellWidth + 1, 1, platform::kTextCols)};
}

bool SameCell(text::ViewCell a, text::ViewCell b) {
  return a.row == b.row && a.col == b.col;
}

void ShowSearchPrompt() {
  text::SetViewPrompt("FIND: " + g_search.text + "_");
}

void FindNext() {
  if (g_search.text.empty()) return;
  if (text::FindAbove(g_search.text)) {
    text::SetViewPrompt("");
  } else {
    text::SetViewPrompt("NOT FOUND: " + g_search.text);
  }
}

// Returns true even for keys it ignores, so nothing typed during a search falls through to the
// rest of TakeKey. Leaving with Enter or Esc keeps the text, which is what lets N search for it
// again.
bool SearchKey(uint8_t ch) {
  if (ch == kEsc) {
    g_search.typing = false;
    text::SetViewPrompt("");
  } else if (ch == kEnter) {
    g_search.typing = false;
    FindNext();
  } else if (ch == kBackspace) {
    if (!g_search.text.empty()) g_search.text.pop_back();
    ShowSearchPrompt();
  } else if (ch >= 32 && g_search.text.size() < kSearchMax) {
    g_search.text.push_back(static_cast<char>(ch));
    ShowSearchPrompt();
  }
  return true;
}

void CopySelection() {
  if (text::HasSelection()) platform::clipboard::Copy(text::SelectionText());
}

// Adds to a paste still under way instead of replacing it. With 100 bytes held and 64 sent, the
// sent ones are dropped, 36 remain and the new bytes follow them. Answering no to the size
// question leaves the earlier paste as it was.
void StartPaste(const std::string& utf8) {
  std::string bytes = PasteBytes(utf8);
  if (bytes.empty()) return;
  if (bytes.size() > kPasteAskBytes) {
    text::ViewLive();
    if (!AskYesNo("PASTE " + std::to_string(bytes.size()) + " BYTES?")) return;
  }
  g_paste.bytes.erase(0, g_paste.next);
  g_paste.next = 0;
  g_paste.bytes += bytes;
}

// Sends while the line has nothing in flight, as a typist's keys would go.
bool SendPaste() {
  if (g_paste.next >= g_paste.bytes.size()) return false;
  const comms::PortHandle port = comms::Session().port;
  if (port == comms::kNoPort) {
    g_paste = Paste{};  // nowhere to send it
    return false;
  }
  // Stays false when the transmitter is busy at the first byte, so Pump does not report work for a
  // pass that sent nothing.
  bool sent = false;
  for (size_t i = 0; i < kPasteStep && g_paste.next < g_paste.bytes.size(); ++i) {
    if (!comms::TransmitterIdle(port)) break;
    comms::SendByte(static_cast<uint8_t>(g_paste.bytes[g_paste.next++]));
    sent = true;
  }
  if (g_paste.next >= g_paste.bytes.size()) g_paste = Paste{};
  return sent;
}

// Count is the number of presses since the last look, so a quick double click seen in one look
// arrives as 2 and selects the word at once. Further presses add up only on the same cell and
// within 400 ms of the one before; beyond three the count stays at 3 and selects the line again.
void LeftPress(int count, int x, int y) {
  const text::ViewCell at = CellAt(x, y);
  const uint64_t now = platform::NowMs();
  const bool again = g_gesture.clicks > 0 &&
                     now - g_gesture.lastPressMs <= uint64_t{kMultiClickMs} &&
                     SameCell(at, g_gesture.lastPress);
  g_gesture.clicks = std::min(3, (again ? g_gesture.clicks : 0) + count);
  g_gesture.lastPress = at;
  g_gesture.lastPressMs = now;
  g_gesture.dragging = false;
  if (g_gesture.clicks == 1) {
    text::ClearSelection();
    g_gesture.anchor = at;
    g_gesture.dragging = true;
    g_gesture.moved = false;
  } else if (g_gesture.clicks == 2) {
    text::SelectWord(at);
    CopySelection();
  } else {
    text::SelectLine(at);
    CopySelection();
  }
}

// Once the pointer has left the anchor, coming back to it still updates the selection, so a drag
// can shrink to its starting cell. After a double or triple click dragging is off, and the word or
// line stays selected.
void DragTo(text::ViewCell at) {
  if (!g_gesture.dragging) return;
  if (!g_gesture.moved && SameCell(at, g_gesture.anchor)) return;
  g_gesture.moved = true;
  text::SelectCells(g_gesture.anchor, at);
}

// Turns everything the mouse did since the last look into scrolling, selecting and pasting; an
// unchanged counter ends it early. Presses are handled before releases, so a click that began and
// ended between two looks still has its anchor when the release is processed.
bool Mouse() {
  const uint32_t changes = mouse::Changes();
  if (changes == g_gesture.changesSeen) return false;
  g_gesture.changesSeen = changes;
  if (const int wheel = mouse::TakeWheel())
    text::ScrollView(static_cast<long>(wheel) * kWheelLines);
  const mouse::ButtonCount presses = mouse::TakePresses(0);
  const mouse::ButtonCount releases = mouse::TakeReleases(0);
  const mouse::ButtonCount middle = mouse::TakePresses(2);
  if (presses.count > 0) LeftPress(presses.count, presses.x, presses.y);
  const mouse::Status now = mouse::GetStatus();
  if (releases.count > 0) {
    // The release position is applied before the copy, so a drag completed between two looks is
    // selected up to where the button came up.
    DragTo(CellAt(releases.x, releases.y));
    if (g_gesture.dragging && g_gesture.moved) CopySelection();
    g_gesture.dragging = false;
    // A press and its release between two looks, and the next press already
    // down: that press starts its own gesture.
    if ((now.buttons & 1) && presses.count > 1) LeftPress(1, now.x, now.y);
  } else if (now.buttons & 1) {
    DragTo(CellAt(now.x, now.y));
  }
  if (middle.count > 0) platform::clipboard::RequestPaste();
  return true;
}

}  // namespace

// Each line end becomes one carriage return, as the Enter key would send: "a\r\nb\nc" becomes
// "a\rb\rc". NextCodePoint moves pos forward, so the loop has no step of its own. Characters
// without a code page 437 code become question marks.
std::string PasteBytes(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) {
    const char32_t cp = platform::cp437::NextCodePoint(utf8, pos);
    if (cp == U'\r') {
      if (pos < utf8.size() && utf8[pos] == '\n') ++pos;
      out.push_back('\r');
    } else if (cp == U'\n') {
      out.push_back('\r');
    } else if (cp == U'\t') {
      out.push_back('\t');
    } else if (cp < 32 || cp == 127) {
      out.push_back('?');  // other control codes would act on the host, not type
    } else {
      const std::optional<uint8_t> code = platform::cp437::FromUnicode(cp);
      out.push_back(code ? static_cast<char>(*code) : '?');
    }
  }
  return out;
}

void Reset() {
  text::ViewLive();
  text::ClearSelection();
  g_search = Search{};
  g_gesture.dragging = false;
  g_gesture.clicks = 0;
  // Clicks and turns made in graphics mode were the host's, not ours.
  mouse::TakeWheel();
  mouse::TakePresses(0);
  mouse::TakeReleases(0);
  mouse::TakePresses(2);
  // Read after the counts are drained, so that Mouse does not take the old activity for something
  // new.
  g_gesture.changesSeen = mouse::Changes();
  g_paste = Paste{};
}

void Leave() {
  Reset();
  text::SaveWindowLines();
}

// True means the key was used up here; false leaves it to the caller. A running search comes
// first, then the shifted keys, then the keys that act only while looking back. At the live
// screen, '/' and 'n' are therefore ordinary typing.
bool TakeKey(uint8_t ch, uint8_t scan, bool shifted) {
  if (g_search.typing) return SearchKey(ch);
  if (ch == 0 && shifted) {
    switch (scan) {
      case key::PgUp:
        text::ScrollView(text::kTermRows);
        return true;
      case key::PgDn:
        text::ScrollView(-text::kTermRows);
        return true;
      case key::Up:
        text::ScrollView(1);
        return true;
      case key::Down:
        text::ScrollView(-1);
        return true;
      case key::End:
        text::ViewLive();
        return true;
      case key::Ins:
        platform::clipboard::RequestPaste();
        return true;
      default:
        break;
    }
  }
  if (text::LinesBack() > 0) {
    if (ch == '/') {
      g_search.typing = true;
      g_search.text.clear();
      ShowSearchPrompt();
      return true;
    }
    if (ch == 'n' || ch == 'N') {
      FindNext();
      return true;
    }
    // Any other key brings back the live screen and is still passed on, so typing resumes without
    // a lost character.
    text::ViewLive();
  }
  text::ClearSelection();
  return false;
}

// One pass of the mouse and paste work, true when something was done. A paste that has just
// arrived is queued before SendPaste runs, so its first bytes can leave in the same pass.
bool Pump() {
  bool worked = Mouse();
  if (std::optional<std::string> pasted = platform::clipboard::TakePaste()) {
    StartPaste(*pasted);
    worked = true;
  }
  if (SendPaste()) worked = true;
  return worked;
}

// Unsent bytes take precedence over an awaited clipboard, because they need the shorter wait. With
// neither pending, the caller's own wait stands.
int IdleWaitMs(int usual) {
  if (g_paste.next < g_paste.bytes.size()) return kPasteWaitMs;
  if (platform::clipboard::PasteAwaited()) return kClipboardWaitMs;
  return usual;
}

size_t PasteLeft() {
  return g_paste.bytes.size() - g_paste.next;
}

}  // namespace terminal::lookback

// The text-screen window kit. Boxes, bars and slots work on the screen cells;
// titles, items and edited text go through the text window, so its cursor and
// current attribute apply to them.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/system.h"
#include "platform/textscreen.h"
#include "textui/ui.h"

namespace terminal {
namespace {

namespace txt = platform::text;
namespace key = platform::key;

constexpr uint8_t kEnter = 13, kEsc = 27, kTab = 9, kBackspace = 8, kSpace = 32;

using namespace platform::text::colour;
constexpr uint8_t kAttrItemText = 0x1B;     // light cyan on blue
constexpr uint8_t kAttrEditing = 0x3E;      // yellow on cyan
constexpr uint8_t kAttrFieldAtRest = 0x78;  // dark grey on light grey
constexpr uint8_t kFieldFill = 0xB0;        // ░

constexpr uint8_t kCornerTopLeft = 0xC9, kCornerTopRight = 0xBB, kCornerBottomLeft = 0xC8,
                  kCornerBottomRight = 0xBC, kVertical = 0xBA, kHorizontal = 0xCD;
constexpr uint8_t kTitleCapLeft = 0xDD, kTitleCapRight = 0xDE;

// The standard keys that end a pick list. Extended keys are compared by their
// second code, which is how PgUp, PgDn, Ins, Del and Alt-D end it as well.
constexpr std::array<uint8_t, 9> kEndingKeys = {kEnter, kEsc, kSpace, 'E', 'e', 'I', 'Q', 'R', 'S'};

// Slots are numbered from 1, so the valid arguments of SaveScreen and RestoreScreen are 1 to 4;
// both ignore any other number.
constexpr int kSlotCount = 4;
// Must stay in the same order as kLabels in PickSpeed: the row picked there is turned into a speed
// by index alone, and only the two lengths are tied together.
constexpr std::array<int32_t, 6> kSpeeds = {1200, 2400, 4800, 9600, 19200, 38400};

// A saved screen with the menu geometry, selected item and cursor that go with it. The menu's wrap
// flag and the current text window are not kept, so they stay as they are across a save and
// restore.
struct Slot {
  txt::ScreenImage screen{};
  uint16_t item = 1;
  uint8_t left = 0, firstRow = 0, width = 0, count = 0;
  int cursorCol = 1, cursorRow = 1;
  bool used = false;
};

// The one menu that the bar painting, PickList and EditLine all work on. Whoever opens another
// menu on top overwrites it, which is why SaveScreen keeps a copy.
MenuState g_menu;
uint8_t g_menuKey = 0;
bool g_filePromptOpen = false;
std::array<Slot, kSlotCount> g_slots;
// One attribute for all slots: nested restores all bring back the latest save's.
uint8_t g_savedAttr = 0x07;

// Recolours the bar of the current item and leaves its characters alone. The bar is width + 1
// cells wide, starting one column right of left: with left 20, firstRow 9, width 2 and item 2 it
// covers columns 21 to 23 of row 10. The item alone decides the row, so a bar must be unpainted
// before the item changes.
void PaintBar(uint8_t attr) {
  const int row = g_menu.firstRow + g_menu.item - 1;
  for (int col = g_menu.left + 1; col <= g_menu.left + g_menu.width + 1; ++col)
    txt::SetCellAttr(row, col, attr);
}

// Text at a screen position, written through the current text window.
void WriteAtScreen(int col, int row, std::string_view text) {
  // Converts from screen to window coordinates, which start at 1: in a window whose top is 2,
  // screen row 9 becomes window row 8.
  const txt::Rect win = txt::GetWindow();
  txt::GotoXY(col - win.left + 1, row - win.top + 1);
  txt::Write(text);
}

// The match is exact, so case matters: 'E' and 'e' both end the list, but 'q' does so only if the
// caller passes it in extraKeys.
bool EndsPickList(uint8_t k, std::string_view extraKeys) {
  return std::find(kEndingKeys.begin(), kEndingKeys.end(), k) != kEndingKeys.end() ||
         extraKeys.find(static_cast<char>(k)) != std::string_view::npos;
}

// Stores the result over the raw key, so that MenuKey() afterwards agrees with what the caller got
// back.
uint8_t Finish(uint8_t result) {
  g_menuKey = result;
  return result;
}

uint8_t ReadKeyIntoMenuKey() {
  g_menuKey = WaitKey();
  return g_menuKey;
}

// Field contents are shown as glyphs so that a stray control code in a stored
// value cannot move the cursor out of the field.
void WriteField(const std::string& text, bool masked) {
  for (char c : text) txt::WriteGlyph(masked ? '*' : static_cast<uint8_t>(c));
}

void DrawFieldBackground(int col, int row, int maxLen) {
  txt::GotoXY(col, row);
  for (int i = 0; i < maxLen; ++i) txt::WriteGlyph(kFieldFill);
}

}  // namespace

MenuState& Menu() {
  return g_menu;
}
uint8_t& MenuKey() {
  return g_menuKey;
}
bool& FilePromptOpen() {
  return g_filePromptOpen;
}

uint8_t WaitKey() {
  return platform::ReadKey();
}

// Draws the frame in columns left + 1 to right + 1, blanking the inside, then the shadow and the
// title. For (10, 8, 34, 11) the frame takes columns 11 to 35 of rows 8 to 11. With a title, the
// current text colours end up white on blue; without one they are untouched.
void DrawBox(int left, int top, int right, int bottom, std::string_view title) {
  const int l = left + 1, r = right + 1;
  for (int row = top; row <= bottom; ++row) {
    for (int col = l; col <= r; ++col) {
      const bool isTop = row == top, isBottom = row == bottom;
      const bool isLeft = col == l, isRight = col == r;
      uint8_t ch = ' ';
      // Corners are tested before the edges, since a corner cell is also part of two edges.
      if (isTop && isLeft) {
        ch = kCornerTopLeft;
      } else if (isTop && isRight) {
        ch = kCornerTopRight;
      } else if (isBottom && isLeft) {
        ch = kCornerBottomLeft;
      } else if (isBottom && isRight) {
        ch = kCornerBottomRight;
      } else if (isLeft || isRight) {
        ch = kVertical;
      } else if (isTop || isBottom) {
        ch = kHorizontal;
      }
      txt::PutCell(row, col, ch, kAttrBox);
    }
  }
  // The shadow changes attributes only, so the text under it stays readable. It is two columns
  // wide on the right and one row high below, and starts one row down and two columns in.
  for (int row = top + 1; row <= bottom; ++row) {
    txt::SetCellAttr(row, r + 1, kAttrShadow);
    txt::SetCellAttr(row, r + 2, kAttrShadow);
  }
  for (int col = l + 2; col <= r + 2; ++col) txt::SetCellAttr(bottom + 1, col, kAttrShadow);

  if (title.empty()) return;
  // A window position: it lands on the frame only while the window starts at
  // screen row 2, as it does whenever the terminal runs.
  txt::GotoXY(left + 3, top - 1);
  txt::TextBackground(kRed);
  txt::TextColor(kWhite);
  txt::WriteChar(kTitleCapLeft);
  txt::TextColor(kYellow);
  txt::Write(title);
  txt::TextColor(kWhite);
  txt::WriteChar(kTitleCapRight);
  txt::TextBackground(kBlue);
}

void SaveScreen(int slot) {
  if (slot < 1 || slot > kSlotCount) return;
  Slot& s = g_slots[slot - 1];
  s.item = g_menu.item;
  s.left = g_menu.left;
  s.firstRow = g_menu.firstRow;
  s.width = g_menu.width;
  s.count = g_menu.count;
  s.cursorCol = txt::WhereX();
  s.cursorRow = txt::WhereY();
  g_savedAttr = txt::Attr();
  txt::ReadScreen(s.screen);
  s.used = true;
}

void RestoreScreen(int slot) {
  // A slot never saved holds no screen: restoring it would blank the display.
  if (slot < 1 || slot > kSlotCount || !g_slots[slot - 1].used) return;
  const Slot& s = g_slots[slot - 1];
  g_menu.item = s.item;
  g_menu.left = s.left;
  g_menu.firstRow = s.firstRow;
  g_menu.width = s.width;
  g_menu.count = s.count;
  txt::WriteScreen(s.screen);
  // This is a position in the current window, so the cursor returns to the same screen cell only
  // if the window has not changed since the save.
  txt::GotoXY(s.cursorCol, s.cursorRow);
  txt::SetAttr(g_savedAttr);
}

// Does nothing while the file prompt is open. PickList and EditLine paint the bar directly and so
// do not heed that flag.
void HighlightItem() {
  if (!g_filePromptOpen) PaintBar(kAttrHighlight);
}

void UnhighlightItem() {
  if (!g_filePromptOpen) PaintBar(kAttrItem);
}

// Runs the bar until a key ends the list, and returns that key or a kResult code. The selected row
// is left in g_menu.item for the caller to read.
uint8_t PickList(std::string_view extraKeys) {
  for (;;) {
    PaintBar(kAttrHighlight);
    g_menuKey = 0;
    uint8_t k = ReadKeyIntoMenuKey();
    // A zero announces an extended key, whose own code comes with the next read. Codes not handled
    // here fall through to the common ending test below.
    if (k == 0) {
      k = ReadKeyIntoMenuKey();
      if (k == key::F2) return Finish(kResultF2);
      if (k == key::Up) {
        // Clears the bar at the old item first; the top of the loop then paints it at the new one.
        // When the list ends at its top, the bar stays cleared.
        PaintBar(kAttrItem);
        if (g_menu.item <= 1) {
          if (!g_menu.wrap) {
            g_menu.item = 1;
            return Finish(kResultTop);
          }
          g_menu.item = g_menu.count;
        } else {
          --g_menu.item;
        }
        continue;
      }
      if (k == key::Down) {
        PaintBar(kAttrItem);
        if (g_menu.item >= g_menu.count) {
          if (!g_menu.wrap) {
            g_menu.item = g_menu.count;
            return Finish(kResultBottom);
          }
          g_menu.item = 1;
        } else {
          ++g_menu.item;
        }
        continue;
      }
    }
    if (EndsPickList(k, extraKeys)) return Finish(k);
  }
}

// Edits the caller's string in place, so every change is kept however the edit ends; Esc is
// ignored. col and row are window positions. Up, Down and Tab also move g_menu.item, unless it is
// already at that end of the menu, where kResultTop or kResultBottom is returned instead.
uint8_t EditLine(int col, int row, int maxLen, bool masked, std::string& text) {
  maxLen = std::max(maxLen, 0);
  // Whatever does not fit the field could never be shown or kept.
  if (static_cast<int>(text.size()) > maxLen) text.resize(static_cast<size_t>(maxLen));

  PaintBar(kAttrItem);
  txt::SetAttr(kAttrEditing);
  DrawFieldBackground(col, row, maxLen);
  txt::GotoXY(col, row);
  WriteField(text, masked);
  // The insertion point, from 0 to text.size() inclusive; it starts behind the last character.
  size_t pos = text.size();

  // Redraws the text from the start of the field. After a deletion the text is one character
  // shorter, so one fill glyph must cover the old last one: "abcd" without its 'b' is redrawn as
  // "acd" plus a fill.
  auto rewrite = [&](bool trailingFill) {
    txt::GotoXY(col, row);
    WriteField(text, masked);
    if (trailingFill) txt::WriteGlyph(kFieldFill);
  };

  uint8_t result = 0;
  while (result == 0) {
    txt::GotoXY(col + static_cast<int>(pos), row);
    g_menuKey = 0;
    uint8_t k = ReadKeyIntoMenuKey();
    if (k == 0) {
      k = ReadKeyIntoMenuKey();
      switch (k) {
        case key::Left:
          if (pos > 0) --pos;
          break;
        case key::Right:
          if (pos < text.size()) ++pos;
          break;
        case key::Home:
          pos = 0;
          break;
        case key::End:
          pos = text.size();
          break;
        case key::Del:
          if (pos < text.size()) {
            text.erase(pos, 1);
            rewrite(true);
          }
          break;
        case key::Up:
          if (g_menu.item <= 1) {
            result = kResultTop;
          } else {
            --g_menu.item;
            result = key::Up;
          }
          break;
        case key::Down:
          if (g_menu.item >= g_menu.count) {
            result = kResultBottom;
          } else {
            ++g_menu.item;
            result = key::Down;
          }
          break;
        default:
          break;
      }
      continue;
    }
    if (k == kEnter) {
      result = kEnter;
    } else if (k == kTab) {
      if (g_menu.item >= g_menu.count) {
        result = kResultBottom;
      } else {
        ++g_menu.item;
        result = kTab;
      }
    } else if (k == kBackspace) {
      if (pos > 0) {
        text.erase(pos - 1, 1);
        --pos;
        rewrite(true);
      }
    } else if (k >= kSpace && static_cast<int>(text.size()) < maxLen) {
      text.insert(pos, 1, static_cast<char>(k));
      ++pos;
      rewrite(false);
    }
  }

  // Redraws the whole field in its resting colours. Only Enter then switches the background to
  // blue; after the other endings the resting attribute stays current.
  txt::SetAttr(kAttrFieldAtRest);
  DrawFieldBackground(col, row, maxLen);
  txt::GotoXY(col, row);
  WriteField(text, masked);
  if (result == kEnter) txt::TextBackground(kBlue);
  // The item may have moved by now, so this highlights the row the user is going to, not the one
  // just edited.
  PaintBar(kAttrHighlight);
  return Finish(result);
}

bool AskYesNo(std::string_view prompt) {
  // Slot 3 is shared with PickSpeed, and a caller's own save in it would be overwritten.
  SaveScreen(3);
  DrawBox(10, 8, 34, 11, prompt);
  txt::SetAttr(kAttrItemText);
  WriteAtScreen(21, 9, "[Y]es ");
  WriteAtScreen(21, 10, "[N]o ");
  g_menu.left = 20;
  g_menu.firstRow = 9;
  g_menu.width = 2;
  g_menu.count = 2;
  g_menu.item = 1;
  HighlightItem();
  const uint8_t k = PickList("YN");
  // A letter skips the bar's movement, so the bar is moved to the matching row for the user to see
  // the choice during the delay.
  if (k == 'N' || k == 'Y') {
    PaintBar(kAttrItem);
    g_menu.item = k == 'N' ? 2 : 1;
    PaintBar(kAttrHighlight);
  }
  platform::Delay(250);
  // The answer is the bar's row, and must be read before RestoreScreen puts the caller's item
  // back.
  const bool yes = g_menu.item == 1;
  RestoreScreen(3);
  return yes;
}

int32_t PickSpeed(int col, int row, int32_t current) {
  static constexpr std::array<std::string_view, kSpeeds.size()> kLabels = {
      "  1200 ", "  2400 ", "  4800 ", "  9600 ", " 19200 ", " 38400 "};
  SaveScreen(3);
  DrawBox(col - 1, row - 2, col + 8, row + 5, {});
  txt::SetAttr(kAttrItemText);
  for (size_t i = 0; i < kLabels.size(); ++i)
    WriteAtScreen(col + 1, row - 1 + static_cast<int>(i), kLabels[i]);
  // The box's inside is columns col + 1 to col + 8 and rows row - 1 to row + 4; a width of 7 makes
  // the bar fill those eight columns.
  g_menu.left = static_cast<uint8_t>(col);
  g_menu.firstRow = static_cast<uint8_t>(row - 1);
  g_menu.width = 7;
  g_menu.count = static_cast<uint8_t>(kSpeeds.size());
  g_menu.item = 1;
  // The speed is compared as the 16-bit word it was stored in.
  const uint16_t low = static_cast<uint16_t>(current & 0xFFFF);
  for (size_t i = 0; i < kSpeeds.size(); ++i)
    if (low == kSpeeds[i]) g_menu.item = static_cast<uint16_t>(i + 1);
  HighlightItem();
  PickList();
  // Keeps the table index in range whatever the item holds. As in AskYesNo, it is read before the
  // restore replaces it.
  const int item = std::clamp<int>(g_menu.item, 1, static_cast<int>(kSpeeds.size()));
  const int32_t chosen = kSpeeds[static_cast<size_t>(item - 1)];
  RestoreScreen(3);
  return chosen;
}

}  // namespace terminal

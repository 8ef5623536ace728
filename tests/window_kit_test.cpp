// The window kit driven by queued keys, checked on the screen cells.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "platform/textscreen.h"
#include "textui/ui.h"

namespace {

namespace txt = platform::text;
namespace key = platform::key;
using namespace std::chrono_literals;

// An extended key travels as its scan code in the high byte over a zero low byte: scan code 72
// becomes 0x4800. WaitKey then gives 0 first and the scan code on the next call.
constexpr uint16_t Ext(uint8_t scan) {
  return static_cast<uint16_t>(scan << 8);
}
constexpr uint16_t kEnter = 13, kEsc = 27, kTab = 9, kBackspace = 8;

// Runs a kit call on a helper thread with the keys queued. Should it still be
// waiting for keys after the time limit, Enter keys end it and the test fails.
template <class F>
auto WithKeys(std::initializer_list<uint16_t> keys, F call) -> decltype(call()) {
  for (uint16_t k : keys) platform::PushKey(k);
  // The task carries the return value, or an exception, over to this thread. Its future has to be
  // taken before the task is moved into the thread, since a moved-from task has no state left to
  // ask for.
  std::packaged_task<decltype(call())()> task(call);
  auto result = task.get_future();
  std::thread runner(std::move(task));
  if (result.wait_for(5s) != std::future_status::ready) {
    // A non-fatal failure, since the thread must still be brought to its end: destroying a
    // joinable std::thread terminates the whole program. Enter is pushed again every 10 ms because
    // one may not be enough to end the call.
    ADD_FAILURE() << "the call still waits for keys";
    while (result.wait_for(10ms) != std::future_status::ready) platform::PushKey(kEnter);
  }
  // Joined before get(), which rethrows an exception from the call; unwinding past a thread not
  // yet joined would end the program.
  runner.join();
  return result.get();
}

// Waits until the program side blocks for a key with nothing queued.
bool WaitUntilIdle() {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end) {
    // A stretch of 30 ms is asked for, so that a short pause between two keys does not pass for
    // the end of the work. After that the screen can be read while the call is still open.
    if (platform::IdleForMs() >= 30) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Reads screen cells, both end columns included. Codes above 127 are cast to char so that they
// compare equal to literals such as "\xC9".
std::string RowText(int row, int from, int to) {
  std::string s;
  for (int c = from; c <= to; ++c) s += static_cast<char>(txt::GetCell(row, c).ch);
  return s;
}

// The kit keeps its menu, last key and file-prompt flag in shared state behind references, so
// SetUp puts them back before each test; otherwise one test's menu would steer the next.
class WindowKit : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ClearKeys();
    txt::SetTextMode();
    // Something under every box, so that shadows can be seen keeping it.
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c) txt::PutCell(r, c, 'x', 0x07);
    // The window starts on screen row 2, so a window row is one less than its screen row: a field
    // edited at window row 9 is looked up at screen row 10. Columns are the same in both.
    txt::Window(1, 2, 80, 25);
    terminal::Menu() = terminal::MenuState{};
    terminal::MenuKey() = 0;
    terminal::FilePromptOpen() = false;
  }
  void TearDown() override {
    // A key still queued means the call ended sooner than the test expected. The queue is then
    // emptied so that the next test does not read it.
    EXPECT_FALSE(platform::KeyPressed()) << "keys left unread";
    platform::ClearKeys();
  }

  // Three items on rows 5..7, the bar on columns 11..15.
  static void ThreeItems(uint16_t item, bool wrap) {
    auto& m = terminal::Menu();
    // The bar starts one column right of `left` and ends at left + 1 + width, here 11 and 15. Item
    // n sits on row firstRow + n - 1, so item 2 is on row 6.
    m = terminal::MenuState{10, 5, 4, 3, item, wrap};
    for (int r = 5; r <= 7; ++r)
      for (int c = 11; c <= 15; ++c) txt::SetCellAttr(r, c, terminal::kAttrItem);
  }
};

TEST_F(WindowKit, DrawBoxFrameShadowAndTitle) {
  // The column arguments lie one below the screen columns while the rows are taken as they are: 10
  // and 16 put the frame on columns 11 and 17, and 8 and 11 stay rows 8 and 11.
  terminal::DrawBox(10, 8, 16, 11, "HI");
  // Frame on columns 11..17, rows 8..11; shadow two columns right and one row below.
  const std::vector<std::string> chars = {
      "x\xC9\xCD\xDDHI\xDE\xBBxxx",  // the title starts at column 13
      "x\xBA     \xBAxxx",
      "x\xBA     \xBAxxx",
      "x\xC8\xCD\xCD\xCD\xCD\xCD\xBCxxx",
      "xxxxxxxxxxx",
  };
  // One letter per cell of columns 10..20. The side shadow begins one row below the top edge and
  // the bottom shadow two columns in, at column 13; the characters under both stay 'x'.
  const std::vector<std::string> attrs = {
      ".BBccccB...", ".BBBBBBBss.", ".BBBBBBBss.", ".BBBBBBBss.", "...sssssss.",
  };
  // The values are spelled out instead of taken from kAttrBox and kAttrShadow, so a change to
  // either constant fails here.
  auto legend = [](char a) -> uint8_t {
    switch (a) {
      case 'B':
        return 0x1F;
      case 's':
        return 0x08;
      default:
        return 0x07;
    }
  };
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(RowText(8 + i, 10, 20), chars[static_cast<size_t>(i)]) << "row " << 8 + i;
    for (size_t j = 0; j < attrs[static_cast<size_t>(i)].size(); ++j) {
      const char a = attrs[static_cast<size_t>(i)][j];
      if (a == 'c') continue;  // title cells, below
      EXPECT_EQ(txt::GetCell(8 + i, 10 + static_cast<int>(j)).attr, legend(a))
          << "row " << 8 + i << " col " << 10 + j;
    }
  }
  EXPECT_EQ(txt::GetCell(8, 13).attr, 0x4F);  // caps white on red, text yellow on red
  EXPECT_EQ(txt::GetCell(8, 14).attr, 0x4E);
  EXPECT_EQ(txt::GetCell(8, 15).attr, 0x4E);
  EXPECT_EQ(txt::GetCell(8, 16).attr, 0x4F);
  EXPECT_EQ(txt::Attr(), 0x1F);  // background set back to blue
}

TEST_F(WindowKit, DrawBoxWithoutTitleLeavesTheTextWindowAlone) {
  txt::SetAttr(0x4A);
  txt::GotoXY(5, 5);
  // Column argument 0 is the leftmost possible frame, on screen column 1. Without a title the
  // caller's attribute and cursor must come through unchanged, unlike the titled box, which leaves
  // 0x1F behind.
  terminal::DrawBox(0, 1, 3, 3, {});
  EXPECT_EQ(txt::GetCell(1, 1).ch, 0xC9);
  EXPECT_EQ(txt::GetCell(3, 4).ch, 0xBC);
  EXPECT_EQ(txt::Attr(), 0x4A);
  EXPECT_EQ(txt::WhereX(), 5);
  EXPECT_EQ(txt::WhereY(), 5);
}

// Cells, cursor and menu belong to a slot, but the saved attribute is shared: the second save,
// made under 0x4F, replaces the 0x1E of the first. Both restores therefore give 0x4F.
TEST_F(WindowKit, NestedSlotsRestoreTheAttributeOfTheLatestSave) {
  txt::SetAttr(0x1E);
  txt::GotoXY(7, 3);
  terminal::Menu() = terminal::MenuState{1, 2, 3, 4, 2, true};
  terminal::SaveScreen(3);
  txt::PutCell(10, 10, 'A', 0x70);
  txt::SetAttr(0x4F);
  txt::GotoXY(20, 9);
  terminal::Menu() = terminal::MenuState{9, 9, 9, 9, 9, true};
  terminal::SaveScreen(2);
  txt::PutCell(10, 10, 'B', 0x70);
  txt::SetAttr(0x02);

  // The older slot is restored first, which must not disturb slot 2: that one still holds the 'A'
  // written between the two saves.
  terminal::RestoreScreen(3);
  EXPECT_EQ(txt::GetCell(10, 10).ch, 'x');
  EXPECT_EQ(txt::Attr(), 0x4F);
  EXPECT_EQ(txt::WhereX(), 7);
  EXPECT_EQ(txt::WhereY(), 3);
  EXPECT_EQ(terminal::Menu().item, 2);
  EXPECT_EQ(terminal::Menu().count, 4);

  terminal::RestoreScreen(2);
  EXPECT_EQ(txt::GetCell(10, 10).ch, 'A');
  EXPECT_EQ(txt::Attr(), 0x4F);
  EXPECT_EQ(txt::WhereX(), 20);
  EXPECT_EQ(terminal::Menu().item, 9);
}

TEST_F(WindowKit, BarFollowsTheItemButNotWhileAFilePromptIsOpen) {
  ThreeItems(2, true);
  terminal::HighlightItem();
  EXPECT_EQ(txt::GetCell(6, 11).attr, terminal::kAttrHighlight);
  EXPECT_EQ(txt::GetCell(6, 15).attr, terminal::kAttrHighlight);
  EXPECT_EQ(txt::GetCell(6, 16).attr, 0x07);
  EXPECT_EQ(txt::GetCell(6, 11).ch, 'x');
  // The same call is made twice, first with the flag set and then cleared, so the flag alone
  // accounts for the bar staying on.
  terminal::FilePromptOpen() = true;
  terminal::UnhighlightItem();
  EXPECT_EQ(txt::GetCell(6, 11).attr, terminal::kAttrHighlight);
  terminal::FilePromptOpen() = false;
  terminal::UnhighlightItem();
  EXPECT_EQ(txt::GetCell(6, 11).attr, terminal::kAttrItem);
}

struct PickCase {
  const char* name;
  bool wrap;
  uint16_t startItem;
  std::vector<uint16_t> keys;
  uint8_t result;
  uint16_t item;
};

TEST_F(WindowKit, PickListEndings) {
  // Every key list has to finish with something that ends the pick list, or the call waits until
  // the time limit. In "down then up" the item goes 1, 2, 3, 2 before Esc. Del, PgUp, PgDn and Ins
  // have the PC scan codes 83, 73, 81 and 82, which are also the character codes of S, I, Q and R.
  const std::vector<PickCase> cases = {
      {"up wraps to the last", true, 1, {Ext(key::Up), kEnter}, 13, 3},
      {"down wraps to the first", true, 3, {Ext(key::Down), kEnter}, 13, 1},
      {"down then up", true, 1, {Ext(key::Down), Ext(key::Down), Ext(key::Up), kEsc}, 27, 2},
      {"up at the top without wrap", false, 1, {Ext(key::Up)}, terminal::kResultTop, 1},
      {"down at the bottom without wrap", false, 3, {Ext(key::Down)}, terminal::kResultBottom, 3},
      {"down inside without wrap", false, 1, {Ext(key::Down), ' '}, 32, 2},
      {"Del is S", true, 2, {Ext(key::Del)}, 83, 2},
      {"S", true, 2, {'S'}, 83, 2},
      {"PgUp is I", true, 1, {Ext(key::PgUp)}, 73, 1},
      {"PgDn is Q", true, 1, {Ext(key::PgDn)}, 81, 1},
      {"Ins is R", true, 1, {Ext(key::Ins)}, 82, 1},
      {"Alt-D is Space", true, 1, {Ext(key::AltD)}, 32, 1},
      {"F2", true, 3, {Ext(key::F2)}, terminal::kResultF2, 3},
      {"others ignored", true, 1, {'s', 'x', Ext(key::F1), Ext(key::Left), 'e'}, 'e', 1},
  };
  for (const PickCase& c : cases) {
    SCOPED_TRACE(c.name);
    ThreeItems(c.startItem, c.wrap);
    // Pushed here because WithKeys takes an initializer_list, which cannot be made from a vector.
    for (uint16_t k : c.keys) platform::PushKey(k);
    const uint8_t result = WithKeys({}, [] { return terminal::PickList(); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(terminal::MenuKey(), c.result);
    EXPECT_EQ(terminal::Menu().item, c.item);
    EXPECT_FALSE(platform::KeyPressed());
    // Running off either end takes the bar away, so all three rows show the plain attribute; with
    // the other endings it stays on the chosen item.
    const bool barStays = c.result != terminal::kResultTop && c.result != terminal::kResultBottom;
    for (int item = 1; item <= 3; ++item) {
      const uint8_t want =
          barStays && item == c.item ? terminal::kAttrHighlight : terminal::kAttrItem;
      EXPECT_EQ(txt::GetCell(4 + item, 13).attr, want) << "item " << item;
    }
  }
}

TEST_F(WindowKit, PickListExtraKeys) {
  // If case were ignored, 'x' would end the call and leave 'Z' in the queue.
  ThreeItems(1, true);
  // Extra keys match exactly: 'x' is neither standard nor extra.
  EXPECT_EQ(WithKeys({'x', 'Z'}, [] { return terminal::PickList("XZ"); }), 'Z');
  EXPECT_EQ(terminal::MenuKey(), 'Z');
}

struct EditCase {
  const char* name;
  std::string text;
  int maxLen;
  bool masked;
  std::vector<uint16_t> keys;
  // Must not be longer than maxLen: the expected fill is the unsigned difference of the two, which
  // would wrap to a huge count.
  std::string want;
  uint8_t result;
  uint16_t item;  // the menu item afterwards; it starts on 2 of 3
};

TEST_F(WindowKit, EditLineKeys) {
  // The cursor starts behind the last character. Two Lefts in "ABC" put it between A and B, so 'x'
  // gives "AxBC"; two Backspaces leave "A", and 'z' makes it "Az".
  const std::vector<EditCase> cases = {
      {"types at the end", "AB", 10, false, {'C', 'd', kEnter}, "ABCd", 13, 2},
      {"full field ignores more", "ABCDE", 5, false, {'F', 'G', kEnter}, "ABCDE", 13, 2},
      {"inserts at the cursor",
       "ABC",
       10,
       false,
       {Ext(key::Left), Ext(key::Left), 'x', kEnter},
       "AxBC",
       13,
       2},
      {"home and del", "ABC", 10, false, {Ext(key::Home), Ext(key::Del), kEnter}, "BC", 13, 2},
      {"del at the end does nothing", "ABC", 10, false, {Ext(key::Del), kEnter}, "ABC", 13, 2},
      {"backspace at the start does nothing",
       "ABC",
       10,
       false,
       {Ext(key::Home), kBackspace, kEnter},
       "ABC",
       13,
       2},
      {"backspace", "ABC", 10, false, {kBackspace, kBackspace, 'z', kEnter}, "Az", 13, 2},
      {"right stops at the end",
       "AB",
       10,
       false,
       {Ext(key::Home), Ext(key::Right), Ext(key::Right), Ext(key::Right), 'c', kEnter},
       "ABc",
       13,
       2},
      {"end after home",
       "AB",
       10,
       false,
       {Ext(key::Home), Ext(key::End), 'c', kEnter},
       "ABc",
       13,
       2},
      {"Esc and control codes ignored",
       "AB",
       10,
       false,
       {kEsc, 1, Ext(key::F1), kEnter},
       "AB",
       13,
       2},
      {"up moves the item", "AB", 10, false, {Ext(key::Up)}, "AB", 72, 1},
      {"down moves the item", "AB", 10, false, {Ext(key::Down)}, "AB", 80, 3},
      {"tab moves the item", "AB", 10, false, {kTab}, "AB", 9, 3},
      {"over-long text is cut to the field", "ABCDEFG", 4, false, {kEnter}, "ABCD", 13, 2},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting on the middle item leaves room to move both up and down without reaching an end.
    ThreeItems(2, true);
    // Clears away the previous case's field, which may have been longer and would spoil the check
    // of the cell just past this one.
    for (int col = 1; col <= 80; ++col) txt::PutCell(10, col, 'x', 0x07);
    std::string text = c.text;
    for (uint16_t k : c.keys) platform::PushKey(k);
    const uint8_t result =
        WithKeys({}, [&] { return terminal::EditLine(20, 9, c.maxLen, c.masked, text); });
    EXPECT_EQ(text, c.want);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(terminal::MenuKey(), c.result);
    EXPECT_EQ(terminal::Menu().item, c.item);
    EXPECT_FALSE(platform::KeyPressed());
    // At rest: dark grey on light grey, the text over the fill; screen row 10.
    std::string field = c.want + std::string(static_cast<size_t>(c.maxLen) - c.want.size(), '\xB0');
    // The field takes exactly maxLen cells: "ABCd" in a field of 10 is followed by six fill
    // characters, and column 30 must still hold the 'x'.
    EXPECT_EQ(RowText(10, 20, 19 + c.maxLen), field);
    EXPECT_EQ(txt::GetCell(10, 20).attr, 0x78);
    EXPECT_EQ(txt::GetCell(10, 20 + c.maxLen).ch, 'x');
    EXPECT_EQ(txt::GetCell(4 + c.item, 13).attr, terminal::kAttrHighlight);
    // The attribute left behind depends on the ending: Enter leaves 0x18, moving to another item
    // leaves the field's own 0x78.
    EXPECT_EQ(txt::Attr(), c.result == 13 ? 0x18 : 0x78);
  }
}

// The line editor stops at the ends of the menu even though wrap is on, which in a pick list would
// carry the bar round. Tab counts as Down.
TEST_F(WindowKit, EditLineAtTheEndsOfTheMenu) {
  ThreeItems(1, true);
  std::string text;
  EXPECT_EQ(WithKeys({Ext(key::Up)}, [&] { return terminal::EditLine(1, 1, 5, false, text); }),
            terminal::kResultTop);
  EXPECT_EQ(terminal::Menu().item, 1);
  ThreeItems(3, true);
  EXPECT_EQ(WithKeys({kTab}, [&] { return terminal::EditLine(1, 1, 5, false, text); }),
            terminal::kResultBottom);
  EXPECT_EQ(terminal::Menu().item, 3);
  // The menu needs no new setup, as the call before left it on item 3.
  EXPECT_EQ(WithKeys({Ext(key::Down)}, [&] { return terminal::EditLine(1, 1, 5, false, text); }),
            terminal::kResultBottom);
  EXPECT_EQ(terminal::Menu().item, 3);
}

TEST_F(WindowKit, EditLineMaskedShowsStarsWhileEditing) {
  ThreeItems(1, true);
  std::string text = "pw";
  std::string shown;
  uint8_t attr = 0;
  // Run on a thread by hand, not through WithKeys, because the screen has to be read while the
  // editor is still waiting.
  std::thread runner([&] { terminal::EditLine(30, 4, 6, true, text); });
  platform::PushKey('x');
  ASSERT_TRUE(WaitUntilIdle());
  shown = RowText(5, 30, 35);
  attr = txt::GetCell(5, 30).attr;
  platform::PushKey(kEnter);
  // The editor writes `text` from its own thread, so the string is read only after the join.
  runner.join();
  EXPECT_EQ(shown, "***\xB0\xB0\xB0");
  EXPECT_EQ(attr, 0x3E);  // yellow on cyan while editing
  EXPECT_EQ(text, "pwx");
  EXPECT_EQ(RowText(5, 30, 35), "***\xB0\xB0\xB0");
}

struct AskCase {
  const char* name;
  std::vector<uint16_t> keys;
  bool yes;
};

TEST_F(WindowKit, AskYesNoAnswers) {
  // The bar starts on Yes, so Enter or Esc pressed at once answers yes. A capital letter answers
  // directly, wherever the bar is.
  const std::vector<AskCase> cases = {
      {"N", {'N'}, false},
      {"Y after moving to No", {Ext(key::Down), 'Y'}, true},
      {"Enter at once", {kEnter}, true},
      {"Esc at once", {kEsc}, true},
      {"Enter on No", {Ext(key::Down), kEnter}, false},
      {"lower-case n is no key", {'n', kEnter}, true},
  };
  for (const AskCase& c : cases) {
    SCOPED_TRACE(c.name);
    txt::ScreenImage before{}, after{};
    txt::SetAttr(0x17);
    // Taken after the attribute is set and before any key is queued. The image is compared as a
    // whole, and the current attribute is checked apart from it.
    txt::ReadScreen(before);
    for (uint16_t k : c.keys) platform::PushKey(k);
    EXPECT_EQ(WithKeys({}, [] { return terminal::AskYesNo("QUIT?"); }), c.yes);
    txt::ReadScreen(after);
    EXPECT_TRUE(before == after) << "the screen was not restored";
    EXPECT_EQ(txt::Attr(), 0x17);
  }
}

TEST_F(WindowKit, AskYesNoLayout) {
  std::thread runner([] { terminal::AskYesNo("GO?"); });
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(RowText(8, 11, 19), "\xC9\xCD\xDDGO?\xDE\xCD\xCD");
  EXPECT_EQ(RowText(9, 21, 26), "[Y]es ");
  EXPECT_EQ(RowText(10, 21, 25), "[N]o ");
  EXPECT_EQ(txt::GetCell(11, 35).ch, 0xBC);
  // The bar covers just "[Y]", columns 21..23; the rest of the word keeps the item attribute.
  EXPECT_EQ(txt::GetCell(9, 21).attr, terminal::kAttrHighlight);
  EXPECT_EQ(txt::GetCell(9, 23).attr, terminal::kAttrHighlight);
  EXPECT_EQ(txt::GetCell(9, 24).attr, 0x1B);
  EXPECT_EQ(txt::GetCell(10, 21).attr, 0x1B);
  platform::PushKey(kEsc);
  runner.join();
}

TEST_F(WindowKit, PickSpeedStartsOnTheCurrentSpeed) {
  struct Case {
    int32_t current;
    std::vector<uint16_t> keys;
    int32_t want;
  };
  // A speed not in the list, such as 12345, starts on the first entry, 1200. Esc takes the speed
  // under the bar just as Enter does, so 2400, Down, Esc gives 4800. Down from 38400, the last
  // entry, wraps to 1200, and 'x' is passed over.
  const std::vector<Case> cases = {
      {9600, {kEnter}, 9600},
      {12345, {kEnter}, 1200},
      {9600 + 65536, {kEnter}, 9600},  // only the low 16 bits count
      {2400, {Ext(key::Down), kEsc}, 4800},
      {38400, {Ext(key::Down), 'x', kEnter}, 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    // A marker value: the picker sets up a menu of its own, and the 5 must be back once it
    // returns.
    terminal::Menu().item = 5;
    for (uint16_t k : c.keys) platform::PushKey(k);
    EXPECT_EQ(WithKeys({}, [&] { return terminal::PickSpeed(25, 5, c.current); }), c.want);
    EXPECT_EQ(terminal::Menu().item, 5);  // restored with the slot
  }
}

TEST_F(WindowKit, PickSpeedLayout) {
  // Row argument 5 puts the frame's top on screen row 3. The speeds follow from row 4, so 19200,
  // the fifth, is on row 8, and its bar fills columns 26..33 between the frame sides at 25 and 34.
  std::thread runner([] { terminal::PickSpeed(25, 5, 19200); });
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(txt::GetCell(3, 25).ch, 0xC9);
  EXPECT_EQ(txt::GetCell(10, 34).ch, 0xBC);
  EXPECT_EQ(RowText(4, 26, 32), "  1200 ");
  EXPECT_EQ(RowText(8, 26, 32), " 19200 ");
  EXPECT_EQ(txt::GetCell(8, 26).attr, terminal::kAttrHighlight);
  EXPECT_EQ(txt::GetCell(8, 33).attr, terminal::kAttrHighlight);
  EXPECT_EQ(txt::GetCell(4, 26).attr, 0x1B);
  platform::PushKey(kEnter);
  runner.join();
}

}  // namespace

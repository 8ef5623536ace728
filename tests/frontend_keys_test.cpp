// Key names, code page 437 and the control socket's command language.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "control_protocol.h"
#include "faces/keymap.h"
#include "platform/cp437.h"

namespace {

using platform::keymap::BiosKey;
using platform::keymap::KeyByName;

// Checks three translations against tables of input and expected result: key names to key codes,
// code page 437 to Unicode and back, and control lines to command values. A key code is 16 bits,
// with the scan code in the high byte and the character in the low byte, which is 0 for keys that
// type none. Parse brings the parts together, since its key and type commands yield these same
// codes. The tests share no state and can run in any order.
TEST(KeyNames, GiveTheBiosCodes) {
  struct Case {
    const char* name;
    BiosKey bios;
  };
  // Enter is scan 1C with character 0D. Ctrl with a letter keeps the letter's scan code and gives
  // its place in the alphabet, so Ctrl-C is 2E and 03, while Alt gives character 0. Alt with a
  // digit has scan codes of its own, from 78 for Alt-1 to 81 for Alt-0. Case does not matter in
  // names.
  const Case cases[] = {
      {"F1", 0x3B00},        {"F10", 0x4400},   {"F11", 0x8500},    {"F12", 0x8600},
      {"Enter", 0x1C0D},     {"Esc", 0x011B},   {"Tab", 0x0F09},    {"Shift-Tab", 0x0F00},
      {"Backspace", 0x0E08}, {"Up", 0x4800},    {"Down", 0x5000},   {"Left", 0x4B00},
      {"Right", 0x4D00},     {"Home", 0x4700},  {"End", 0x4F00},    {"PgUp", 0x4900},
      {"PgDn", 0x5100},      {"Ins", 0x5200},   {"Del", 0x5300},    {"Alt-S", 0x1F00},
      {"Alt-D", 0x2000},     {"Alt-H", 0x2300}, {"Alt-Z", 0x2C00},  {"Alt-X", 0x2D00},
      {"Alt-Q", 0x1000},     {"Alt-M", 0x3200}, {"Ctrl-A", 0x1E01}, {"Ctrl-C", 0x2E03},
      {"Ctrl-Z", 0x2C1A},    {"enter", 0x1C0D}, {"alt-x", 0x2D00},  {"CTRL-f", 0x2106},
      {"Alt-1", 0x7800},     {"Alt-9", 0x8000}, {"Alt-0", 0x8100},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(KeyByName(c.name).has_value()) << c.name;
    EXPECT_EQ(*KeyByName(c.name), c.bios) << c.name;
  }
  // A plain "a" is no key name here; the key command accepts single characters in addition to
  // names.
  for (const char* unknown :
       {"", "F13", "F0", "Ctrl-1", "Alt-!", "Alt-", "Ctrl-AB", "Shift-A", "a", "Enterx"})
    EXPECT_FALSE(KeyByName(unknown).has_value()) << unknown;
}

TEST(KeyNames, FunctionKeysWithModifiersFollowTheBios) {
  using platform::keymap::ModifiedFunctionKey;
  using platform::keymap::Modifier;
  // F1 to F10 form a run of ten scan codes per modifier, starting at 54, 5E and 68: Alt-F10 is 68
  // + 9 = 71 in hex.
  EXPECT_EQ(ModifiedFunctionKey(1, Modifier::Shift), 0x5400);
  EXPECT_EQ(ModifiedFunctionKey(10, Modifier::Shift), 0x5D00);
  EXPECT_EQ(ModifiedFunctionKey(1, Modifier::Ctrl), 0x5E00);
  EXPECT_EQ(ModifiedFunctionKey(10, Modifier::Ctrl), 0x6700);
  EXPECT_EQ(ModifiedFunctionKey(1, Modifier::Alt), 0x6800);
  EXPECT_EQ(ModifiedFunctionKey(10, Modifier::Alt), 0x7100);
  // F11 and F12 lie outside those runs and have their own codes from 85 up.
  EXPECT_EQ(ModifiedFunctionKey(11, Modifier::Shift), 0x8700);
  EXPECT_EQ(ModifiedFunctionKey(12, Modifier::Ctrl), 0x8A00);
  EXPECT_EQ(ModifiedFunctionKey(12, Modifier::Alt), 0x8C00);
}

TEST(Cp437, MapsToUnicodeAndBack) {
  using namespace platform::cp437;
  // The explicit uint8_t picks the overload for one code; the other one takes a whole string.
  EXPECT_EQ(ToUtf8(uint8_t{1}), "☺");
  EXPECT_EQ(ToUtf8(uint8_t{0}), " ");
  EXPECT_EQ(ToUtf8(uint8_t{255}), " ");
  EXPECT_EQ(ToUtf8(uint8_t{31}), "▼");
  EXPECT_EQ(ToUtf8(uint8_t{127}), "⌂");
  EXPECT_EQ(ToUtf8(uint8_t{0x82}), "é");
  EXPECT_EQ(ToUtf8(uint8_t{0xB0}), "░");
  EXPECT_EQ(ToUtf8(uint8_t{0xC9}), "╔");
  EXPECT_EQ(ToUtf8(uint8_t{0xE1}), "ß");
  EXPECT_EQ(ToUtf8(std::string_view("A\x01\xDB")), "A☺█");
  // Every glyph but the two blanks leads back to its own code.
  for (int code = 1; code < 255; ++code) {
    ASSERT_EQ(FromUnicode(ToUnicode(static_cast<uint8_t>(code))), code) << code;
  }
  // A space leads to 32 and not to code 0, which also shows as a blank, so the loop above leaves
  // code 0 out.
  EXPECT_EQ(FromUnicode(U' '), 32);
  EXPECT_EQ(FromUnicode(0x00A0), 255);
  // A character the code page lacks gives no value, not a substitute.
  EXPECT_FALSE(FromUnicode(U'€').has_value());
  EXPECT_FALSE(FromUnicode(0x1F600).has_value());
}

// A malformed sequence yields 0xFFFD and moves on by one byte only, so decoding always advances
// and picks up at the next byte. In "\xC3(" the lead byte is rejected alone and '(' is still there
// to be read.
TEST(Cp437, DecodesUtf8AndRejectsMalformedSequences) {
  using platform::cp437::NextCodePoint;
  struct Case {
    std::string text;
    char32_t first;
    size_t length;
  };
  // The bad cases cover a missing or wrong continuation byte, an overlong zero (C0 80), a
  // surrogate (ED A0 80), a value above 10FFFF (F5) and a continuation byte with no lead.
  const Case cases[] = {
      {"a", U'a', 1},
      {"é", U'é', 2},
      {"☺x", U'☺', 3},
      {"😀", 0x1F600, 4},
      {"\xC3", 0xFFFD, 1},
      {"\xC3(", 0xFFFD, 1},
      {"\xC0\x80", 0xFFFD, 1},
      {"\xED\xA0\x80", 0xFFFD, 1},
      {"\xF5\x80\x80\x80", 0xFFFD, 1},
      {"\x80", 0xFFFD, 1},
      {"\xE2\x98", 0xFFFD, 1},
  };
  for (const Case& c : cases) {
    size_t pos = 0;
    EXPECT_EQ(NextCodePoint(c.text, pos), c.first) << c.text;
    EXPECT_EQ(pos, c.length) << c.text;
  }
}

TEST(ControlCommands, ParseIntoKeysAndRequests) {
  using namespace platform::control;
  // The 0xFFFF marker stands for "not a keys command" and keeps that apart from the valid empty
  // list that "type " gives.
  auto keys = [](std::string_view line) {
    Command c = Parse(line);
    auto* k = std::get_if<KeysCommand>(&c);
    return k ? k->keys : std::vector<BiosKey>{0xFFFF};
  };
  EXPECT_EQ(keys("key a"), std::vector<BiosKey>{0x1E61});
  EXPECT_EQ(keys("key  "), std::vector<BiosKey>{0x3920});  // the space bar
  // A character without a key of its own gets scan code 0 and its code page 437 value.
  EXPECT_EQ(keys("key é"), std::vector<BiosKey>{0x0082});
  EXPECT_EQ(keys("key Enter\r"), std::vector<BiosKey>{0x1C0D});
  // A space after a name is dropped, though a space standing alone is a key.
  EXPECT_EQ(keys("key Alt-X "), std::vector<BiosKey>{0x2D00});
  // 'H' has the scan code of its key, shifted or not, and '!' that of the 1 key: 02 with character
  // 21.
  EXPECT_EQ(keys("type Hi, é!"),
            (std::vector<BiosKey>{0x2348, 0x1769, 0x332C, 0x3920, 0x0082, 0x0221}));
  EXPECT_EQ(keys("type "), std::vector<BiosKey>{});

  // Positions off the screen pass through unchanged; Parse limits only the buttons, to 0..7.
  Command m = Parse("mouse 700 -5 3");
  ASSERT_TRUE(std::holds_alternative<MouseCommand>(m));
  EXPECT_EQ(std::get<MouseCommand>(m).x, 700);
  EXPECT_EQ(std::get<MouseCommand>(m).y, -5);
  EXPECT_EQ(std::get<MouseCommand>(m).buttons, 3);
  Command cell = Parse("cell 25 80");
  ASSERT_TRUE(std::holds_alternative<CellCommand>(cell));
  EXPECT_EQ(std::get<CellCommand>(cell).row, 25);
  EXPECT_EQ(std::get<CellCommand>(cell).col, 80);
  // Everything after the command word is the file name, inner spaces included.
  Command snap = Parse("snap /tmp/a b.png");
  ASSERT_TRUE(std::holds_alternative<SnapCommand>(snap));
  EXPECT_EQ(std::get<SnapCommand>(snap).file, "/tmp/a b.png");
  EXPECT_TRUE(std::holds_alternative<IdleCommand>(Parse("idle 250")));
  EXPECT_TRUE(std::holds_alternative<ScreenCommand>(Parse("screen")));
  EXPECT_TRUE(std::holds_alternative<ModeCommand>(Parse("mode")));
  EXPECT_EQ(keys("key shift-pgup"), std::vector<BiosKey>{0xB200});
  Command back = Parse("scrollback 3 10");
  ASSERT_TRUE(std::holds_alternative<ScrollbackCommand>(back));
  EXPECT_EQ(std::get<ScrollbackCommand>(back).first, 3);
  EXPECT_EQ(std::get<ScrollbackCommand>(back).count, 10);
  // The end may come before the start: both points are kept in the order given.
  Command select = Parse("select 25 80 2 1");
  ASSERT_TRUE(std::holds_alternative<SelectCommand>(select));
  EXPECT_EQ(std::get<SelectCommand>(select).fromRow, 25);
  EXPECT_EQ(std::get<SelectCommand>(select).toCol, 1);
  EXPECT_TRUE(std::holds_alternative<ClipboardCommand>(Parse("clipboard")));
  // Parse receives a b\nc\\n\x: backslash-n becomes a line break, a double backslash becomes a
  // single one with the n after it left alone, and the unknown \x stays as written.
  Command paste = Parse("paste a b\\nc\\\\n\\x");
  ASSERT_TRUE(std::holds_alternative<PasteCommand>(paste));
  EXPECT_EQ(std::get<PasteCommand>(paste).text, "a b\nc\\n\\x");

  struct Bad {
    const char* line;
    const char* why;
  };
  // Command words must match whole and in lower case, unlike key names. For mouse, cell and
  // select, a missing or non-numeric argument gets the usage text, while a number out of range
  // gets a message naming the limits. One character that no key types rejects the whole type line,
  // so its 'a' is not sent either.
  const Bad bad[] = {
      {"", "unknown command"},
      {"Screen", "unknown command"},
      {"keys a", "unknown command"},
      {"key", "missing key name"},
      {"key F13", "unknown key F13"},
      {"key ab", "unknown key ab"},
      {"type a€", "no key types €"},
      {"mouse 1 2", "usage: mouse X Y BUTTONS"},
      {"mouse 1 2 8", "buttons must be 0..7"},
      {"mouse a 2 1", "usage: mouse X Y BUTTONS"},
      {"cell 0 1", "cell outside 1..25 x 1..80"},
      {"cell 26 1", "cell outside 1..25 x 1..80"},
      {"cell 1 81", "cell outside 1..25 x 1..80"},
      {"cell 1", "usage: cell ROW COL"},
      {"idle", "usage: idle MS"},
      {"idle -1", "usage: idle MS"},
      {"snap", "usage: snap FILE"},
      {"mode now", "usage: mode"},
      {"scrollback 0 5", "usage: scrollback FIRST COUNT"},
      {"scrollback 1", "usage: scrollback FIRST COUNT"},
      {"select 1 1 2 2", "rows are 2..25"},
      {"select 2 0 2 2", "columns are 1..80"},
      {"select 2 1 2", "usage: select ROW COL ROW COL"},
      {"clipboard x", "usage: clipboard"},
      {"paste", "usage: paste TEXT"},
  };
  for (const Bad& b : bad) {
    Command c = Parse(b.line);
    ASSERT_TRUE(std::holds_alternative<ParseError>(c)) << b.line;
    EXPECT_EQ(std::get<ParseError>(c).why, b.why) << b.line;
  }
}

}  // namespace

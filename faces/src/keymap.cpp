// The BIOS codes of the keys the program knows by name.
#include "faces/keymap.h"

#include <array>
#include <cctype>

#include "platform/system.h"
#include "platform/terminal_input.h"

namespace platform::keymap {
namespace {

// Builds BIOS key codes, which hold the scan code above a low byte with the character, or 0 there
// for keys that type none. KeyByName searches the name tables and then takes "Alt-" and "Ctrl-"
// names apart, while CharKey starts from a CP437 character and finds the key that types it. Both
// rest on the same constant scan code tables, and nothing here changes at run time. LetterScan,
// AltDigit and ModifiedFunctionKey return 0 for no such key.
constexpr BiosKey Ext(uint8_t scan) {
  return static_cast<BiosKey>(scan << 8);
}
// Enter, for example, is scan 0x1C with character 13, which gives 0x1C0D.
constexpr BiosKey Chr(uint8_t scan, uint8_t ch) {
  return static_cast<BiosKey>((scan << 8) | ch);
}

// CharKey dereferences the lookups of Backspace, Tab, Enter and Esc unchecked, so these four names
// must stay in the table.
constexpr std::array kNamed = {
    NamedKey{"F1", Ext(key::F1)},        NamedKey{"F2", Ext(key::F2)},
    NamedKey{"F3", Ext(key::F3)},        NamedKey{"F4", Ext(key::F4)},
    NamedKey{"F5", Ext(key::F5)},        NamedKey{"F6", Ext(key::F6)},
    NamedKey{"F7", Ext(key::F7)},        NamedKey{"F8", Ext(key::F8)},
    NamedKey{"F9", Ext(key::F9)},        NamedKey{"F10", Ext(key::F10)},
    NamedKey{"F11", Ext(0x85)},          NamedKey{"F12", Ext(0x86)},
    NamedKey{"Enter", Chr(0x1C, 13)},    NamedKey{"Esc", Chr(0x01, 27)},
    NamedKey{"Tab", Chr(0x0F, 9)},       NamedKey{"Shift-Tab", Ext(key::ShiftTab)},
    NamedKey{"Backspace", Chr(0x0E, 8)}, NamedKey{"Up", Ext(key::Up)},
    NamedKey{"Down", Ext(key::Down)},    NamedKey{"Left", Ext(key::Left)},
    NamedKey{"Right", Ext(key::Right)},  NamedKey{"Home", Ext(key::Home)},
    NamedKey{"End", Ext(key::End)},      NamedKey{"PgUp", Ext(key::PgUp)},
    NamedKey{"PgDn", Ext(key::PgDn)},    NamedKey{"Ins", Ext(key::Ins)},
    NamedKey{"Del", Ext(key::Del)},
};

// The text terminal's look-back and paste keys: codes of their own that
// ReadKey turns back into the plain key for every other reader.
constexpr std::array kShifted = {
    NamedKey{"Shift-Up", Ext(key::ShiftUp)},     NamedKey{"Shift-Down", Ext(key::ShiftDown)},
    NamedKey{"Shift-PgUp", Ext(key::ShiftPgUp)}, NamedKey{"Shift-PgDn", Ext(key::ShiftPgDn)},
    NamedKey{"Shift-End", Ext(key::ShiftEnd)},   NamedKey{"Shift-Ins", Ext(key::ShiftIns)},
};

// Scan codes of the letter keys A..Z on the PC keyboard.
constexpr std::array<uint8_t, 26> kLetterScan = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter for bytes above 0x7F: where char is signed they are negative, and tolower
    // is undefined for such values.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Scan codes of the other US keys that type ASCII, unshifted and shifted.
struct CharScan {
  // Both characters share one scan code, and only the low byte tells them apart: '1' becomes
  // 0x0231 and '!' 0x0221.
  char plain, shifted;
  uint8_t scan;
};
constexpr std::array<CharScan, 22> kOtherKeys = {{
    {'1', '!', 0x02},  {'2', '@', 0x03}, {'3', '#', 0x04},  {'4', '$', 0x05}, {'5', '%', 0x06},
    {'6', '^', 0x07},  {'7', '&', 0x08}, {'8', '*', 0x09},  {'9', '(', 0x0A}, {'0', ')', 0x0B},
    {'-', '_', 0x0C},  {'=', '+', 0x0D}, {'[', '{', 0x1A},  {']', '}', 0x1B}, {';', ':', 0x27},
    {'\'', '"', 0x28}, {'`', '~', 0x29}, {'\\', '|', 0x2B}, {',', '<', 0x33}, {'.', '>', 0x34},
    {'/', '?', 0x35},  {' ', ' ', 0x39},
}};

}  // namespace

// Lists kNamed only; the kShifted names are found by KeyByName but do not appear here.
std::span<const NamedKey> NamedKeys() {
  return kNamed;
}

// Either case gives the same code. The 0 for anything but a letter doubles as the callers' test
// for one.
uint8_t LetterScan(char letter) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (upper < 'A' || upper > 'Z') return 0;
  return kLetterScan[upper - 'A'];
}

BiosKey AltLetter(char letter) {
  return Ext(LetterScan(letter));
}

// Wants a letter, which KeyByName checks first. A..Z become 1..26 in the low byte, so C gives
// 0x2E03.
BiosKey CtrlLetter(char letter) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  return Chr(LetterScan(letter), static_cast<uint8_t>(upper - 'A' + 1));
}

BiosKey AltDigit(char digit) {
  if (digit < '0' || digit > '9') return 0;
  // Alt1 to Alt9 are consecutive, so '3' is Alt1 + 2. '0' would land on Alt1 - 1 and therefore has
  // its own constant.
  return Ext(digit == '0' ? key::Alt0 : static_cast<uint8_t>(key::Alt1 + (digit - '1')));
}

std::optional<BiosKey> KeyByName(std::string_view name) {
  for (const NamedKey& k : kNamed) {
    if (SameName(k.name, name)) return k.bios;
  }
  for (const NamedKey& k : kShifted) {
    if (SameName(k.name, name)) return k.bios;
  }
  // The size test comes first, so name[4] exists when it is read. Letters and digits exclude each
  // other, so this test and the next cannot both match.
  if (name.size() == 5 && LetterScan(name[4]) != 0) {
    if (SameName(name.substr(0, 4), "Alt-")) return AltLetter(name[4]);
  }
  if (name.size() == 5 && AltDigit(name[4]) != 0) {
    if (SameName(name.substr(0, 4), "Alt-")) return AltDigit(name[4]);
  }
  if (name.size() == 6 && LetterScan(name[5]) != 0) {
    if (SameName(name.substr(0, 5), "Ctrl-")) return CtrlLetter(name[5]);
  }
  return std::nullopt;
}

BiosKey ModifiedFunctionKey(int n, Modifier modifier) {
  const int index = static_cast<int>(modifier);  // Shift 0, Ctrl 1, Alt 2
  // Ten codes for each modifier: Shift-F1 is 0x54, Ctrl-F1 0x5E and Alt-F10 0x71. The sum depends
  // on the numeric order of Modifier.
  if (n >= 1 && n <= 10) return Ext(static_cast<uint8_t>(0x54 + index * 10 + (n - 1)));
  // F11 and F12 have a block of their own with two codes for each modifier, so Alt-F12 is 0x87 + 4
  // + 1 = 0x8C.
  if (n == 11 || n == 12) return Ext(static_cast<uint8_t>(0x87 + index * 2 + (n - 11)));
  return 0;
}

BiosKey CharKey(uint8_t cp437) {
  switch (cp437) {
    case 8:
      return *KeyByName("Backspace");
    case 9:
      return *KeyByName("Tab");
    case 13:
      return *KeyByName("Enter");
    case 27:
      return *KeyByName("Esc");
    default:
      break;
  }
  // LetterScan relies on toupper, which follows the locale above 0x7F; the second test keeps this
  // branch to ASCII.
  if (LetterScan(static_cast<char>(cp437)) != 0 && cp437 < 0x80)
    return Chr(LetterScan(static_cast<char>(cp437)), cp437);
  for (const CharScan& k : kOtherKeys) {
    if (k.plain == static_cast<char>(cp437) || k.shifted == static_cast<char>(cp437))
      return Chr(k.scan, cp437);
  }
  // Characters without a key in the tables get scan code 0, so 0x82 stays 0x0082.
  return Chr(0, cp437);
}

}  // namespace platform::keymap

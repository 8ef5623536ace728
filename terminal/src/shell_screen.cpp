/*
 * Runs a 25 by 80 terminal on libvterm and presents it as a PC text screen. Bytes from the shell
 * enter through Feed, and libvterm's callbacks record damage, cursor visibility and replies in the
 * shared Impl. Render then turns each cell into a code page 437 character and a colour attribute,
 * and clears the changed flag. Keys travel the other way: Key takes a BIOS key code, and the
 * resulting bytes gather in the output string, together with libvterm's own replies, until
 * TakeOutput collects them.
 */
#include "terminal/shell_screen.h"

#include <vterm.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/cp437.h"
#include "platform/system.h"
#include "platform/video.h"

namespace terminal {
namespace {

namespace key = platform::key;
using namespace platform::text::colour;

// The size is fixed: libvterm's grid, the image offsets in Render and the limit in CursorCol all
// depend on these two values.
constexpr int kRows = 25;
constexpr int kCols = 80;

// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white)
// to the PC's (black, blue, green, cyan, red, magenta, brown, light grey).
constexpr std::array<uint8_t, 8> kAnsiToPc = {kBlack, kRed,     kGreen, kBrown,
                                              kBlue,  kMagenta, kCyan,  kLightGrey};

// The nearest of the first `count` text colours to an RGB colour.
uint8_t NearestTextColour(uint8_t r, uint8_t g, uint8_t b, int count) {
  uint8_t best = 0;
  int bestDistance = std::numeric_limits<int>::max();
  for (int i = 0; i < count; ++i) {
    const platform::Rgb c = platform::EgaToRgb(platform::kTextPalette[i]);
    const int dr = c.r - r, dg = c.g - g, db = c.b - b;
    const int distance = dr * dr + dg * dg + db * db;
    // The strict comparison leaves a tie with the lower colour number.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<uint8_t>(i);
    }
  }
  return best;
}

// A foreground may be any of the 16 colours; a background only one of the
// first 8 (bit 7 of the attribute is blink), so bright backgrounds lose
// their brightness.
uint8_t PcColour(const VTermScreen* screen, VTermColor colour, bool foreground, bool bold) {
  // Defaults are tested first because libvterm's default colours also carry an ordinary colour
  // value, which would otherwise be matched like any other.
  if (foreground && VTERM_COLOR_IS_DEFAULT_FG(&colour)) return bold ? kWhite : kLightGrey;
  if (!foreground && VTERM_COLOR_IS_DEFAULT_BG(&colour)) return kBlack;
  uint8_t pc;
  if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) {
    const uint8_t idx = colour.indexed.idx;
    // The low three bits pick the hue and 8 adds brightness: index 12 gives kAnsiToPc[4], blue
    // (1), and becomes 9. As a background the same index ends as 1, since the return masks it with
    // 7.
    pc = static_cast<uint8_t>(kAnsiToPc[idx & 7] | (idx >= 8 ? 8 : 0));
    // Bold brightens the eight basic colours, as on the PC console.
    if (foreground && bold && idx < 8) pc |= 8;
  } else {
    // Converts in place. The colour was passed by value, so the caller's cell keeps its original.
    vterm_screen_convert_color_to_rgb(screen, &colour);
    pc = NearestTextColour(colour.rgb.red, colour.rgb.green, colour.rgb.blue, foreground ? 16 : 8);
  }
  return foreground ? pc : static_cast<uint8_t>(pc & 7);
}

// Packs blink into bit 7, background into bits 4 to 6 and foreground into bits 0 to 3. Bold
// default text on blue gives 15 and 1, so 0x1F; reversed, it becomes blue on light grey, 0x71,
// because a background has no room for the brightness bit.
uint8_t Attribute(const VTermScreen* screen, const VTermScreenCell& cell) {
  uint8_t fg = PcColour(screen, cell.fg, true, cell.attrs.bold);
  uint8_t bg = PcColour(screen, cell.bg, false, false);
  if (cell.attrs.reverse) {
    const uint8_t was = fg;
    fg = bg;
    bg = was & 7;
  }
  // Text in its own background colour would vanish (dark text on a bright
  // background that had to be darkened): keep it readable.
  if (fg == bg) fg = bg == kLightGrey ? kBlack : kLightGrey;
  return static_cast<uint8_t>((cell.attrs.blink ? 0x80 : 0) | (bg << 4) | fg);
}

// Characters code page 437 lacks, shown as the nearest glyph it has.
struct Approximation {
  char32_t from;
  uint8_t to;
};
// Searched in order, and only after the code page lookup has failed, so an entry for a character
// that code page 437 has would never be used.
constexpr std::array<Approximation, 16> kApproximations = {{
    {0x2013, '-'},
    {0x2014, '-'},
    {0x2018, '\''},
    {0x2019, '\''},
    {0x201C, '"'},
    {0x201D, '"'},
    {0x2026, '.'},
    {0x2212, '-'},
    {0x2501, 0xC4},
    {0x2503, 0xB3},
    {0x250F, 0xDA},
    {0x2513, 0xBF},  // heavy lines
    {0x256D, 0xDA},
    {0x256E, 0xBF},
    {0x256F, 0xD9},
    {0x2570, 0xC0},  // rounded corners
}};

uint8_t Glyph(uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF) return ' ';  // empty, or the right half of a wide character
  if (auto code = platform::cp437::FromUnicode(cp)) return *code;
  for (const Approximation& a : kApproximations) {
    if (a.from == cp) return a.to;
  }
  return kMissingGlyph;
}

// Letters and digits by the scan code of their key, for Alt combinations.
char AltKeyCharacter(uint8_t scan) {
  static constexpr std::string_view kTop = "qwertyuiop";       // 0x10..0x19
  static constexpr std::string_view kHome = "asdfghjkl";       // 0x1E..0x26
  static constexpr std::string_view kBottom = "zxcvbnm";       // 0x2C..0x32
  static constexpr std::string_view kDigits = "1234567890-=";  // 0x78..0x83
  if (scan >= 0x10 && scan < 0x10 + kTop.size()) return kTop[scan - 0x10];
  if (scan >= 0x1E && scan < 0x1E + kHome.size()) return kHome[scan - 0x1E];
  if (scan >= 0x2C && scan < 0x2C + kBottom.size()) return kBottom[scan - 0x2C];
  if (scan >= 0x78 && scan < 0x78 + kDigits.size()) return kDigits[scan - 0x78];
  return 0;
}

struct KeyAndModifier {
  VTermKey key = VTERM_KEY_NONE;
  VTermModifier mod = VTERM_MOD_NONE;
};

// The terminal key of an extended BIOS key (character 0).
KeyAndModifier ExtendedKey(uint8_t scan) {
  switch (scan) {
    case key::Up:
      return {VTERM_KEY_UP};
    case key::Down:
      return {VTERM_KEY_DOWN};
    case key::Left:
      return {VTERM_KEY_LEFT};
    case key::Right:
      return {VTERM_KEY_RIGHT};
    case key::Home:
      return {VTERM_KEY_HOME};
    case key::End:
      return {VTERM_KEY_END};
    case key::PgUp:
      return {VTERM_KEY_PAGEUP};
    case key::PgDn:
      return {VTERM_KEY_PAGEDOWN};
    case key::Ins:
      return {VTERM_KEY_INS};
    case key::Del:
      return {VTERM_KEY_DEL};
    case key::ShiftTab:
      return {VTERM_KEY_TAB, VTERM_MOD_SHIFT};
    case 0x73:  // Ctrl-Left
      return {VTERM_KEY_LEFT, VTERM_MOD_CTRL};
    case 0x74:  // Ctrl-Right
      return {VTERM_KEY_RIGHT, VTERM_MOD_CTRL};
    case 0x75:  // Ctrl-End
      return {VTERM_KEY_END, VTERM_MOD_CTRL};
    case 0x76:  // Ctrl-PgDn
      return {VTERM_KEY_PAGEDOWN, VTERM_MOD_CTRL};
    case 0x77:  // Ctrl-Home
      return {VTERM_KEY_HOME, VTERM_MOD_CTRL};
    case 0x84:  // Ctrl-PgUp
      return {VTERM_KEY_PAGEUP, VTERM_MOD_CTRL};
    default:
      break;
  }
  auto function = [](int n, VTermModifier mod) {
    return KeyAndModifier{static_cast<VTermKey>(VTERM_KEY_FUNCTION(n)), mod};
  };
  if (scan >= key::F1 && scan <= key::F10) return function(scan - key::F1 + 1, VTERM_MOD_NONE);
  if (scan == 0x85 || scan == 0x86) return function(scan - 0x85 + 11, VTERM_MOD_NONE);
  // Shift-, Ctrl- and Alt-F1..F10 from 0x54 in rows of ten; F11/F12 from 0x87 in pairs.
  static constexpr std::array<VTermModifier, 3> kMods = {VTERM_MOD_SHIFT, VTERM_MOD_CTRL,
                                                         VTERM_MOD_ALT};
  // The remainder picks the function key and the quotient the modifier: 0x5F is 11 past 0x54, so
  // 11 % 10 + 1 = 2 and 11 / 10 = 1, which is Ctrl-F2.
  if (scan >= 0x54 && scan <= 0x71)
    return function((scan - 0x54) % 10 + 1, kMods[(scan - 0x54) / 10]);
  // The same scheme in pairs: 0x8B is 4 past 0x87, giving F11 and kMods[2], so Alt-F11.
  if (scan >= 0x87 && scan <= 0x8C)
    return function((scan - 0x87) % 2 + 11, kMods[(scan - 0x87) / 2]);
  // The default key is VTERM_KEY_NONE, which Key takes as nothing to send.
  return {};
}

}  // namespace

// libvterm holds this object's address as the user pointer of its callbacks, so it must stay in
// place for as long as vt exists.
struct ShellScreen::Impl {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  std::string output;
  // Starts true so that the first check of Changed asks for a full Render.
  bool changed = true;
  bool cursorVisible = true;

  static int OnDamage(VTermRect, void* user) {
    static_cast<Impl*>(user)->changed = true;
    return 1;
  }
  static int OnMoveCursor(VTermPos, VTermPos, int visible, void* user) {
    static_cast<Impl*>(user)->changed = true;
    return 1;
  }
  static int OnProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) {
      self->cursorVisible = value->boolean;
      self->changed = true;
    }
    return 1;
  }
  static int OnBell(void*) {
    platform::Beep();
    return 1;
  }
  static void OnOutput(const char* s, size_t len, void* user) {
    static_cast<Impl*>(user)->output.append(s, len);
  }
};

ShellScreen::ShellScreen() : impl_(std::make_unique<Impl>()) {
  // Static because libvterm keeps the pointer instead of copying the table. With no moverect
  // callback, scrolled areas are reported through OnDamage.
  static const VTermScreenCallbacks kCallbacks = {
      .damage = &Impl::OnDamage,
      .moverect = nullptr,
      .movecursor = &Impl::OnMoveCursor,
      .settermprop = &Impl::OnProp,
      .bell = &Impl::OnBell,
      .resize = nullptr,
      .sb_pushline = nullptr,
      .sb_popline = nullptr,
  };
  impl_->vt = vterm_new(kRows, kCols);
  vterm_set_utf8(impl_->vt, 1);
  vterm_output_set_callback(impl_->vt, &Impl::OnOutput, impl_.get());
  impl_->screen = vterm_obtain_screen(impl_->vt);
  vterm_screen_set_callbacks(impl_->screen, &kCallbacks, impl_.get());
  // Gives libvterm a second buffer, so a full-screen program can switch to it and leave the
  // earlier screen intact on exit.
  vterm_screen_enable_altscreen(impl_->screen, 1);
  // The screen must be reset before use. Doing it after the callbacks are set lets the initial
  // cursor visibility reach OnProp.
  vterm_screen_reset(impl_->screen, 1);
}

ShellScreen::~ShellScreen() {
  // Also frees the screen, which belongs to vt, so it needs no call of its own.
  vterm_free(impl_->vt);
}

void ShellScreen::Feed(const uint8_t* bytes, size_t n) {
  if (n == 0) return;
  // A sequence or UTF-8 character may be split between calls, as libvterm keeps its parsing state.
  // The callbacks run inside this call, so replies may already be in the output when it returns.
  vterm_input_write(impl_->vt, reinterpret_cast<const char*>(bytes), n);
  // Delivers any damage libvterm still holds back, so Changed is up to date when Feed returns.
  vterm_screen_flush_damage(impl_->screen);
}

void ShellScreen::Key(uint16_t biosKey) {
  VTerm* vt = impl_->vt;
  const uint8_t ch = biosKey & 0xFF;
  const uint8_t scan = biosKey >> 8;
  // The scan code separates these keys from Ctrl combinations with the same character: 8 with scan
  // 0x0E is Backspace, while 8 with another scan code is sent as a raw byte.
  constexpr uint8_t kBackspaceScan = 0x0E, kEnterScan = 0x1C, kEscScan = 0x01;
  if (ch != 0) {
    if (ch == 8 && scan == kBackspaceScan) {
      vterm_keyboard_key(vt, VTERM_KEY_BACKSPACE, VTERM_MOD_NONE);
    } else if (ch == 13 && scan == kEnterScan) {
      vterm_keyboard_key(vt, VTERM_KEY_ENTER, VTERM_MOD_NONE);
    } else if (ch == 27 && scan == kEscScan) {
      vterm_keyboard_key(vt, VTERM_KEY_ESCAPE, VTERM_MOD_NONE);
    } else if (ch == 9) {
      vterm_keyboard_key(vt, VTERM_KEY_TAB, VTERM_MOD_NONE);
    } else if (ch < 0x20 || ch == 0x7F) {
      impl_->output.push_back(static_cast<char>(ch));  // Ctrl-letters and the like, as they are
    } else {
      // The key's character is in code page 437 but the shell receives UTF-8: 0x82 becomes U+00E9
      // and goes out as C3 A9.
      vterm_keyboard_unichar(vt, platform::cp437::ToUnicode(ch), VTERM_MOD_NONE);
    }
    return;
  }
  if (const char c = AltKeyCharacter(scan)) {
    vterm_keyboard_unichar(vt, static_cast<uint8_t>(c), VTERM_MOD_ALT);  // ESC, then the key
    return;
  }
  const KeyAndModifier k = ExtendedKey(scan);
  if (k.key != VTERM_KEY_NONE) vterm_keyboard_key(vt, k.key, k.mod);
}

std::string ShellScreen::TakeOutput() {
  // Leaves an empty string behind, so each byte is handed out once.
  return std::exchange(impl_->output, {});
}

bool ShellScreen::Changed() const {
  return impl_->changed;
}

void ShellScreen::Render(platform::text::ScreenImage& image) {
  VTermScreenCell cell;
  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kCols; ++col) {
      vterm_screen_get_cell(impl_->screen, VTermPos{row, col}, &cell);
      // Two bytes a cell, character first: row 1, column 2 starts at (80 + 2) * 2 = 164. The image
      // must hold 4000 bytes.
      const size_t at = static_cast<size_t>(row * kCols + col) * 2;
      // A cell can hold combining marks after its first character; only the first is drawn.
      image[at] = Glyph(cell.chars[0]);
      image[at + 1] = Attribute(impl_->screen, cell);
    }
  }
  impl_->changed = false;
}

int ShellScreen::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
  // libvterm counts from 0, the PC text screen from 1.
  return pos.row + 1;
}

int ShellScreen::CursorCol() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
  // The limit comes before the 1 is added, so the result never exceeds 80.
  return std::min(pos.col, kCols - 1) + 1;
}

bool ShellScreen::CursorVisible() const {
  return impl_->cursorVisible;
}

}  // namespace terminal

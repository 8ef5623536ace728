// The text-mode pages. The art is written here in UTF-8 for the reader and
// goes out in code page 437, as a DOS board's screens did.
#include <string>

#include "demohost/scenes.h"
#include "platform/cp437.h"

namespace demohost {
namespace {

constexpr std::string_view kEsc = "\x1b[";

// NextCodePoint moves pos past each character it decodes. Each code point becomes exactly one
// byte, so the columns of the art still line up; a character that code page 437 lacks becomes a
// question mark.
std::string Cp437(std::string_view utf8) {
  std::string out;
  size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t cp = platform::cp437::NextCodePoint(utf8, pos);
    out.push_back(static_cast<char>(platform::cp437::FromUnicode(cp).value_or('?')));
  }
  return out;
}

// Builds an ANSI colour sequence: "1;33;44" gives bright yellow on blue.
std::string Sgr(std::string_view params) {
  return std::string(kEsc) + std::string(params) + "m";
}

// The space between the side borders of the welcome box; the horizontal rules in its art must be
// as wide.
constexpr size_t kBoxInner = 60;

// The text must not be longer than width, since the sizes are unsigned, and must be one byte a
// character. An odd space goes to the right: 29 characters in 42 columns get 6 spaces before and 7
// after.
std::string Centred(std::string_view text, size_t width) {
  const size_t left = (width - text.size()) / 2;
  std::string out(left, ' ');
  out += text;
  out.append(width - out.size(), ' ');
  return out;
}

// Attributes are reset before the screen is cleared, because many terminals clear with the current
// background colour.
constexpr std::string_view kClear = "\x1b[0m\x1b[2J\x1b[H";

// Big letters, one colour a row, from deep blue to bright cyan.
constexpr std::array<std::string_view, 5> kLogo = {
    "████████  █████  ██    ██  ██████      ██████   ██████   █████  ██████  ██████ ",
    "   ██    ██   ██ ██    ██ ██    ██     ██   ██ ██    ██ ██   ██ ██   ██ ██   ██",
    "   ██    ███████ ██    ██ ██    ██ ▄▄▄ ██████  ██    ██ ███████ ██████  ██   ██",
    "   ██    ██   ██  ██  ██  ██    ██     ██   ██ ██    ██ ██   ██ ██   ██ ██   ██",
    "   ██    ██   ██   ████    ██████      ██████   ██████  ██   ██ ██   ██ ██████ ",
};
constexpr std::string_view kBand =
    "░░▒▒▓▓████████████████████████████████████████████████████████████████▓▓▒▒░░";
// Used by the same index as the rows of kLogo, so both need equal lengths. The leading 0 or 1
// turns brightness off or on: 0;36 after 1;34 is plain cyan again.
constexpr std::array<std::string_view, 5> kLogoColours = {"0;34", "1;34", "0;36", "1;36", "1;37"};

std::string MakeWelcomePage();

}  // namespace

std::string WelcomePage() {
  // Built on the first call and kept; callers get a copy.
  static const std::string page = MakeWelcomePage();
  return page;
}

namespace {

std::string MakeWelcomePage() {
  std::string s(kClear);
  s += Sgr("0;36") + Cp437(kBand) + "\r\n";
  for (size_t i = 0; i < kLogo.size(); ++i) s += Sgr(kLogoColours[i]) + Cp437(kLogo[i]) + "\r\n";
  s += Sgr("0;36") + Cp437(kBand) + "\r\n\r\n";
  // Each row of the box sets its own blue background and resets it before the line break, so the
  // blue does not run on past the border.
  s += Sgr("1;33;44") +
       Cp437("  ╔════════════════════════════════════════════════════════════╗  ") + Sgr("0") +
       "\r\n";
  s += Sgr("1;33;44") + Cp437("  ║") + Sgr("1;37;44") +
       Centred("Welcome to The TAVO-BOARD N1, node 1 of 1", kBoxInner) + Sgr("1;33;44") +
       Cp437("║  ") + Sgr("0") + "\r\n";
  // The 0 drops the brightness set for the border, and since it clears the background too, 44 has
  // to be given again.
  s += Sgr("1;33;44") + Cp437("  ║") + Sgr("0;37;44") +
       Centred("A demonstration host that ships with TAVO-TERM 2.70", kBoxInner) + Sgr("1;33;44") +
       Cp437("║  ") + Sgr("0") + "\r\n";
  s += Sgr("1;33;44") +
       Cp437("  ╚════════════════════════════════════════════════════════════╝  ") + Sgr("0") +
       "\r\n\r\n";
  s += Sgr("0;32") + Cp437("  ♦ ") + Sgr("1;32") + "Calling with TAVO-TERM? " + Sgr("0;37") +
       "Your terminal switches to graphics now." + "\r\n";
  s += Sgr("0;32") + Cp437("  ♦ ") + Sgr("0;37") +
       "Another terminal? You get the text menu instead." + Sgr("0") + "\r\n";
  return s;
}

}  // namespace

std::string NoGraphicsPage() {
  return "\r\n" + Sgr("1;31") + "Your terminal did not answer the graphics request." + Sgr("0") +
         "\r\n";
}

std::string TextMenuPage(std::string_view userName) {
  std::string s(kClear);
  s += Sgr("1;37;44") + Cp437("╔══════════════════════════════════════════╗") + "\r\n";
  // The left border still has the colour set for the row above; only the right one needs it set
  // again, after the yellow title.
  s += Cp437("║") + Sgr("1;33;44") + Centred("THE TAVO-BOARD N1 ~ TEXT MODE", 42) + Sgr("1;37;44") +
       Cp437("║") + "\r\n";
  s += Cp437("╚══════════════════════════════════════════╝") + Sgr("0") + "\r\n\r\n";
  // Without a name the whole caller line is left out, along with its blank line.
  if (!userName.empty()) s += Sgr("0;37") + "  Caller: " + std::string(userName) + "\r\n\r\n";
  s += Sgr("1;36") + "  [Z]" + Sgr("0;37") + " ZMODEM download of " + std::string(kZmodemFileName) +
       "\r\n";
  s += Sgr("1;36") + "  [G]" + Sgr("0;37") + " back to graphics\r\n";
  s += Sgr("1;36") + "  [Q]" + Sgr("0;37") + " goodbye\r\n\r\n";
  s += Sgr("1;37") + "  Your choice: " + Sgr("0");
  return s;
}

std::string GoodbyePage(std::string_view userName) {
  std::string s = "\r\n\r\n" + Sgr("1;33");
  s += "  Thank you for calling The TAVO-BOARD N1";
  // An empty name drops the comma as well, so the sentence ends right after the board's name.
  if (!userName.empty()) s += ", " + std::string(userName);
  s += "!\r\n" + Sgr("0;36") + Cp437("  ░▒▓█ Come back soon █▓▒░") + Sgr("0") + "\r\n";
  return s;
}

std::string BusyPage() {
  return "\r\n" + Sgr("1;33") + "The TAVO-BOARD N1 is busy with another caller." + Sgr("0") +
         "\r\nThe line is busy: please try again in a few minutes.\r\n";
}

}  // namespace demohost

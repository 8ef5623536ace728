// Parsing of the automation commands.
#include "control_protocol.h"

#include <charconv>
#include <optional>

#include "platform/cp437.h"
#include "platform/video.h"

namespace platform::control {
namespace {

// Turns one command line into one Command value. Parse takes the first word as the command name,
// and the branch for that name reads its arguments from the front of the same view, so the order
// of the Number calls is the order of the arguments. A line that does not parse comes back as the
// ParseError alternative, whose text is meant for the client. Keys, whether named or typed, go
// through keymap, and text is first brought from UTF-8 to CP437. Nothing is kept between calls.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Splits off the first word; rest keeps everything after the one separating space.
std::string_view Word(std::string_view& s) {
  // Without a separator end is npos: the word is then the whole string and s becomes empty.
  size_t end = s.find_first_of(" \t");
  std::string_view word = s.substr(0, end);
  // Only one separator goes, so "type  a" leaves " a" and the second space is typed too.
  s = end == std::string_view::npos ? std::string_view() : s.substr(end + 1);
  return word;
}

// Takes the next number off the front. Blanks are skipped first because Word would return an empty
// word at a second space. s moves on even when the word is no number.
std::optional<long> Number(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  std::string_view w = Word(s);
  long v = 0;
  auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  // from_chars stops at the first character that does not fit, so the end check is what refuses
  // "12x". A value too large for long is refused through ec.
  if (w.empty() || ec != std::errc() || end != w.data() + w.size()) return std::nullopt;
  return v;
}

bool NothingLeft(std::string_view s) {
  return Trim(s).empty();
}

// Each character of UTF-8 text as a key; none when a character has no CP437 code.
std::optional<std::vector<keymap::BiosKey>> TextKeys(std::string_view text, std::string& bad) {
  std::vector<keymap::BiosKey> keys;
  for (size_t pos = 0; pos < text.size();) {
    // NextCodePoint moves pos past the character, so its start is kept to quote exactly its bytes
    // in bad.
    const size_t start = pos;
    const char32_t cp = cp437::NextCodePoint(text, pos);
    const std::optional<uint8_t> code = cp437::FromUnicode(cp);
    if (!code) {
      bad = std::string(text.substr(start, pos - start));
      return std::nullopt;
    }
    keys.push_back(keymap::CharKey(*code));
  }
  return keys;
}

Command ParseKey(std::string_view arg) {
  // "key  " names the space bar: only the line end is trimmed here.
  while (!arg.empty() && arg.back() == '\r') arg.remove_suffix(1);
  // A lone character is not trimmed, so "key  " arrives here as " " and stays the space bar.
  if (arg.size() > 1) arg = Trim(arg);
  if (arg.empty()) return ParseError{"missing key name"};
  if (std::optional<keymap::BiosKey> named = keymap::KeyByName(arg)) {
    return KeysCommand{{*named}};
  }
  size_t pos = 0;
  cp437::NextCodePoint(arg, pos);
  std::string bad;
  // Only an argument of exactly one character gets here as text: "ab" stops with pos 1 of 2 and is
  // an unknown key.
  if (pos == arg.size()) {
    if (auto keys = TextKeys(arg, bad)) return KeysCommand{*keys};
  }
  return ParseError{"unknown key " + std::string(arg)};
}

// Blanks at both ends are part of the text. Empty text gives a KeysCommand without keys, not an
// error.
Command ParseType(std::string_view arg) {
  while (!arg.empty() && arg.back() == '\r') arg.remove_suffix(1);
  std::string bad;
  if (auto keys = TextKeys(arg, bad)) return KeysCommand{*keys};
  return ParseError{"no key types " + bad};
}

}  // namespace

Command Parse(std::string_view line) {
  std::string_view rest = line;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  const std::string_view name = Word(rest);

  if (name == "key") return ParseKey(rest);
  if (name == "type") return ParseType(rest);
  if (name == "mouse") {
    // The initialisers run from left to right, and all three run even if the first one fails.
    auto x = Number(rest), y = Number(rest), b = Number(rest);
    if (!x || !y || !b || !NothingLeft(rest)) return ParseError{"usage: mouse X Y BUTTONS"};
    // Checked before the cast to uint16_t, which would turn -1 into 65535.
    if (*b < 0 || *b > 7) return ParseError{"buttons must be 0..7"};
    // Anything beyond the screen is clamped by the driver's limits; keep the
    // numbers sane on the way there.
    auto clampCoord = [](long v) {
      return static_cast<int>(v < -100000 ? -100000 : v > 100000 ? 100000 : v);
    };
    return MouseCommand{clampCoord(*x), clampCoord(*y), static_cast<uint16_t>(*b)};
  }
  if (name == "snap") {
    // Blanks inside the name stay, so a file name may contain spaces.
    std::string_view file = Trim(rest);
    if (file.empty()) return ParseError{"usage: snap FILE"};
    return SnapCommand{std::string(file)};
  }
  if (name == "screen") {
    if (!NothingLeft(rest)) return ParseError{"usage: screen"};
    return ScreenCommand{};
  }
  if (name == "cell") {
    auto row = Number(rest), col = Number(rest);
    if (!row || !col || !NothingLeft(rest)) return ParseError{"usage: cell ROW COL"};
    if (*row < 1 || *row > kTextRows || *col < 1 || *col > kTextCols)
      return ParseError{"cell outside 1..25 x 1..80"};
    return CellCommand{static_cast<int>(*row), static_cast<int>(*col)};
  }
  if (name == "mode") {
    if (!NothingLeft(rest)) return ParseError{"usage: mode"};
    return ModeCommand{};
  }
  if (name == "idle") {
    auto ms = Number(rest);
    if (!ms || !NothingLeft(rest) || *ms < 0) return ParseError{"usage: idle MS"};
    // Capped while still a long: 4294967296 cast directly would become a wait of 0.
    return IdleCommand{static_cast<uint32_t>(*ms > 3600000 ? 3600000 : *ms)};
  }
  if (name == "scrollback") {
    auto first = Number(rest), count = Number(rest);
    // Execute subtracts 1 from first and casts to size_t, so a 0 here would wrap to a huge index.
    // A count of 0 is accepted.
    if (!first || !count || !NothingLeft(rest) || *first < 1 || *count < 0)
      return ParseError{"usage: scrollback FIRST COUNT"};
    return ScrollbackCommand{*first, *count};
  }
  if (name == "select") {
    auto r1 = Number(rest), c1 = Number(rest), r2 = Number(rest), c2 = Number(rest);
    if (!r1 || !c1 || !r2 || !c2 || !NothingLeft(rest))
      return ParseError{"usage: select ROW COL ROW COL"};
    // Row 1 is refused here although cell accepts it. The two corners may come in either order.
    for (long row : {*r1, *r2})
      if (row < 2 || row > kTextRows) return ParseError{"rows are 2..25"};
    for (long col : {*c1, *c2})
      if (col < 1 || col > kTextCols) return ParseError{"columns are 1..80"};
    return SelectCommand{static_cast<int>(*r1), static_cast<int>(*c1), static_cast<int>(*r2),
                         static_cast<int>(*c2)};
  }
  if (name == "clipboard") {
    if (!NothingLeft(rest)) return ParseError{"usage: clipboard"};
    return ClipboardCommand{};
  }
  if (name == "paste") {
    // One line carries the text: \n stands for a line end, \\ for a backslash.
    while (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    std::string text;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '\\' && i + 1 < rest.size() && (rest[i + 1] == 'n' || rest[i + 1] == '\\')) {
        // The ++i consumes the escaped character, so two backslashes and an n give a backslash and
        // an n, not a line end. A backslash before anything else is kept as it stands.
        text += rest[++i] == 'n' ? '\n' : '\\';
      } else {
        text += rest[i];
      }
    }
    if (text.empty()) return ParseError{"usage: paste TEXT"};
    return PasteCommand{std::move(text)};
  }
  return ParseError{"unknown command"};
}

}  // namespace platform::control

// Code page 437, the character set of the text screen and of the host's text,
// to and from Unicode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::cp437 {

// The glyph's code point; the symbols of codes 1..31 and 127 included (1 is
// U+263A), and codes 0 and 255 (blank glyphs) as a plain space.
char32_t ToUnicode(uint8_t code);
// The same as UTF-8.
std::string ToUtf8(uint8_t code);
std::string ToUtf8(std::string_view cp437);
// The code whose glyph shows the code point; none when code page 437 lacks it.
// A space maps to 32 and U+00A0 to 255.
std::optional<uint8_t> FromUnicode(char32_t cp);

// Decodes the next code point of UTF-8 text starting at pos and advances pos;
// a malformed sequence yields U+FFFD and skips one byte.
char32_t NextCodePoint(std::string_view utf8, size_t& pos);

}  // namespace platform::cp437

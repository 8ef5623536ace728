// The compressed form in which hosts send 30 x 30 icon pictures: a table of
// 17 byte values, then a bit stream of codes that each write one table value
// or repeat the last one. Pure: bytes in, picture out, no I/O.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace graphics {

inline constexpr int kIconSide = 30;
inline constexpr int kIconBytes = kIconSide * kIconSide;  // one byte a pixel, column-major
inline constexpr uint8_t kIconTransparent = 16;
inline constexpr int kIconSymbols = 17;  // the table at the front of the data

using IconPicture = std::array<uint8_t, kIconBytes>;

// Decodes the received data of one download (the table, then the bit stream
// from its 18th byte) into picture. Bytes past the end of data read as 0. The
// stream ends after the 900th pixel or at a code that starts with a 0 bit; the
// pixels it did not reach keep what picture held, so the caller keeps one
// picture from download to download.
void DecodeIcon(std::span<const uint8_t> data, IconPicture& picture);

// The smallest data this encoder finds that DecodeIcon turns into exactly
// picture, whatever picture held before. Empty when the picture holds more
// than 17 different byte values (the table's size).
std::optional<std::vector<uint8_t>> EncodeIcon(const IconPicture& picture);

}  // namespace graphics

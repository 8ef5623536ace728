// The CRC-16 step shared by the graphics replies and T-MODEM: polynomial
// 0x1021, the byte entering at the low end (crc << 8 ^ T[crc >> 8] ^ b).
#pragma once

#include <array>
#include <cstdint>

namespace comms {

namespace detail {
constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    table[i] = crc;
  }
  return table;
}
inline constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();
static_assert(kCrcTable[1] == 0x1021 && kCrcTable[2] == 0x2042 && kCrcTable[255] == 0x1EF0);
}  // namespace detail

constexpr uint16_t Crc16Update(uint8_t value, uint16_t crc) {
  return static_cast<uint16_t>(((crc << 8) & 0xFFFF) ^ detail::kCrcTable[crc >> 8] ^ value);
}

}  // namespace comms

// The block checks of the XMODEM family: the 8-bit sum, CRC-16/XMODEM
// (polynomial 0x1021, start 0) and the CRC-32 of ZMODEM (the Ethernet one).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace comms::xfer {

namespace detail {
constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}
inline constexpr auto kCrc16Table = MakeCrc16Table();
inline constexpr auto kCrc32Table = MakeCrc32Table();
}  // namespace detail

constexpr uint16_t Crc16Step(uint16_t crc, uint8_t b) {
  return static_cast<uint16_t>((crc << 8) ^ detail::kCrc16Table[((crc >> 8) ^ b) & 0xFF]);
}
inline uint16_t Crc16(const uint8_t* p, size_t n, uint16_t crc = 0) {
  for (size_t i = 0; i < n; ++i) crc = Crc16Step(crc, p[i]);
  return crc;
}

// Raw register: start with kCrc32Start, send the complement.
inline constexpr uint32_t kCrc32Start = 0xFFFFFFFFu;
// The register after running over data followed by its sent (complemented) CRC.
inline constexpr uint32_t kCrc32Residue = 0xDEBB20E3u;
constexpr uint32_t Crc32Step(uint32_t crc, uint8_t b) {
  return detail::kCrc32Table[(crc ^ b) & 0xFF] ^ (crc >> 8);
}
inline uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = kCrc32Start) {
  for (size_t i = 0; i < n; ++i) crc = Crc32Step(crc, p[i]);
  return crc;
}

inline uint8_t Checksum8(const uint8_t* p, size_t n) {
  uint8_t s = 0;
  for (size_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s + p[i]);
  return s;
}

}  // namespace comms::xfer

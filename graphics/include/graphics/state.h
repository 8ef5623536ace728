// The interpreter's state that the host fills in graphics mode and the text
// terminal clears: the drawing fields, the point and text-slot rings, the host
// file name and the auto-login state.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace graphics {

struct DrawState {
  int16_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  uint8_t Colour = 0;
  uint8_t FillColour = 0;
  uint16_t P = 0;
  std::string Text;  // up to 255 characters
  uint8_t IconRecord = 0;
  uint16_t IconIndex = 0;  // kept by ResetDrawState
};

struct Point {
  int16_t x = 0, y = 0;
};

inline constexpr int kTableEntries = 255;  // entries 1..255
inline constexpr int kSlotLength = 80;
inline constexpr int kSlotBytes = kSlotLength + 1;  // length byte, then the characters
inline constexpr int kTextLength = 255;

struct Tables {
  std::array<Point, kTableEntries + 1> pointTable{};  // [0] unused
  // Slot k (1..255) is the 81 bytes at (k - 1) * 81: a length byte, then up
  // to 80 characters.
  std::array<uint8_t, kTableEntries * kSlotBytes> textSlots{};
  uint8_t pointIndex = 1;
  uint8_t slotIndex = 1;

  std::string_view Slot(int k) const {
    const uint8_t* slot = &textSlots[static_cast<size_t>(k - 1) * kSlotBytes];
    return {reinterpret_cast<const char*>(slot + 1), std::min<size_t>(slot[0], kSlotLength)};
  }
  // Files the first 80 characters of text in slot k.
  void FileSlot(int k, std::string_view text) {
    uint8_t* slot = &textSlots[static_cast<size_t>(k - 1) * kSlotBytes];
    const size_t n = std::min<size_t>(text.size(), kSlotLength);
    slot[0] = static_cast<uint8_t>(n);
    std::copy_n(text.begin(), n, slot + 1);
  }
};

struct AutoLogin {
  std::string LoginName;      // up to 35 characters
  std::string LoginPassword;  // up to 35 characters
  bool NameSent = true;
  bool PasswordSent = true;
};

DrawState& Draw();
Tables& TheTables();
AutoLogin& Login();
std::string& HostFileName();

// Advances a ring index 1..254 the way the stores do: 254 wraps to 1.
constexpr uint8_t NextRingIndex(uint8_t index) {
  return index >= 254 ? 1 : index + 1;
}

void StorePoint(int16_t x, int16_t y);
void ResetDrawState();
void ClearTables();
// Empties the login texts and marks both as sent, so nothing goes out until
// the dialer arms them again.
void DisarmAutoLogin();

}  // namespace graphics

// Icons: the icon store of 65 picture records, the 25 animated icons with the
// screen under each, the icon file that keeps downloaded records between
// calls, and the host's icon commands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "graphics/icon_codec.h"

namespace graphics {

inline constexpr int kIconRecords = 65;  // records 1..65
inline constexpr int kIconSlots = 25;    // IconTable slots 1..25
inline constexpr int kIconFrames = 12;
inline constexpr int kIconBackgroundSide = 32;
// A stored bitmap of 32 x 32 pixels.
inline constexpr size_t kIconBackgroundBytes =
    4 * (kIconBackgroundSide / 8) * kIconBackgroundSide + 6;

// ---- The icon store -----------------------------------------------------------
// Record r (1..65): 30 columns of 30 bytes, leftmost column first, each column
// top to bottom; 16 is transparent, any other byte draws its low 4 bits. All
// zeros until the first load.
bool IsIconRecord(int record);
std::span<uint8_t, kIconBytes> IconStoreRecord(int record);  // record must be 1..65
void ClearIconStore();

// ---- IconTable ----------------------------------------------------------------
struct IconSlot {
  int16_t X = 0, Y = 0;                                    // top-left corner on screen
  std::array<uint8_t, kIconBackgroundBytes> Background{};  // the screen under the icon
  uint8_t FrameCount = 0;                                  // 1..12
  std::array<uint8_t, kIconFrames + 1> Frames{};           // record of frames 1..12; [0] unused
  uint8_t Frame = 0;                                       // the frame shown, 1..FrameCount
  bool placed = false;  // Background holds a screen only after PlaceIcon
};

// Slot 1..25, or nullptr for any other number: commands for those do nothing.
IconSlot* IconSlotAt(int index);
// Forgets every slot (for tests; the program keeps its slots for the run).
void ResetIconTable();

// The icon file's name as the host gave it (up to 12 characters); empty, or
// "NIL.NIL", means downloads stay in memory.
inline constexpr const char* kNoIconFile = "NIL.NIL";
std::string& IconFileName();

}  // namespace graphics

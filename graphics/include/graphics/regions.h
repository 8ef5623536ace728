// Screen regions saved under numbered levels and put back, possibly at
// another place. The level is the low byte of Draw().P at the call. Images
// stay in memory up to a fixed budget and spill into swap files
// TVOSWP$1.<level> in the working directory beyond it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace graphics {

inline constexpr int kRegionLevels = 51;  // levels 0..50
inline constexpr size_t kSwapBlockSize = 65500;
inline constexpr size_t kRegionMemoryBudget = 1 << 20;

// Clears every level, takes the swap buffer and installs the exit procedure
// that deletes the swap files still held. Once at start-up.
void InitRegionStore();
// Every level emptied (no memory held, no swap files left behind).
void ClearRegionStore();

// Saves (x1, y1)-(x2, y2), corners included, at the level. A level that still
// holds a region is released first.
void SaveRegion(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
// Puts the level's image back with its top-left corner at (x, y), in copy mode.
void RestoreRegion(int16_t x, int16_t y);
// Frees what the level holds and deletes its swap file.
void ReleaseRegion();

// The swap file of a level, a bare name in the working directory.
std::string SwapFileName(uint8_t level);
// Bytes of region images held in memory, and the budget (tests lower it to
// send images to the swap files).
size_t RegionMemoryInUse();
void SetRegionMemoryBudget(size_t bytes);

}  // namespace graphics

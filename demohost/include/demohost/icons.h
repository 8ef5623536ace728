// The board's icons: 30 x 30 pictures it keeps in the terminal's icon store
// and file, and the compressed form they travel in.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/icon_codec.h"

namespace demohost {

// Records 1 to kIconCount of the terminal's icon store.
inline constexpr uint8_t kIconCount = 8;
inline constexpr uint8_t kLogoIcon = 1;
inline constexpr uint8_t kDownloadIcon = 2;
inline constexpr uint8_t kUploadIcon = 3;
inline constexpr uint8_t kInfoIcon = 4;
inline constexpr uint8_t kBirdFrames[] = {5, 6, 7, 6};
// The window frame draws record 8 at its right end.
inline constexpr uint8_t kCloseIcon = 8;
inline constexpr std::string_view kIconFileName = "TAVODEMO.ICN";

// Picture of record r (1..kIconCount).
const graphics::IconPicture& BoardIcon(uint8_t record);
// The checksum a terminal reports for a record holding this picture.
uint16_t IconChecksum(const graphics::IconPicture& picture);
// The download data of record r: the compressed picture.
std::string IconDownloadData(uint8_t record);

}  // namespace demohost

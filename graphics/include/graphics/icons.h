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

// ---- Drawing and animation ------------------------------------------------------
// Each takes its arguments from DrawState.
// Opcode 42: record IconRecord at (X1, Y1), straight into page 0; records 0
// and 65 (and above) draw record 1, and IconRecord becomes 1.
void DrawIconRecord();
// Opcode 80, before PlaceIcon: slot IconIndex's frame count (above 12 counts
// as 12) and the records of its frames.
void SetIconFrames(uint8_t count, std::span<const uint8_t> frames);
// Opcode 80: saves the screen under (X1, Y1) in slot IconIndex and shows its
// first frame there.
void PlaceIcon();
enum class IconMove : uint8_t { Up, Down, Left, Right };
// Opcodes 81 to 84: puts the screen back, moves by P, saves the screen at the
// new place and shows the next frame, then pauses 10 ms. X1, Y1 and
// IconRecord tell the new place and frame. An icon never placed stays still.
void MoveIcon(IconMove direction);
// Opcode 85: puts the screen under icon IconIndex back; X1, Y1 = its place.
void RemoveIcon();
// Opcode 54: a title-bar window at (X1, Y1) snapped to the 8 x 14 grid, X2
// characters wide and Y2 lines high, titled Text, with icon IconRecord at the
// left of the title bar and, unless P is 1, record 8 at its right.
void DrawWindowFrame();

// ---- Talking to the host ---------------------------------------------------------
// Opcode 52 in its two parts: the status box and the answer 255; then, with
// the data read after it (its first 900 bytes), the decoding into store
// record IconRecord and the icon file, and the screen and DrawState put back.
// Font record 0 stays selected.
void BeginIconDownload();
void FinishIconDownload(std::span<const uint8_t> data);
// Opcode 63: 255, then the checksums of records 1..min(count, 65), high byte first.
void SendIconChecksums(uint8_t count);

// ---- The icon file ------------------------------------------------------------
// Opcode 47: clears the store, makes the plain name of HostFileName (up to
// 12 characters, comms/host_names.h; empty when refused) the icon file's name
// and loads records 1..65 from that file; a missing file is created holding
// one zero record. A run names at most kIconFileNamesMax different files:
// past that the command is ignored.
inline constexpr size_t kIconFileNamesMax = 16;
void LoadIconFile();
// Forgets the names counted against kIconFileNamesMax (for tests).
void ForgetIconFileNames();
// True when downloads are written to the icon file (a name other than "NIL.NIL").
bool IconFileKeepsDownloads();
// Writes store record r (1..65) to the existing icon file as its record r,
// first extending a shorter file with copies of the store's records.
void WriteIconFileRecord(int record);
// The CRC-16 of store record r's 900 bytes (opcode 63).
uint16_t IconRecordChecksum(int record);

}  // namespace graphics

// The region store: one entry per level, each image in memory (as rows of
// pixels, copied whole) or in the level's swap file (as a stored bitmap, in
// 65500-byte blocks that pass through one swap buffer).
#include "graphics/regions.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "graphics/state.h"
#include "platform/files.h"
#include "platform/graph.h"
#include "platform/system.h"

namespace graphics {
namespace {

namespace graph = platform::graph;
namespace files = platform::files;

// Run-time I/O error codes, as the program's run-time library numbered them.
constexpr int kDiskReadError = 100;
constexpr int kDiskWriteError = 101;

constexpr int kScreenRight = 639, kScreenBottom = 349;

struct Rect {
  int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// One half (or the whole) of a saved region: in memory, or a block of the
// swap file. In memory it counts against the budget with the size of its
// stored bitmap, whatever form it is kept in.
struct Part {
  // w x h colours, row by row; none in the file. Not zeroed when made: the
  // capture writes every byte.
  std::unique_ptr<uint8_t[]> pixels;
  int w = 0, h = 0;
  size_t counted = 0;
  bool inFile = false;
};

struct RegionEntry {
  bool held = false;
  Rect rect;   // the saved rectangle, clipped to the screen
  int dx = 0;  // where the clipped rectangle lies inside the requested one,
  int dy = 0;  // so a restore puts it where the host expects
  Part first, second;
};

std::array<RegionEntry, kRegionLevels> g_store;
// Levels whose swap file this run has written and not yet deleted: only those
// are deleted on release, so a release costs no system call otherwise.
std::array<bool, kRegionLevels> g_wroteFile{};
std::vector<uint8_t> g_swapBuffer;
size_t g_memoryInUse = 0;
size_t g_budget = kRegionMemoryBudget;

uint8_t CurrentLevel() {
  return static_cast<uint8_t>(Draw().P & 0xFF);
}

[[noreturn]] void IoError(int code, const char* what, uint8_t level) {
  char line[96];
  std::snprintf(line, sizeof line, "Runtime error %d: %s %s", code, what,
                SwapFileName(level).c_str());
  platform::AddFinalMessage(line);
  platform::Halt(code);
}

// An image larger than a swap block cannot pass through the buffer whole, so
// such a region is kept as two halves (the largest half of a screen-sized
// rectangle is 56326 bytes).
bool IsSplit(const Rect& r) {
  return graph::ImageSize(r.x1, r.y1, r.x2, r.y2) > kSwapBlockSize;
}

Rect FirstHalf(const Rect& r) {
  const int half = (r.y2 - r.y1) / 2;
  return {r.x1, r.y1, r.x2, static_cast<int16_t>(r.y2 - half)};
}

Rect SecondHalf(const Rect& r) {
  const int half = (r.y2 - r.y1) / 2;
  return {r.x1, static_cast<int16_t>(r.y1 + half), r.x2, r.y2};
}

void TakeSwapBuffer() {
  if (g_swapBuffer.size() != kSwapBlockSize) g_swapBuffer.assign(kSwapBlockSize, 0);
}

// Captures the rectangle into memory when the budget has room for it, or
// appends it as one block to the level's swap file.
void SavePart(uint8_t level, RegionEntry& e, const Rect& r, Part& part) {
  const size_t size = graph::ImageSize(r.x1, r.y1, r.x2, r.y2);
  if (g_budget - g_memoryInUse > size) {
    part.w = r.x2 - r.x1 + 1;
    part.h = r.y2 - r.y1 + 1;
    part.pixels = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(part.w) * part.h);
    graph::GetPixels(r.x1, r.y1, part.w, part.h, part.pixels.get());
    part.counted = size;
    g_memoryInUse += size;
    part.inFile = false;
    return;
  }
  TakeSwapBuffer();
  graph::GetImage(r.x1, r.y1, r.x2, r.y2, std::span(g_swapBuffer).first(size));
  files::File file;
  const std::string name = SwapFileName(level);
  // The second half goes behind the first when that one is in the file too.
  const bool append = &part == &e.second && e.first.inFile;
  const bool opened = append ? file.Open(name, files::OpenMode::Update) && file.SeekEnd()
                             : file.Open(name, files::OpenMode::Create);
  if (file.IsOpen()) g_wroteFile[level] = true;
  if (!opened) IoError(kDiskWriteError, "disk write error in", level);
  if (!file.Write(g_swapBuffer) || !file.Close())
    IoError(kDiskWriteError, "disk write error in", level);
  part.inFile = true;
}

// Puts a part back at (x, y). blockIndex is the part's block in the swap file.
void RestorePart(uint8_t level, const Part& part, int blockIndex, int x, int y) {
  if (!part.inFile) {
    graph::PutPixels(x, y, part.w, part.h, part.pixels.get());
    return;
  }
  files::File file;
  if (!file.Open(SwapFileName(level), files::OpenMode::Read)) return;  // nothing to draw
  TakeSwapBuffer();
  if (!file.Seek(static_cast<uint64_t>(blockIndex) * kSwapBlockSize) ||
      file.Read(g_swapBuffer) != static_cast<int64_t>(kSwapBlockSize))
    IoError(kDiskReadError, "disk read error in", level);
  file.Close();
  graph::PutImage(x, y, g_swapBuffer);
}

void ReleasePart(Part& part) {
  g_memoryInUse -= part.counted;
  part = {};
}

void ReleaseLevel(uint8_t level) {
  RegionEntry& e = g_store[level];
  ReleasePart(e.first);
  ReleasePart(e.second);
  if (g_wroteFile[level]) {
    files::RemoveFile(SwapFileName(level));
    g_wroteFile[level] = false;
  }
  e.held = false;
}

// Swap files of a run that ended without its exit procedures (killed, or the
// power gone) would otherwise stay for good: no later run writes them before
// it has created them anew. Every name a level can have is looked at once.
void RemoveStaleSwapFiles() {
  std::string refused;
  for (int level = 0; level < kRegionLevels; ++level) {
    const std::string name = SwapFileName(static_cast<uint8_t>(level));
    if (!files::LookAt(name).exists) continue;
    if (!files::RemoveFile(name) && refused.empty()) refused = name;
  }
  if (!refused.empty())
    platform::AddFinalMessage("Cannot remove " + refused + ", a swap file left by an earlier run");
}

}  // namespace

std::string SwapFileName(uint8_t level) {
  return "TVOSWP$1." + std::to_string(level);
}

void InitRegionStore() {
  g_store = {};
  g_wroteFile = {};
  g_memoryInUse = 0;
  RemoveStaleSwapFiles();
  TakeSwapBuffer();
  // A swap file lives only as long as its level: whatever way the program
  // ends, none is left behind.
  platform::AddExitProcedure([] { ClearRegionStore(); });
}

void ClearRegionStore() {
  for (int level = 0; level < kRegionLevels; ++level)
    if (g_store[level].held || g_wroteFile[level]) ReleaseLevel(static_cast<uint8_t>(level));
  g_store = {};
  g_memoryInUse = 0;
}

void SaveRegion(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  const uint8_t level = CurrentLevel();
  if (level >= kRegionLevels) return;
  // A second save at a level replaces the first, which is released so no
  // memory or swap block of it lingers.
  if (g_store[level].held) ReleaseLevel(level);
  RegionEntry& e = g_store[level];

  // Host coordinates may come in either order and reach off the screen; only
  // the part on the screen is kept, with its place inside the request.
  const int left = std::min(x1, x2), right = std::max(x1, x2);
  const int top = std::min(y1, y2), bottom = std::max(y1, y2);
  const Rect r{static_cast<int16_t>(std::max(left, 0)), static_cast<int16_t>(std::max(top, 0)),
               static_cast<int16_t>(std::min(right, kScreenRight)),
               static_cast<int16_t>(std::min(bottom, kScreenBottom))};
  e.held = true;
  e.rect = r;
  e.dx = r.x1 - left;
  e.dy = r.y1 - top;
  if (r.x1 > r.x2 || r.y1 > r.y2) {  // nothing of it on the screen
    e.held = false;
    return;
  }
  if (!IsSplit(r)) {
    SavePart(level, e, r, e.first);
    return;
  }
  SavePart(level, e, FirstHalf(r), e.first);
  SavePart(level, e, SecondHalf(r), e.second);
}

void RestoreRegion(int16_t x, int16_t y) {
  const uint8_t level = CurrentLevel();
  if (level >= kRegionLevels || !g_store[level].held) return;
  const RegionEntry& e = g_store[level];
  const int left = x + e.dx, top = y + e.dy;
  RestorePart(level, e.first, 0, left, top);
  if (!IsSplit(e.rect)) return;
  const int secondBlock = e.first.inFile ? 1 : 0;
  RestorePart(level, e.second, secondBlock, left, top + (e.rect.y2 - e.rect.y1) / 2);
}

void ReleaseRegion() {
  const uint8_t level = CurrentLevel();
  if (level >= kRegionLevels) return;
  ReleaseLevel(level);
}

size_t RegionMemoryInUse() {
  return g_memoryInUse;
}

void SetRegionMemoryBudget(size_t bytes) {
  g_budget = bytes;
}

}  // namespace graphics

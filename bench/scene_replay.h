// The memory floor of a drawn scene: the pixels the scene changes, recorded
// as row runs with their final bytes, and replayed with memset (a run of one
// colour) and memcpy (any other run). Region saves are replayed as a memcpy
// of as many pixels as their stored size stands for. Drawing the scene can
// never be faster than writing exactly those bytes.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/regions.h"
#include "platform/video.h"

namespace tavobench {

class SceneReplay {
 public:
  // Records what each step (one command) changes on page 0; step() returns
  // false when the scene has ended.
  template <typename Step>
  void Record(Step step) {
    runs_.clear();
    pool_.clear();
    savedPixels_ = 0;
    changedPixels_ = 0;
    platform::Page before = Page0();
    for (;;) {
      const size_t heldBefore = graphics::RegionMemoryInUse();
      if (!step()) break;
      const size_t held = graphics::RegionMemoryInUse();
      // A stored bitmap is half a byte a pixel, plus its 6-byte header.
      if (held > heldBefore) savedPixels_ += 2 * (held - heldBefore - 6);
      const platform::Page after = Page0();
      for (int y = 0; y < platform::kScreenHeight; ++y) {
        const size_t row = static_cast<size_t>(y) * platform::kScreenWidth;
        for (int x = 0; x < platform::kScreenWidth;) {
          if (after[row + x] == before[row + x]) {
            ++x;
            continue;
          }
          const int from = x;
          while (x < platform::kScreenWidth && after[row + x] != before[row + x]) ++x;
          const uint8_t* bytes = after.data() + row + from;
          const auto length = static_cast<uint32_t>(x - from);
          const bool uniform =
              std::all_of(bytes, bytes + length, [&](uint8_t b) { return b == bytes[0]; });
          runs_.push_back({static_cast<uint32_t>(row + from), length,
                           uniform ? UINT32_MAX : static_cast<uint32_t>(pool_.size()), bytes[0]});
          if (!uniform) pool_.insert(pool_.end(), bytes, bytes + length);
          changedPixels_ += length;
        }
      }
      before = after;
    }
    digest_ = Digest(before);
  }

  // FNV-1a of a page: the picture two builds drew can be compared.
  static uint64_t Digest(const platform::Page& page) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : page) h = (h ^ b) * 0x100000001b3ull;
    return h;
  }
  uint64_t FinalDigest() const { return digest_; }

  // Seconds for one replay into a scratch page.
  double ReplaySeconds() {
    static platform::Page page{};
    static std::vector<uint8_t> saved(static_cast<size_t>(platform::kScreenWidth) *
                                      platform::kScreenHeight);
    const auto start = std::chrono::steady_clock::now();
    for (const Run& r : runs_) {
      if (r.pool == UINT32_MAX)
        std::memset(page.data() + r.offset, r.colour, r.length);
      else
        std::memcpy(page.data() + r.offset, pool_.data() + r.pool, r.length);
    }
    for (size_t left = savedPixels_; left > 0;) {
      const size_t n = std::min(left, saved.size());
      std::memcpy(saved.data(), page.data(), n);
      left -= n;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    asm volatile("" : : "r"(page.data()), "r"(saved.data()) : "memory");
    return seconds;
  }

  size_t Runs() const { return runs_.size(); }
  size_t ChangedPixels() const { return changedPixels_; }
  size_t SavedPixels() const { return savedPixels_; }

 private:
  struct Run {
    uint32_t offset, length, pool;  // pool: UINT32_MAX for a run of one colour
    uint8_t colour;
  };
  static platform::Page Page0() {
    auto lock = platform::TheVideo().Lock();
    return platform::TheVideo().Mem().pages[0];
  }
  std::vector<Run> runs_;
  std::vector<uint8_t> pool_;
  size_t changedPixels_ = 0, savedPixels_ = 0;
  uint64_t digest_ = 0;
};

}  // namespace tavobench

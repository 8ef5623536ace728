#include "platform/video.h"

#include <chrono>

namespace platform {
namespace {

// How long the program waits at a fence for a reader it has let in: a
// reader copies a page in well under a millisecond; one that is not
// scheduled in time misses its turn and the program draws on.
constexpr auto kLongestHandOver = std::chrono::milliseconds(2);

}  // namespace

Video& TheVideo() {
  static Video video;
  return video;
}

// A reader found a command in flight and waits for this fence. The program
// stands still until the reader has read (or the hand-over time is up):
// otherwise the next command's first drawing would take the lock back before
// a woken reader runs, and a long burst would keep the picture from the
// window until it ends.
void Video::LetReadersIn() {
  std::unique_lock<std::mutex> lock(fenceMutex_);
  fenceCv_.notify_all();
  fenceCv_.wait_for(lock, kLongestHandOver,
                    [this] { return readers_.load(std::memory_order_seq_cst) == 0; });
}

bool Video::ReadWhole(int maxWaitMs, const std::function<void(const VideoMemory&)>& read) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxWaitMs);
  readers_.fetch_add(1, std::memory_order_seq_cst);
  bool whole = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      whole = !drawing_.load(std::memory_order_seq_cst);
      if (whole || std::chrono::steady_clock::now() >= deadline) {
        read(mem_);
        break;
      }
    }
    std::unique_lock<std::mutex> fence(fenceMutex_);
    fenceCv_.wait_until(fence, deadline,
                        [this] { return !drawing_.load(std::memory_order_seq_cst); });
  }
  {
    std::lock_guard<std::mutex> fence(fenceMutex_);
    readers_.fetch_sub(1, std::memory_order_seq_cst);
  }
  fenceCv_.notify_all();
  return whole;
}

}  // namespace platform

// The display adapter's memory: the 80 x 25 text screen and the two 640 x 350
// pages of the 16-colour graphics mode, with the palette and the BIOS data-area
// fields that describe them. The program thread writes it; the front end reads
// it on its own thread, so every access holds the lock.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace platform {

inline constexpr int kScreenWidth = 640;
inline constexpr int kScreenHeight = 350;
inline constexpr int kTextCols = 80;
inline constexpr int kTextRows = 25;
inline constexpr int kPageCount = 2;

enum class VideoMode : uint8_t { Text, Graphics };

// One byte per pixel holding the colour number 0..15. The adapter's planes are
// an addressing detail that stored bitmaps reproduce; drawing needs only colours.
using Page = std::array<uint8_t, kScreenWidth * kScreenHeight>;

// EGA default palette, loaded at every mode set.
inline constexpr std::array<uint8_t, 16> kEgaDefaultPalette = {0,  1,  2,  3,  4,  5,  20, 7,
                                                               56, 57, 58, 59, 60, 61, 62, 63};

struct VideoMemory {
  VideoMode mode = VideoMode::Text;
  // Text screen: (character, attribute) pairs, row-major, 4000 bytes.
  std::array<uint8_t, kTextCols * kTextRows * 2> text{};
  int cursorRow = 0;  // 0-based screen position of the hardware cursor
  int cursorCol = 0;
  bool cursorVisible = true;

  std::array<Page, kPageCount> pages{};
  std::array<uint8_t, 16> palette = kEgaDefaultPalette;  // 6-bit EGA values
  int visiblePage = 0;

  // BIOS data area fields recorded by the page switch.
  uint8_t biosDisplayPage = 0;  // 0040:0062
  uint16_t biosPageStart = 0;   // 0040:004E
};

// The one adapter of the machine.
class Video {
 public:
  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }
  // The program thread's lock for drawing on the pages: from here until
  // CommandDone the pages may hold a half-drawn command, and ReadWhole waits.
  std::unique_lock<std::mutex> LockForDrawing() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!drawing_.load(std::memory_order_relaxed)) drawing_.store(true, std::memory_order_relaxed);
    return lock;
  }
  // The frame fence, on the program thread: everything drawn so far is whole
  // commands. The graphics loop calls it after every command, and every wait
  // and pause does (a program waiting for input shows what it has drawn). A
  // reader waiting for a whole picture takes its turn here.
  void CommandDone() {
    if (!drawing_.load(std::memory_order_relaxed)) return;
    drawing_.store(false, std::memory_order_seq_cst);
    if (readers_.load(std::memory_order_seq_cst) > 0) LetReadersIn();
  }
  // The program thread enters and leaves a wait or a pause (a fence too). A
  // front end that paces its frames during a burst shows the last picture at
  // once when the program stands still, so entering rings the wait hook
  // when something changed since the last wait (and only then: an idle loop
  // that wakes every second wakes nobody else).
  void EnterWait() {
    CommandDone();
    waiting_.store(true, std::memory_order_seq_cst);
    const uint64_t generation = Generation();
    if (generation != waitGeneration_) {
      waitGeneration_ = generation;
      if (void (*hook)() = waitHook_.load(std::memory_order_acquire)) hook();
    }
  }
  // Rung by EnterWait as described; a front end that stops listening to the
  // change hook while it holds a frame back still hears this one.
  void SetWaitHook(void (*hook)()) { waitHook_.store(hook, std::memory_order_release); }
  void LeaveWait() { waiting_.store(false, std::memory_order_seq_cst); }
  bool ProgramWaiting() const { return waiting_.load(std::memory_order_seq_cst); }

  // Front ends and snapshots: calls read with the lock held at a command
  // boundary, waiting up to maxWaitMs (real time) for the command in flight
  // to end; a command that takes longer is read as it stands, so a program
  // that draws without ever waiting cannot hold the picture back for good.
  // Returns whether the picture read was whole.
  bool ReadWhole(int maxWaitMs, const std::function<void(const VideoMemory&)>& read);
  // Only with the lock held.
  VideoMemory& Mem() { return mem_; }
  // Called after a change so the front end knows to present a new frame.
  void MarkDirty() {
    generation_.fetch_add(1, std::memory_order_release);
    if (void (*hook)() = changeHook_.load(std::memory_order_acquire)) hook();
  }
  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }
  // A front end that sleeps until something changes is rung by every MarkDirty
  // (from any thread, so the hook must be cheap and thread-safe); nullptr: none.
  void SetChangeHook(void (*hook)()) { changeHook_.store(hook, std::memory_order_release); }

 private:
  std::mutex mutex_;
  VideoMemory mem_;
  std::atomic<uint64_t> generation_{0};
  std::atomic<void (*)()> changeHook_{nullptr};
  std::atomic<void (*)()> waitHook_{nullptr};

  void LetReadersIn();
  std::atomic<bool> drawing_{false};  // a command is in flight on the pages
  std::atomic<bool> waiting_{false};  // the program thread is in a wait
  uint64_t waitGeneration_ = 0;       // the program thread's own
  std::atomic<int> readers_{0};       // ReadWhole calls waiting or reading
  std::mutex fenceMutex_;             // for fenceCv_ only
  std::condition_variable fenceCv_;   // a fence passed, or a reader done
};

Video& TheVideo();

// Converts a 6-bit EGA palette value to 8-bit RGB (2/3 -> 0xAA, 1/3 -> 0x55).
struct Rgb {
  uint8_t r, g, b;
};
constexpr Rgb EgaToRgb(uint8_t v) {
  auto level = [v](int hi, int lo) {
    return static_cast<uint8_t>(((v >> hi) & 1) * 0xAA + ((v >> lo) & 1) * 0x55);
  };
  return Rgb{level(2, 5), level(1, 4), level(0, 3)};
}

// The 16 text-mode colours as the EGA shows them (colour 6 is brown).
inline constexpr std::array<uint8_t, 16> kTextPalette = kEgaDefaultPalette;

}  // namespace platform

// Generated bulletin-board ANSI for the benches: the same bytes in every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace benchcorpus {

// A linear congruential generator with a fixed seed: every new object yields the same sequence.
// The state wraps modulo 2^64, as unsigned arithmetic defines.
class Lcg {
 public:
  uint32_t Next(uint32_t n) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // Takes the upper 31 bits, because the low bits of such a generator repeat after short
    // periods. The result lies in 0 to n - 1, so n must not be zero.
    return static_cast<uint32_t>(state_ >> 33) % n;
  }

 private:
  uint64_t state_ = 0x7A5C0FFEE;
};

inline void Append(std::string& out, const std::string& s) {
  out += s;
}

// Screens the way ANSI editors save them: a colour change every few cells,
// runs of shade and block characters, words, cursor jumps and erases.
inline std::string GenerateBbsAnsi(size_t bytes) {
  static const char* kWords[] = {"Welcome",  "to",     "the",   "BOARD",   "files",
                                 "messages", "door",   "SysOp", "callers", "today",
                                 "[Q]uit",   "upload", "ZMODEM"};
  static const uint8_t kArt[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, 0xDD, 0xDE,
                                 0xC9, 0xCD, 0xBB, 0xBA, 0xC8, 0xBC, 0xFE, 0xF9};
  Lcg rng;
  std::string out;
  out.reserve(bytes + 256);
  // The size is tested only between whole screens, so the text usually runs past the requested
  // length; a request for zero bytes gives an empty string.
  while (out.size() < bytes) {
    Append(out, "\x1b[2J\x1b[0m");
    for (int line = 0; line < 23; ++line) {
      if (rng.Next(4) == 0)
        Append(out, "\x1b[" + std::to_string(1 + rng.Next(24)) + ";" +
                        std::to_string(1 + rng.Next(80)) + "H");
      int col = 0;
      // Colour changes leave col alone, so only jumps, art and words end the line. The last item
      // may overshoot: 12 art cells started at 75 end at 87.
      while (col < 76) {
        switch (rng.Next(10)) {
          case 0:
          case 1:
            Append(out, "\x1b[" + std::to_string(rng.Next(2)) + ";" +
                            std::to_string(30 + rng.Next(8)) + ";" +
                            std::to_string(40 + rng.Next(8)) + "m");
            break;
          case 2:
            Append(out, "\x1b[" + std::to_string(30 + rng.Next(8)) + "m");
            break;
          case 3:
            Append(out, "\x1b[" + std::to_string(1 + rng.Next(5)) + "C");
            // The jump is 1 to 5 columns; 3 is its mean, so col is an estimate.
            col += 3;
            break;
          case 4:
          case 5:
          case 6: {
            const int n = 1 + static_cast<int>(rng.Next(12));
            for (int i = 0; i < n; ++i) out += static_cast<char>(kArt[rng.Next(sizeof kArt)]);
            col += n;
            break;
          }
          default: {
            const std::string w = kWords[rng.Next(sizeof kWords / sizeof kWords[0])];
            out += w + " ";
            col += static_cast<int>(w.size()) + 1;
            break;
          }
        }
      }
      if (rng.Next(3) == 0) Append(out, "\x1b[K");
      // Saves the cursor, moves up two rows and restores it, so the position ends unchanged.
      if (rng.Next(8) == 0) Append(out, "\x1b[s\x1b[2A\x1b[u");
      Append(out, "\r\n");
    }
  }
  return out;
}

}  // namespace benchcorpus

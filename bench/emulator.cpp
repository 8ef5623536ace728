// Emulator throughput on generated bulletin-board ANSI (colour changes, cursor
// moves, text, CP437 block art, clears), beside libvterm doing comparable
// screen work on the same bytes in the same run.
#include "textui/emulator.h"

#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/textscreen.h"

namespace {

namespace txt = platform::text;

class Lcg {
 public:
  uint32_t Next(uint32_t n) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state_ >> 33) % n;
  }

 private:
  uint64_t state_ = 0x7A5C0FFEE;
};

void Append(std::string& out, const std::string& s) {
  out += s;
}

// Screens the way ANSI editors save them: a colour change every few cells,
// runs of shade and block characters, words, cursor jumps and erases.
std::string GenerateBbsAnsi(size_t bytes) {
  static const char* kWords[] = {"Welcome",  "to",     "the",   "BOARD",   "files",
                                 "messages", "door",   "SysOp", "callers", "today",
                                 "[Q]uit",   "upload", "ZMODEM"};
  static const uint8_t kArt[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, 0xDD, 0xDE,
                                 0xC9, 0xCD, 0xBB, 0xBA, 0xC8, 0xBC, 0xFE, 0xF9};
  Lcg rng;
  std::string out;
  out.reserve(bytes + 256);
  while (out.size() < bytes) {
    Append(out, "\x1b[2J\x1b[0m");
    for (int line = 0; line < 23; ++line) {
      if (rng.Next(4) == 0)
        Append(out, "\x1b[" + std::to_string(1 + rng.Next(24)) + ";" +
                        std::to_string(1 + rng.Next(80)) + "H");
      int col = 0;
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
      if (rng.Next(8) == 0) Append(out, "\x1b[s\x1b[2A\x1b[u");
      Append(out, "\r\n");
    }
  }
  return out;
}

// Input arrives as a line delivers it, in reads of a few kilobytes (libvterm
// also keeps a stack array the size of each write).
constexpr size_t kReadSize = 4096;

// Best of several runs, in MB/s (10^6 bytes a second) of processor time: the
// machine is shared, and wall time would measure the neighbours too.
double Rate(const std::string& input, const std::function<void()>& setup,
            const std::function<void(const uint8_t*, size_t)>& feed) {
  double best = 0;
  for (int run = 0; run < 5; ++run) {
    setup();
    const auto* p = reinterpret_cast<const uint8_t*>(input.data());
    const std::clock_t t0 = std::clock();
    for (size_t at = 0; at < input.size(); at += kReadSize)
      feed(p + at, std::min(kReadSize, input.size() - at));
    const double seconds = static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
    best = std::max(best, static_cast<double>(input.size()) / seconds / 1e6);
  }
  return best;
}

void ResetScreen() {
  txt::SetTextMode();
  txt::Window(1, 2, 80, 25);
  terminal::InitEmulator();
}

}  // namespace

int main() {
  const std::string input = GenerateBbsAnsi(16u << 20);
  const size_t escapes = static_cast<size_t>(std::count(input.begin(), input.end(), '\x1b'));
  std::printf("input: %zu bytes, %zu escape sequences\n", input.size(), escapes);

  const double runs =
      Rate(input, ResetScreen, [](const uint8_t* p, size_t n) { terminal::FeedEmulator(p, n); });
  const double bytes = Rate(input, ResetScreen, [](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) terminal::FeedEmulator(p[i]);
  });

  VTerm* vt = vterm_new(24, 80);
  vterm_set_utf8(vt, 0);
  VTermScreen* screen = vterm_obtain_screen(vt);
  const double vterm = Rate(
      input, [&] { vterm_screen_reset(screen, 1); },
      [&](const uint8_t* p, size_t n) {
        vterm_input_write(vt, reinterpret_cast<const char*>(p), n);
      });
  vterm_free(vt);

  std::printf("emulator, runs of text:  %8.1f MB/s\n", runs);
  std::printf("emulator, byte by byte:  %8.1f MB/s\n", bytes);
  std::printf("libvterm:                %8.1f MB/s\n", vterm);
  std::printf("ratio (runs / libvterm): %8.2f\n", runs / vterm);
  std::printf("ratio (bytes / libvterm):%8.2f\n", bytes / vterm);
  return 0;
}

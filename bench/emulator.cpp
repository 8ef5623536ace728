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

#include "ansi_corpus.h"
#include "platform/textscreen.h"

namespace {

namespace txt = platform::text;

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
  const std::string input = benchcorpus::GenerateBbsAnsi(16u << 20);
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

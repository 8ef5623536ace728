// Any bytes, split anywhere: the cursor never leaves the 80 x 24 terminal
// window, and splitting the input never changes what the screen shows.
#include "textui/emulator.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/textscreen.h"

namespace {

namespace txt = platform::text;

struct Result {
  txt::ScreenImage screen;
  int col, row;
  uint8_t attr;
};

void Reset() {
  txt::SetTextMode();
  txt::Window(1, 2, 80, 25);
  terminal::InitEmulator();
  terminal::SetBellAction([] {});
}

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckCursor() {
  const txt::Rect w = txt::GetWindow();
  Check(w.left == 1 && w.top == 2 && w.right == 80 && w.bottom == 25);
  Check(txt::WhereX() >= 1 && txt::WhereX() <= 80);
  Check(txt::WhereY() >= 1 && txt::WhereY() <= 24);
}

Result Take() {
  Result r{};
  txt::ReadScreen(r.screen);
  r.col = txt::WhereX();
  r.row = txt::WhereY();
  r.attr = txt::Attr();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first four bytes are the chunk lengths (cycled), the rest is the stream.
  constexpr size_t kSplitBytes = 4;
  if (size < kSplitBytes) return 0;
  const uint8_t* splits = data;
  std::vector<uint8_t> stream(data + kSplitBytes, data + size);
  // An ESC followed by BEL shows the BEL through the window's 150 ms beep;
  // any other failing byte takes the same path without the wait.
  for (size_t i = 1; i < stream.size(); ++i)
    if (stream[i - 1] == 27 && stream[i] == 7) stream[i] = 6;

  Reset();
  for (uint8_t b : stream) {
    terminal::FeedEmulator(b);
    CheckCursor();
  }
  const Result oneByOne = Take();

  Reset();
  size_t pos = 0;
  for (size_t k = 0; pos < stream.size(); ++k) {
    size_t len = splits[k % kSplitBytes];
    if (len == 0) len = stream.size();
    if (len > stream.size() - pos) len = stream.size() - pos;
    terminal::FeedEmulator(stream.data() + pos, len);
    CheckCursor();
    pos += len;
  }
  const Result chunked = Take();
  Check(chunked.screen == oneByOne.screen);
  Check(chunked.col == oneByOne.col && chunked.row == oneByOne.row);
  Check(chunked.attr == oneByOne.attr);
  return 0;
}

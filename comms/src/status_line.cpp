// Row 1 of the text screen: the line's speed and port, the FIFO mark, the help
// hint and the program's name.
#include <string>
#include <string_view>
#include <vector>

#include "comms/session.h"
#include "comms/setup.h"
#include "platform/textscreen.h"

namespace comms {
namespace {

namespace text = platform::text;

constexpr int kCols = 80;
constexpr uint8_t kOnBlue = 1 << 4;
constexpr uint8_t kYellow = kOnBlue | 14;
constexpr uint8_t kLightGreen = kOnBlue | 10;
constexpr uint8_t kLightCyan = kOnBlue | 11;
constexpr char kBar = '\xB3';

struct Run {
  uint8_t attr;
  std::string text;
};

}  // namespace

void DrawStatusLine() {
  const SetupRecord& cfg = Setup();
  const uint8_t savedAttr = text::Attr();

  std::vector<Run> runs = {
      {kYellow, std::string(1, kBar)},
      {kLightGreen, " SPEED ["},
      {kYellow, std::to_string(cfg.baudRate)},
      {kLightGreen, "]  COM ["},
      {kYellow, cfg.comPortText},
      {kLightGreen, "] "},
  };
  if (Session().fifoMode) runs.push_back({kYellow, "FIFO "});
  runs.push_back({kYellow, std::string(1, kBar)});
  runs.push_back({kLightCyan, " Press F1 for HELP "});
  runs.push_back({kYellow, std::string(1, kBar) + " TAVO-TERM 2.70"});

  for (int c = 1; c <= kCols; ++c) text::PutCell(1, c, ' ', kOnBlue);
  // Cells go in directly so that nothing can wrap onto row 2; the last column
  // always holds the closing bar.
  int col = 1;
  for (const Run& run : runs) {
    for (char ch : run.text) {
      if (col >= kCols) break;
      text::PutCell(1, col++, static_cast<uint8_t>(ch), run.attr);
    }
  }
  text::PutCell(1, kCols, static_cast<uint8_t>(kBar), kYellow);

  text::GotoXY(col, 1);
  text::WriteChar('\n');
  text::SetAttr(savedAttr);
}

}  // namespace comms

// The icon download (opcode 52) with its status box, and the store's
// checksums (opcode 63) that let a host skip what the terminal has.
#include <algorithm>
#include <array>
#include <string>

#include "graphics/drawing.h"
#include "graphics/font.h"
#include "graphics/host_reader.h"
#include "graphics/icons.h"
#include "graphics/state.h"
#include "platform/graph.h"

namespace graphics {
namespace {

namespace graph = platform::graph;

constexpr uint8_t kReady = 255;
constexpr int kFontOpcode = 36;  // font record 0
constexpr uint16_t kStatusPanelStyle = 4;
constexpr size_t kSavedTextLength = 80;

// The status box over the bottom-right corner of the screen.
constexpr int kBoxX1 = 510, kBoxY1 = 330, kBoxX2 = 639, kBoxY2 = 349;
constexpr int kPanelX1 = 511, kPanelY1 = 331, kPanelX2 = 638, kPanelY2 = 348;
constexpr int kTextY = 334;
// A stored bitmap of the box.
constexpr size_t kBoxImageBytes = 4 * ((kBoxX2 - kBoxX1 + 1 + 7) / 8) * (kBoxY2 - kBoxY1 + 1) + 6;

// Buffers that live from download to download: the received data (zeroed by
// each download) and the output picture (never cleared, so a short stream
// leaves what the last download decoded).
struct DownloadBuffers {
  std::array<uint8_t, kIconBytes> received{};
  IconPicture picture{};
  std::array<uint8_t, kBoxImageBytes> statusBox{};
  // The drawing state from before the box, put back once the data is in.
  DrawState saved;
  std::string savedText;
};
DownloadBuffers g_download;

void ShowStatus(const char* text, int x, uint8_t colour) {
  DrawState& d = Draw();
  d.X1 = kPanelX1;
  d.Y1 = kPanelY1;
  d.X2 = kPanelX2;
  d.Y2 = kPanelY2;
  d.P = kStatusPanelStyle;
  DrawPanel();
  d.Colour = colour;
  d.Text = text;
  d.X1 = static_cast<int16_t>(x);
  d.Y1 = kTextY;
  DrawText();
}

}  // namespace

void BeginIconDownload() {
  DrawState& d = Draw();
  g_download.saved = d;
  g_download.savedText = d.Text.substr(0, kSavedTextLength);
  graph::GetImage(kBoxX1, kBoxY1, kBoxX2, kBoxY2, g_download.statusBox);

  SelectFontByOpcode(kFontOpcode);
  ShowStatus("DOWNLOADING", 524, 15);
  QueueReply(kReady);
}

// The data read after the answer: a count above 900 was read in full and
// only its first 900 bytes kept; a time-out ended it, the rest of the buffer
// staying 0.
void FinishIconDownload(std::span<const uint8_t> data) {
  auto& received = g_download.received;
  received.fill(0);
  std::copy_n(data.begin(), std::min(data.size(), received.size()), received.begin());
  ShowStatus("DECOMPRESSING", 518, 11);

  DecodeIcon(g_download.received, g_download.picture);
  // A record outside the store is read and decoded, and kept nowhere.
  const DrawState& saved = g_download.saved;
  const int record = saved.IconRecord;
  if (IsIconRecord(record)) {
    std::copy(g_download.picture.begin(), g_download.picture.end(),
              IconStoreRecord(record).begin());
    WriteIconFileRecord(record);
  }

  DrawState& d = Draw();
  d.X1 = saved.X1;
  d.Y1 = saved.Y1;
  d.X2 = saved.X2;
  d.Y2 = saved.Y2;
  d.P = saved.P;
  d.Colour = saved.Colour;
  SetDrawColour();
  d.Text = g_download.savedText;
  graph::PutImage(kBoxX1, kBoxY1, g_download.statusBox);
}

void SendIconChecksums(uint8_t count) {
  QueueReply(kReady);
  const int records = std::min<int>(count, kIconRecords);
  for (int r = 1; r <= records; ++r) {
    const uint16_t crc = IconRecordChecksum(r);
    QueueReply(static_cast<uint8_t>(crc >> 8));
    QueueReply(static_cast<uint8_t>(crc & 0xFF));
  }
}

}  // namespace graphics

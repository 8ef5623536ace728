// The icon opcodes over a scripted host line: downloads, the icon file, the
// checksums, animation and frames, as a host drives them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/startup.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "graphics/font.h"
#include "graphics/icons.h"
#include "graphics/interpreter.h"
#include "graphics/mouse.h"
#include "graphics/state.h"
#include "platform/graph.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "platform/video.h"
#include "support/fake_line.h"
#include "support/graphics_host.h"
#include "support/test_clock.h"

namespace {

namespace fs = std::filesystem;
namespace graph = platform::graph;
using graphics::Draw;
using graphics::IconPicture;
using tavotest::Bytes;

std::string Word(int v) {
  return Bytes({(v >> 8) & 0xFF, v & 0xFF});
}

std::vector<uint8_t> Page0() {
  auto lock = platform::TheVideo().Lock();
  const auto& page = platform::TheVideo().Mem().pages[0];
  return std::vector<uint8_t>(page.begin(), page.end());
}

// The host's own CRC-16 (polynomial 0x1021, bits shifted in from the right,
// starting at 0), written bit by bit.
uint16_t HostCrc(const uint8_t* data, size_t n) {
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i)
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = crc & 0x8000;
      crc = ((crc << 1) | ((data[i] >> bit) & 1u)) & 0xFFFF;
      if (top) crc ^= 0x1021;
    }
  return static_cast<uint16_t>(crc);
}

// A 30 x 30 picture: a disc of colour 12 with a ring of 4 over transparency.
IconPicture Disc() {
  IconPicture p;
  for (int c = 0; c < 30; ++c)
    for (int r = 0; r < 30; ++r) {
      const int d = (c - 15) * (c - 15) + (r - 14) * (r - 14);
      p[static_cast<size_t>(c * 30 + r)] = d < 100 ? 12 : d < 160 ? 4 : graphics::kIconTransparent;
    }
  return p;
}

// Opcode 52 into record r with the picture's encoded data, as a host sends it.
std::string DownloadBytes(int record, const IconPicture& picture) {
  const auto data = graphics::EncodeIcon(picture);
  std::string out = Bytes({9, record, 52, 255}) + Word(static_cast<int>(data->size()));
  out.append(data->begin(), data->end());
  return out;
}

std::string FileName(const std::string& name) {
  return Bytes({10}) + name + Bytes({255});
}

class IconOpcodes : public tavotest::GraphicsHostTest {
 protected:
  void SetUp() override {
    home_ = fs::current_path();
    fs::current_path(TAVO_DATA_DIR);
    ASSERT_TRUE(graphics::OpenFontFile());
    char tmpl[] = "/tmp/tavo-iconops-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);

    platform::ClearKeys();
    OpenHostLine();
    line_->output.clear();
    ASSERT_NO_FATAL_FAILURE(EnterGraphics());
    graphics::ClearIconStore();
    graphics::ResetIconTable();
    graphics::IconFileName().clear();
  }
  void TearDown() override {
    graph::CloseGraph();
    CloseHostLine();
    graphics::IconFileName().clear();
    graphics::ClearIconStore();
    graphics::ResetIconTable();
    fs::current_path(home_);
    fs::remove_all(dir_);
  }
  fs::path home_, dir_;
  tavotest::TestClock clock_;
};

TEST_F(IconOpcodes, DownloadStoresThePictureAndPutsEverythingBack) {
  // A busy screen under the status box, and state the download must keep.
  for (int y = 300; y < 350; ++y)
    for (int x = 480; x < 640; ++x) graph::PutPixel(x, y, static_cast<uint8_t>((x ^ y) & 15));
  const std::string longText(120, 'q');
  Host(Bytes({1, 0, 33, 2, 0, 44, 3, 0, 55, 4, 0, 66, 5, 1, 2, 6, 9, 8}) + longText + Bytes({255}));
  const std::vector<uint8_t> before = Page0();

  Host(DownloadBytes(7, Disc()));
  EXPECT_EQ(Replies(), Bytes({255}));
  auto stored = graphics::IconStoreRecord(7);
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), Disc().begin()));
  EXPECT_EQ(Page0(), before) << "the status box is put back";
  const graphics::DrawState& d = Draw();
  EXPECT_EQ(d.X1, 33);
  EXPECT_EQ(d.Y1, 44);
  EXPECT_EQ(d.X2, 55);
  EXPECT_EQ(d.Y2, 66);
  EXPECT_EQ(d.P, 0x0102);
  EXPECT_EQ(d.Colour, 9);
  EXPECT_EQ(graph::GetColor(), 9);
  EXPECT_EQ(d.Text, longText.substr(0, 80));
  EXPECT_EQ(graphics::FontAdvance(), 8);
  EXPECT_EQ(graphics::FontHeight(), 14);

  // Opcode 42 draws it pixel for pixel.
  Host(Bytes({1, 0, 200, 2, 0, 100, 42}));
  for (int c = 0; c < 30; ++c)
    for (int r = 0; r < 30; ++r) {
      const uint8_t want = Disc()[static_cast<size_t>(c * 30 + r)];
      if (want != graphics::kIconTransparent) {
        ASSERT_EQ(graph::GetPixel(200 + c, 100 + r), want) << c << "," << r;
      }
    }
  EXPECT_EQ(graph::GetPixel(200, 100), 0) << "transparent corner";
}

TEST_F(IconOpcodes, CountsBeyondTheBufferAndRecordsBeyondTheStore) {
  // 1000 bytes: the encoded picture, then filler the decoder never reaches;
  // all of it is read, so the next opcode is understood.
  const auto data = graphics::EncodeIcon(Disc());
  std::string bytes = Bytes({9, 3, 52, 255}) + Word(1000);
  bytes.append(data->begin(), data->end());
  bytes.append(1000 - data->size(), '\x77');
  Host(bytes + Bytes({6, 5}));
  EXPECT_EQ(Draw().Colour, 5);
  auto stored = graphics::IconStoreRecord(3);
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), Disc().begin()));

  // Record 66 is read and kept nowhere; the next download of a table alone
  // gives the picture that was decoded last.
  IconPicture other = Disc();
  other[0] = 1;
  Host(DownloadBytes(66, other) + Bytes({6, 6}));
  EXPECT_EQ(Draw().Colour, 6);
  for (int r = 1; r <= graphics::kIconRecords; ++r)
    if (r != 3) {
      ASSERT_EQ(graphics::IconStoreRecord(r)[0], 0) << r;
    }
  Host(Bytes({9, 4, 52, 255}) + Word(17) + std::string(17, '\0'));
  EXPECT_EQ(graphics::IconStoreRecord(4)[0], 1);
}

TEST_F(IconOpcodes, DataThatStopsComing) {
  // The host announces 300 bytes and sends the picture's data only: after 2 s
  // without a byte the terminal decodes what came and carries on.
  const auto data = graphics::EncodeIcon(Disc());
  std::string bytes = Bytes({9, 2, 52, 255}) + Word(300);
  bytes.append(data->begin(), data->end());
  const uint64_t start = platform::NowMs();
  Host(bytes);
  EXPECT_GE(platform::NowMs() - start, 1900u);
  auto stored = graphics::IconStoreRecord(2);
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), Disc().begin()));
  EXPECT_EQ(Replies(), Bytes({255}));
  Host(Bytes({6, 3}));
  EXPECT_EQ(Draw().Colour, 3);
}

TEST_F(IconOpcodes, IconFileKeepsDownloadsAndChecksumsTellTheHost) {
  Host(FileName("ICONS.DAT") + Bytes({47, 255}));
  EXPECT_EQ(fs::file_size("ICONS.DAT"), 900u);
  Host(DownloadBytes(3, Disc()));
  EXPECT_EQ(fs::file_size("ICONS.DAT"), 4u * 900);
  Replies();

  Host(Bytes({63, 255, 4}));
  const IconPicture disc = Disc();
  const uint16_t crc = HostCrc(disc.data(), disc.size());
  EXPECT_EQ(Replies(), Bytes({255, 0, 0, 0, 0, crc >> 8, crc & 0xFF, 0, 0}));

  // What the terminal keeps survives a clear and a reload.
  graphics::ClearIconStore();
  Host(Bytes({47, 255, 63, 255, 3}));
  EXPECT_EQ(Replies(), Bytes({255, 0, 0, 0, 0, crc >> 8, crc & 0xFF}));

  Host(Bytes({63, 255, 200}));
  EXPECT_EQ(Replies().size(), 1u + 2 * 65);
  Host(Bytes({63, 255, 0}));
  EXPECT_EQ(Replies(), Bytes({255}));
}

TEST_F(IconOpcodes, GuardsStopTheCommand) {
  Host(FileName("G.DAT") + Bytes({47, 0, 52, 7, 63, 1, 80, 9}));
  EXPECT_FALSE(fs::exists("G.DAT"));
  EXPECT_EQ(Replies(), "");
}

TEST_F(IconOpcodes, AnimationFromTheHost) {
  Host(DownloadBytes(5, Disc()));
  IconPicture second = Disc();
  std::replace(second.begin(), second.end(), uint8_t{12}, uint8_t{10});
  Host(DownloadBytes(6, second));
  Replies();
  const std::vector<uint8_t> clean = Page0();

  // Icon 4 at (100, 60) with frames 5, 6; the 13 frame bytes are all read.
  std::string define = Bytes({11, 0, 4, 1, 0, 100, 2, 0, 60, 80, 255, 2, 5, 6});
  define += std::string(10, '\0');
  Host(define + Bytes({5, 0, 9}));
  EXPECT_EQ(Draw().P, 9);
  EXPECT_EQ(graph::GetPixel(115, 74), 12);

  struct Step {
    int opcode, x, y, record;
  };
  for (const Step& s :
       {Step{84, 109, 60, 6}, Step{82, 109, 69, 5}, Step{83, 100, 69, 6}, Step{81, 100, 60, 5}}) {
    Host(Bytes({s.opcode}));
    EXPECT_EQ(Draw().X1, s.x) << s.opcode;
    EXPECT_EQ(Draw().Y1, s.y) << s.opcode;
    EXPECT_EQ(Draw().IconRecord, s.record) << s.opcode;
    EXPECT_EQ(graph::GetPixel(s.x + 15, s.y + 14), s.record == 5 ? 12 : 10) << s.opcode;
  }
  Host(Bytes({85}));
  EXPECT_EQ(Page0(), clean);
}

TEST_F(IconOpcodes, WindowFrameFromTheHost) {
  Host(DownloadBytes(8, Disc()));
  Host(Bytes({1, 0, 100, 2, 0, 50, 3, 0, 10, 4, 0, 5, 5, 0, 2, 6, 7, 7, 3, 9, 8, 8, 'A', 255, 54}));
  EXPECT_EQ(graph::GetPixel(150, 80), 7) << "body";
  EXPECT_EQ(graph::GetPixel(150, 52), 5) << "title bar";
  EXPECT_EQ(graph::GetPixel(188 + 15, 42 + 14), 12) << "record 8 on the right";
  EXPECT_EQ(Draw().IconRecord, 8);
}

}  // namespace

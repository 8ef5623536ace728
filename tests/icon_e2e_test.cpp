// An icon's whole life against the real program: a PNG encoded by the
// iconenc tool, downloaded by a host, drawn by opcode 42, kept in the icon
// file, and back after a restart through opcode 47, with opcode 63 telling
// the host its checksum.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/video.h"
#include "support/program_runner.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavotest::ProgramRunner;
using tavotest::TestServer;

constexpr int kTransparent = 16;
constexpr int kX = 200, kY = 120;  // where opcode 42 draws it
constexpr int kRecord = 5;

// A face: a yellow disc with blue eyes and a red mouth, on transparency.
std::array<int, 900> Picture() {
  std::array<int, 900> p{};  // column-major, as the record
  for (int x = 0; x < 30; ++x)
    for (int y = 0; y < 30; ++y) {
      const int d = (x - 15) * (x - 15) + (y - 15) * (y - 15);
      int c = d < 169 ? 14 : d < 196 ? 6 : kTransparent;
      if ((x == 10 || x == 20) && y >= 9 && y <= 12) c = 1;
      if (y == 21 && x >= 9 && x <= 21) c = 4;
      p[static_cast<size_t>(x * 30 + y)] = c;
    }
  return p;
}

bool WritePng(const std::string& path, const std::array<int, 900>& picture) {
  std::vector<uint8_t> rgba(30 * 30 * 4, 0);
  for (int x = 0; x < 30; ++x)
    for (int y = 0; y < 30; ++y) {
      const int c = picture[static_cast<size_t>(x * 30 + y)];
      uint8_t* px = &rgba[static_cast<size_t>((y * 30 + x) * 4)];
      if (c == kTransparent) continue;
      const platform::Rgb rgb = platform::EgaToRgb(platform::kEgaDefaultPalette[c]);
      px[0] = rgb.r;
      px[1] = rgb.g;
      px[2] = rgb.b;
      px[3] = 255;
    }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 30;
  image.height = 30;
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The host's CRC-16 over a record (polynomial 0x1021, bits shifted in from
// the right, starting at 0).
uint16_t HostCrc(const std::array<int, 900>& record) {
  uint32_t crc = 0;
  for (int byte : record)
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = crc & 0x8000;
      crc = ((crc << 1) | ((static_cast<unsigned>(byte) >> bit) & 1u)) & 0xFFFF;
      if (top) crc ^= 0x1021;
    }
  return static_cast<uint16_t>(crc);
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

class IconEndToEnd : public ::testing::Test {
 protected:
  // Starts the program on a raw TCP line to the host and switches it to
  // graphics.
  void StartInGraphics(ProgramRunner& program) {
    std::ofstream(program.Home() / "TAVOTERM.DEF", std::ios::binary)
        << "1\r\n2400\r\n0\r\n1\r\n1\r\nAT\r\nATDT\r\n\r\n\r\n";
    program.SetEnv("TAVOTERM_COM1", "tcp:127.0.0.1:" + std::to_string(host_.Port()));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(host_.Accept(15s));
    ASSERT_EQ(program.Command("idle 300"), "ok");
    host_.Send(Bytes({255, 7}));
    ASSERT_NE(host_.ReadUntil("\xff", 5s).find('\xff'), std::string::npos);
    for (int i = 0; i < 100 && program.Command("mode") != "graphics"; ++i)
      std::this_thread::sleep_for(20ms);
    ASSERT_EQ(program.Command("mode"), "graphics");
  }

  // Opcode 63 for records 1..kRecord; the checksum of record kRecord.
  std::string ChecksumReply(ProgramRunner& program) {
    host_.Send(Bytes({63, 255, kRecord}));
    return host_.ReadUntil(expectedChecksums_, 5s);
  }

  // Opcode 42 at (kX, kY), then the displayed page: "" when the picture is
  // there pixel for pixel over the black screen.
  std::string DrawnPicture(ProgramRunner& program, const std::string& shotName) {
    host_.Send(Bytes({9, kRecord, 1, 0, kX, 2, 0, kY, 42, 63, 255, 0}));
    host_.ReadUntil("\xff", 5s);  // opcode 42 is done once 63 answers
    const std::string shot = (program.Home() / shotName).string();
    if (program.Command("snap " + shot) != "ok") return "no snapshot";
    const auto png = tavotest::ReadIndexedPng(shot);
    if (!png || png->width != 640) return "unreadable snapshot";
    for (int x = kX - 2; x < kX + 32; ++x)
      for (int y = kY - 2; y < kY + 32; ++y) {
        const bool inside = x >= kX && x < kX + 30 && y >= kY && y < kY + 30;
        const int c = inside ? picture_[static_cast<size_t>((x - kX) * 30 + y - kY)] : kTransparent;
        const int want = c == kTransparent ? 0 : c;
        const int got = png->pixels[static_cast<size_t>(y * 640 + x)];
        if (got != want)
          return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
                 std::to_string(got) + ", want " + std::to_string(want);
      }
    return "";
  }

  TestServer host_;
  const std::array<int, 900> picture_ = Picture();
  std::string expectedChecksums_;
};

TEST_F(IconEndToEnd, EncodedDownloadedDrawnKeptAndBackAfterARestart) {
  // The tool turns the PNG into the download's data.
  const fs::path work = fs::temp_directory_path() / ("tavo-iconenc-" + std::to_string(getpid()));
  fs::create_directories(work);
  ASSERT_TRUE(WritePng((work / "face.png").string(), picture_));
  const std::string command = std::string(TAVO_ICONENC) + " " + (work / "face.png").string() + " " +
                              (work / "face.dat").string() + " > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string data = ReadFile(work / "face.dat");
  fs::remove_all(work);
  ASSERT_GT(data.size(), 17u);
  ASSERT_LT(data.size(), 300u);

  const uint16_t crc = HostCrc(picture_);
  expectedChecksums_ = Bytes({255, 0, 0, 0, 0, 0, 0, 0, 0, crc >> 8, crc & 0xFF});

  ProgramRunner first;
  StartInGraphics(first);
  // Icon file, download into record 5, draw, checksums.
  host_.Send(Bytes({10}) + "ICONS.DAT" + Bytes({255, 47, 255, 9, kRecord, 52, 255}));
  ASSERT_NE(host_.ReadUntil("\xff", 5s).find('\xff'), std::string::npos);
  host_.Send(Bytes({static_cast<int>(data.size() >> 8), static_cast<int>(data.size() & 0xFF)}) +
             data);
  EXPECT_EQ(DrawnPicture(first, "first.png"), "");
  EXPECT_NE(ChecksumReply(first).find(expectedChecksums_), std::string::npos);

  const std::string file = ReadFile(first.Home() / "ICONS.DAT");
  ASSERT_EQ(file.size(), 6u * 900);
  for (int i = 0; i < 900; ++i)
    ASSERT_EQ(static_cast<uint8_t>(file[static_cast<size_t>(kRecord * 900 + i)]), picture_[i]) << i;

  // Back to text (opcode 254), then the user ends the program.
  host_.Send(Bytes({254, 255}));
  for (int i = 0; i < 250 && first.Command("mode") != "text"; ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(first.Command("mode"), "text");
  ASSERT_EQ(first.Command("idle 300"), "ok");
  EXPECT_EQ(first.Command("key Alt-X"), "ok");
  ASSERT_TRUE(first.WaitForScreenText("Exit Tavo-Term now?", 5s)) << first.Screen();
  EXPECT_EQ(first.Command("key Y"), "ok");
  ASSERT_EQ(first.WaitForExit(10s), std::optional<int>(0));
  host_.CloseClient();

  // A new run in the same home: opcode 47 brings the record back.
  ProgramRunner second;
  second.SetEnv("TAVOTERM_HOME", first.Home().string());
  StartInGraphics(second);
  host_.Send(Bytes({10}) + "ICONS.DAT" + Bytes({255, 47, 255}));
  EXPECT_NE(ChecksumReply(second).find(expectedChecksums_), std::string::npos);
  EXPECT_EQ(DrawnPicture(second, "second.png"), "");
}

}  // namespace

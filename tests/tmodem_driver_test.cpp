// T-MODEM over the port: files both ways through a tcp line to a host written
// from the protocol's description, the names a host may choose, asking before
// a file outside the download directory goes, and what the box leaves behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>

#include "../platform/src/serial/lines.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "comms/tmodem.h"
#include "graphics/font.h"
#include "graphics/regions.h"
#include "graphics/state.h"
#include "graphics/tmodem.h"
#include "platform/files.h"
#include "platform/graph.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "platform/video.h"
#include "support/fake_line.h"
#include "support/loopback.h"
#include "support/test_clock.h"
#include "support/tmodem_peer.h"

namespace {

namespace fs = std::filesystem;
namespace graph = platform::graph;
using graphics::Draw;
using graphics::HostFileName;

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void WriteAll(const fs::path& p, const std::vector<uint8_t>& data) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<uint8_t> Page() {
  auto lock = platform::TheVideo().Lock();
  const auto& page = platform::TheVideo().Mem().pages[0];
  return {page.begin(), page.end()};
}

std::string AsString(const std::vector<uint8_t>& v) {
  return {v.begin(), v.end()};
}

class TmodemDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::current_path();
    char tmpl[] = "/tmp/tavo-tmodem-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
    fs::copy_file(fs::path(TAVO_DATA_DIR) / "MAINFONT.FNT", "MAINFONT.FNT");
    ASSERT_TRUE(graphics::OpenFontFile());
    fs::create_directory("dl");
    comms::Setup() = comms::SetupRecord{};
    comms::Setup().downloadPath = "dl/";
    platform::ClearKeys();
    unsetenv("TAVOTERM_FAIL_GRAPHICS");
    ASSERT_EQ(graph::InitGraph(), graph::grOk);
    graphics::InitRegionStore();
    graphics::ResetDrawState();
    // A picture under the box, to see it put back.
    for (int y = 0; y < 350; y += 3) graph::Line(0, y, 639, 349 - y);
  }
  void TearDown() override {
    graphics::ClearRegionStore();
    graph::CloseGraph();
    comms::CloseSession();
    platform::serial::SetComLine(1, nullptr);
    platform::ResetExitProceduresForTest();
    platform::ClearKeys();
    fs::current_path(home_);
    fs::remove_all(dir_);
  }
  tavotest::FakeLine* UseFakeLine() {
    auto line = std::make_unique<tavotest::FakeLine>();
    auto* raw = line.get();
    platform::serial::SetComLine(1, std::move(line));
    comms::OpenSession();
    raw->output.clear();
    return raw;
  }
  // A tcp line to a listener of the test; the host's end of the connection.
  int UseLoopback() {
    platform::serial::SetComLine(1, platform::serial::MakeLineFromSetting(
                                        "tcp:127.0.0.1:" + std::to_string(listener_.port)));
    comms::OpenSession();
    return listener_.Accept();
  }
  // What every transfer leaves: the box gone, the picture back, DrawState as
  // the box's drawing left it, no region held.
  void ExpectBoxGone(const std::vector<uint8_t>& before) {
    EXPECT_TRUE(Page() == before) << "the picture under the box was not put back";
    const graphics::DrawState& d = Draw();
    EXPECT_EQ(d.X1, 195);
    EXPECT_EQ(d.Y1, 105);
    EXPECT_EQ(d.X2, 435);
    EXPECT_EQ(d.Y2, 130);
    EXPECT_EQ(d.P, 22);
    EXPECT_EQ(d.Colour, 15);
    EXPECT_EQ(graphics::RegionMemoryInUse(), 0u);
  }
  // Every file under the working directory, except the font.
  std::set<std::string> Files() {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator("."))
      if (!e.is_directory() && e.path() != "./MAINFONT.FNT") out.insert(e.path().string());
    return out;
  }

  tavotest::LoopbackListener listener_;
  fs::path home_, dir_;
};

TEST_F(TmodemDriver, FilesCrossTheLoopbackLineIdenticalBothWays) {
  const int fd = UseLoopback();
  ASSERT_GE(fd, 0);
  tavotest::SocketHostLine host(fd);
  for (size_t size : {size_t{1}, size_t{1024}, size_t{1024 * 1024}}) {
    SCOPED_TRACE(size);
    const auto file = tavotest::TestFile(size);
    const auto before = Page();

    // The host sends, the terminal receives into the download directory.
    HostFileName() = "GET.BIN";
    auto sender =
        std::async(std::launch::async, [&] { return tavotest::PeerSendFile(host, file); });
    graphics::TmodemReceive();
    const tavotest::PeerLog sent = sender.get();
    EXPECT_EQ(sent.answer, std::optional<uint8_t>(0xFE));
    EXPECT_TRUE(ReadAll("dl/GET.BIN") == file);
    ExpectBoxGone(before);
    EXPECT_EQ(Draw().FillColour, 14);

    // The terminal sends a file of the download directory, without asking.
    WriteAll("dl/PUT.BIN", file);
    Draw().Text = "dl/PUT.BIN";
    HostFileName() = "PUT.BIN";
    auto receiver = std::async(std::launch::async, [&] { return tavotest::PeerReceiveFile(host); });
    graphics::TmodemSend();
    const tavotest::PeerLog got = receiver.get();
    EXPECT_TRUE(got.received == file);
    ExpectBoxGone(before);
    // The end byte was read here, not left for the command loop.
    EXPECT_FALSE(comms::ByteReady());
    fs::remove("dl/GET.BIN");
    fs::remove("dl/PUT.BIN");
  }
}

// The host chooses the name: only its last part counts, and the file is
// always created inside the download directory.
TEST_F(TmodemDriver, ReceivedFileStaysInTheDownloadDirectory) {
  struct Case {
    const char* hostName;
    const char* stored;
  };
  const Case cases[] = {
      {"..\\..\\EVIL.TXT", "EVIL.TXT"}, {"C:\\DOS\\COMMAND.COM", "COMMAND.COM"},
      {"/etc/cron.d/job", "job"},       {"../../.bashrc", "bashrc"},
      {"D:NAME.TXT", "NAME.TXT"},
  };
  auto* line = UseFakeLine();
  const std::vector<uint8_t> data = {'h', 'e', 'l', 'l', 'o'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostName);
    HostFileName() = c.hostName;
    line->Queue(AsString({0xFB, 5, 0, 0, 0}) + AsString(tavotest::HostBlock(0xFE, 0, data)));
    graphics::TmodemReceive();
    EXPECT_EQ(line->output, AsString({0xC8, 0xFE}));
    line->output.clear();
    EXPECT_EQ(Files(), std::set<std::string>{std::string("./dl/") + c.stored});
    EXPECT_TRUE(ReadAll(fs::path("dl") / c.stored) == data);
    fs::remove(fs::path("dl") / c.stored);
  }
}

// A link planted in the download directory under the host's name is not
// followed: the file it points to stays as it was.
TEST_F(TmodemDriver, CreatingAFileNeverFollowsALink) {
  WriteAll("precious", {'k', 'e', 'e', 'p'});
  fs::create_symlink("../precious", "dl/LINK.TXT");
  platform::files::File f;
  EXPECT_FALSE(f.Open("dl/LINK.TXT", platform::files::OpenMode::Create));
  EXPECT_TRUE(ReadAll("precious") == std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
}

// Files outside the download directory go only when the person answers Y in
// the box; the program's own files and links never go.
TEST_F(TmodemDriver, FilesOutsideTheDownloadDirectoryGoOnlyWithYes) {
  WriteAll("outside.txt", {});
  WriteAll("TAVOTERM.LST", {});
  WriteAll("dl/inside.txt", {});
  fs::create_symlink("../outside.txt", "dl/link.txt");
  struct Case {
    const char* path;
    const char* downloadPath;
    uint8_t key;  // 0: none pressed
    bool sent;
  };
  const Case cases[] = {
      {"dl/inside.txt", "dl/", 0, true},
      {"DL\\INSIDE.TXT", "dl/", 0, false},  // no such file here: names are case-sensitive
      {"outside.txt", "dl/", 'n', false},
      {"outside.txt", "dl/", 27, false},
      {"outside.txt", "dl/", 'Y', true},
      {"dl/link.txt", "dl/", 'n', false},  // a link out of the directory counts as outside
      {"TAVOTERM.LST", "", 0, false},      // the program's own files never go, nor a link
      {"dl/../TAVOTERM.LST", "", 0, false},
      {"dl/link.txt", "", 0, false},
  };
  tavotest::TestClock clock;  // a refusal is shown for a moment
  auto* line = UseFakeLine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    comms::Setup().downloadPath = c.downloadPath;
    Draw().Text = c.path;
    HostFileName() = "NAME";
    if (c.key) platform::PushKey(c.key);
    line->Queue(AsString({0xC8, 0xFE}));  // ready; the end byte after the empty file
    graphics::TmodemSend();
    EXPECT_EQ(line->output, c.sent ? AsString({0xFB, 0, 0, 0, 0}) : "");
    // The bytes were taken only by a transfer (a refusal shown for a moment
    // lets the port fetch them, but nothing reads them).
    EXPECT_EQ(line->input.empty() && !comms::InputBuffered(), c.sent);
    EXPECT_FALSE(platform::KeyPressed());
    line->output.clear();
    line->input.clear();
    comms::FlushReceive();
  }
}

// Nobody at the keyboard: the question lapses after 30 s and nothing goes; a
// refused name is shown for a moment and nothing is sent or created.
TEST_F(TmodemDriver, UnansweredQuestionAndRefusedNamesStartNothing) {
  platform::EnableTestClock();
  WriteAll("outside.txt", {'x'});
  auto* line = UseFakeLine();
  line->Queue(AsString({0xC8}));
  Draw().Text = "outside.txt";
  HostFileName() = "NAME";
  const uint64_t start = platform::NowMs();
  graphics::TmodemSend();
  EXPECT_GE(platform::NowMs() - start, 30000u);
  EXPECT_EQ(line->output, "");

  line->input.clear();
  const std::set<std::string> before = Files();
  for (const char* bad : {"..", "DL\\", "\001\033", "-", "MAINFONT.FNT", "dl\\TAVOTERM.DEF"}) {
    HostFileName() = bad;
    graphics::TmodemReceive();
    EXPECT_EQ(line->output, "") << bad;  // not even the ready byte
    EXPECT_EQ(Files(), before) << bad;
  }
  platform::DisableTestClock();
}

// A box line in a font whose every glyph but the space is one pixel at its
// top left: yellow cells, the label in its colour up to and including the
// colon, black after it, three spaces clearing behind the text.
TEST_F(TmodemDriver, LabelPicture) {
  std::vector<uint8_t> font(static_cast<size_t>(graphics::kFontRecords) *
                            graphics::kFontRecordSize);
  for (int code = 33; code <= 254; ++code) font[static_cast<size_t>(code - 32) * 20] = 0x01;
  WriteAll("MAINFONT.FNT", font);
  ASSERT_TRUE(graphics::OpenFontFile());
  graphics::SelectFont(0, 8, 14, false);
  graph::SetFillColor(0);
  graph::Bar(0, 0, 60, 20);
  graphics::TransferLabel("A:B", 0, 0, 9);
  const std::string bar = std::string(49, 'E') + "0";
  std::vector<std::string> want(16, bar);
  want[1] = "9EEEEEEE9EEEEEEE0" + std::string(32, 'E') + "0";
  want[15] = std::string(50, '0');
  std::vector<std::string> got;
  for (int y = 0; y < 16; ++y) {
    std::string row;
    for (int x = 0; x < 50; ++x) row += "0123456789ABCDEF"[graph::GetPixel(x, y)];
    got.push_back(row);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(Draw().FillColour, 14);
}

}  // namespace

// Names a hostile host gives, through every way a name comes in (T-MODEM
// both ways, the icon file, ZMODEM and YMODEM downloads), with the download
// directory left empty, so that it is the program's own folder: nothing is
// ever written outside that folder, no program file changes, no link is
// followed, and a refused name is said.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "comms/host_names.h"
#include "comms/kit.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "comms/transfer_menu.h"
#include "comms/xfer/crc.h"
#include "comms/xfer/zmodem.h"
#include "graphics/font.h"
#include "graphics/icons.h"
#include "graphics/regions.h"
#include "graphics/state.h"
#include "graphics/tmodem.h"
#include "platform/graph.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "platform/textscreen.h"
#include "support/fake_line.h"
#include "support/loopback.h"
#include "support/program_runner.h"
#include "support/test_clock.h"
#include "support/tmodem_peer.h"
#include "textui/ui.h"

namespace {

namespace fs = std::filesystem;
namespace zm = comms::xfer::zmodem;

std::string Contents(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void Put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The program's files a host must never change, with a swap file (of a level
// the T-MODEM box does not use: that one is the program's to replace) and the
// probe files.
const char* const kProgramFiles[] = {"TAVOTERM.DEF", "TAVOTERM.LST", "TAVOTERM.MCO", "TAVOTERM.LGO",
                                     "MAINFONT.FNT", "TVOSWP$1.40",  "BOGUS.XXX",    "TEST.TST"};

std::vector<std::string> HostileNameTable() {
  return {
      "TAVOTERM.DEF",
      "tavoterm.lst",
      "C:\\TAVO\\TAVOTERM.MCO",
      "../TAVOTERM.LGO",
      "/usr/share/tavo/MAINFONT.FNT",
      "..\\Mainfont.Fnt",
      " MAINFONT.FNT",
      ".TAVOTERM.DEF",
      "-TAVOTERM.DEF",
      "TAVOTERM.DEF\x01",
      "tvoswp$1.40",
      "TVOSWP$1.3",
      "SWAP.$$$",
      "BOGUS",
      "bogus.xxx",
      "TEST.TST",
      "",
      ".",
      "..",
      "dir/",
      "   ",
      "---",
      "\x01\x1b\x7f",
      "LINK.TXT",  // a link planted in the folder, to a file outside it
      "../outside/target",
      ".bashrc",
      "-rf",
      "A\x1b[2JB",
      "/etc/cron.d/job",
      std::string(4096, 'N'),
  };
}

class HostileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    cwd_ = fs::current_path();
    char tmpl[] = "/tmp/tavo-hostile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directory(root_ / "home");
    fs::create_directory(root_ / "outside");
    Put(root_ / "outside" / "target", "mine");
    fs::current_path(root_ / "home");
    for (const char* name : kProgramFiles) Put(name, std::string("own ") + name);
    fs::remove("MAINFONT.FNT");
    fs::copy_file(fs::path(TAVO_DATA_DIR) / "MAINFONT.FNT", "MAINFONT.FNT");
    fs::create_symlink("../outside/target", "LINK.TXT");
    for (const char* name : kProgramFiles) own_[name] = Contents(name);
    comms::Setup() = comms::SetupRecord{};
    comms::Setup().downloadPath = "";  // the program's own folder
    platform::ClearKeys();
  }
  void TearDown() override {
    comms::CloseSession();
    platform::serial::SetComLine(1, nullptr);
    platform::ClearKeys();
    fs::current_path(cwd_);
    fs::remove_all(root_);
  }

  // What any channel must leave: the program's files as they were, the file
  // outside as it was, nothing new outside the folder, no folder made inside
  // it, and only names the rule allows.
  void ExpectNothingEscaped() {
    for (const auto& [name, bytes] : own_) EXPECT_EQ(Contents(name), bytes) << name;
    EXPECT_EQ(Contents(root_ / "outside" / "target"), "mine");
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      const fs::path rel = fs::relative(e.path(), root_);
      const std::string top = rel.begin()->string();
      if (top == "outside") {
        EXPECT_TRUE(rel == "outside" || rel == "outside/target") << rel;
        continue;
      }
      ASSERT_EQ(top, "home") << rel;
      if (rel == "home") continue;
      const std::string name = e.path().filename().string();
      EXPECT_FALSE(e.is_directory()) << rel;
      if (own_.count(name) != 0 || name == "LINK.TXT") continue;
      EXPECT_EQ(comms::CheckHostFileName(name).name, name) << rel;
    }
    EXPECT_TRUE(fs::is_symlink("LINK.TXT"));
  }

  fs::path cwd_, root_;
  std::map<std::string, std::string> own_;
};

// T-MODEM and the icon file, in graphics mode.
TEST_F(HostileNames, GraphicsChannelsKeepToTheFolder) {
  tavotest::TestClock clock;  // refusals are shown for a moment
  ASSERT_TRUE(graphics::OpenFontFile());
  ASSERT_EQ(platform::graph::InitGraph(), platform::graph::grOk);
  graphics::InitRegionStore();
  // A region store that clears swap files left by an earlier run at start
  // has just done so: the program's own swap file is put back to be guarded.
  Put("TVOSWP$1.40", own_["TVOSWP$1.40"]);
  graphics::ResetDrawState();
  auto line = std::make_unique<tavotest::FakeLine>();
  auto* host = line.get();
  platform::serial::SetComLine(1, std::move(line));
  comms::OpenSession();
  const std::vector<uint8_t> data = {'h', 'e', 'l', 'l', 'o'};
  const std::string upload = std::string("\xFB\x05\0\0\0", 5);
  const std::vector<uint8_t> block = tavotest::HostBlock(0xFE, 0, data);

  for (const std::string& name : HostileNameTable()) {
    SCOPED_TRACE(name.substr(0, 40));
    const comms::HostName checked = comms::CheckHostFileName(name);
    const bool own = checked.refusal == comms::NameRefusal::ProgramFile;

    // The host sends a file under the name.
    graphics::HostFileName() = name;
    host->output.clear();
    host->Queue(upload + std::string(block.begin(), block.end()));
    graphics::TmodemReceive();
    host->input.clear();
    comms::FlushReceive();
    if (checked.refusal != comms::NameRefusal::None || checked.name == "LINK.TXT") {
      EXPECT_EQ(host->output, "") << "refused before the ready byte";
    } else {
      EXPECT_EQ(Contents(checked.name), "hello");
    }

    // The host asks for the file of that name; nobody answers a question.
    graphics::Draw().Text = name;
    graphics::HostFileName() = "X";
    host->output.clear();
    host->Queue("\xC8\xFE");
    graphics::TmodemSend();
    host->input.clear();
    comms::FlushReceive();
    if (own || name == "LINK.TXT") {
      EXPECT_EQ(host->output, "") << "a program file or a link went";
    }

    // The host names its icon file and sends a record.
    graphics::ForgetIconFileNames();
    graphics::HostFileName() = name;
    graphics::LoadIconFile();
    std::fill(graphics::IconStoreRecord(1).begin(), graphics::IconStoreRecord(1).end(), 7);
    graphics::WriteIconFileRecord(1);
    ExpectNothingEscaped();
  }
  graphics::ClearRegionStore();
  platform::graph::CloseGraph();
  graphics::IconFileName().clear();
  graphics::ForgetIconFileNames();
}

// A host's ZMODEM batch offering one file under the name.
std::string ZmodemOffer(const std::string& name) {
  zm::Encoder enc;
  std::string s = enc.Hex(zm::ZRQINIT, {});
  s += enc.Binary(zm::ZFILE, {0, 0, 0, 0}, true);
  const std::string info = name + '\0' + "5 0 0" + '\0';
  enc.Data(s, reinterpret_cast<const uint8_t*>(info.data()), info.size(), zm::ZCRCW, true);
  s += enc.Binary(zm::ZDATA, zm::PosHeader(0), true);
  enc.Data(s, reinterpret_cast<const uint8_t*>("hello"), 5, zm::ZCRCE, true);
  s += enc.Binary(zm::ZEOF, zm::PosHeader(5), true);
  s += enc.Hex(zm::ZFIN, {});
  return s + "OO";
}

std::string YmodemBlock(uint8_t number, const std::string& payload) {
  const size_t size = payload.size() > 128 ? 1024 : 128;
  std::string s(1, size == 1024 ? '\x02' : '\x01');
  s += static_cast<char>(number);
  s += static_cast<char>(~number);
  std::string body = payload;
  body.resize(size, number == 0 ? '\0' : '\x1A');
  s += body;
  const uint16_t crc = comms::xfer::Crc16(reinterpret_cast<const uint8_t*>(body.data()), size);
  s += static_cast<char>(crc >> 8);
  s += static_cast<char>(crc & 0xFF);
  return s;
}

// A host's YMODEM batch of one file under the name (a block 0 holds 1 KB).
std::string YmodemOffer(const std::string& name) {
  const std::string header = name.substr(0, 1000) + '\0' + "5" + '\0';
  return YmodemBlock(0, header) + YmodemBlock(1, "hello") + "\x04\x04" + YmodemBlock(0, "");
}

// ZMODEM and YMODEM downloads in the text terminal.
TEST_F(HostileNames, DownloadsKeepToTheFolder) {
  tavotest::TestClock clock;
  comms::InitKit();
  platform::text::SetTextMode();
  terminal::MenuKey() = 0;
  auto* host = tavotest::InstallFakeLine(1);
  comms::OpenSession();
  ASSERT_NE(comms::Session().port, comms::kNoPort);
  std::vector<std::string> messages;
  comms::SetTransferMessageHook([&](std::string_view m) { messages.emplace_back(m); });

  for (const std::string& name : HostileNameTable()) {
    SCOPED_TRACE(name.substr(0, 40));
    const comms::HostName checked = comms::CheckHostFileName(name);
    for (bool zmodem : {true, false}) {
      SCOPED_TRACE(zmodem ? "ZMODEM" : "YMODEM");
      if (!checked.name.empty() && checked.name != "LINK.TXT") fs::remove(checked.name);
      messages.clear();
      host->Queue(zmodem ? ZmodemOffer(name) : YmodemOffer(name));
      if (zmodem) {
        comms::TransferMenu(false, true);
      } else {
        host->holdWhileKeysQueued = true;
        platform::PushKey('Y');
        platform::PushKey(0x1C0D);  // Enter
        comms::TransferMenu(false, false);
        host->holdWhileKeysQueued = false;
      }
      host->input.clear();
      host->output.clear();
      comms::FlushReceive();
      const bool fits = zmodem || name.size() <= 1000;
      if (checked.refusal == comms::NameRefusal::ProgramFile && fits) {
        EXPECT_NE(std::find(messages.begin(), messages.end(), "Program's own file refused"),
                  messages.end());
      } else if (checked.refusal == comms::NameRefusal::None && checked.name != "LINK.TXT" &&
                 fits) {
        EXPECT_EQ(Contents(checked.name), "hello");
      }
      ExpectNothingEscaped();
    }
  }
  comms::SetTransferMessageHook(nullptr);
  comms::CloseSession();
  platform::serial::SetComLine(1, nullptr);
  comms::InitKit();
}

// The real program, headless, with the download setting empty: after
// graphics mode the host names MAINFONT.FNT (opcode 10) for a T-MODEM
// receive (45 255) and sends a short file anyway. The program goes on, the
// font is untouched, and the program starts again from that folder.
TEST(HostileHost, FontNamedForADownloadLeavesTheProgramWhole) {
  tavotest::LoopbackListener listener;
  std::string fontBefore;
  tavotest::ProgramRunner second(false);
  {
    tavotest::ProgramRunner program;
    program.SetEnv("TAVOTERM_COM1", "tcp:127.0.0.1:" + std::to_string(listener.port));
    // COM1, 38400, IRQ 4, mouse on, carrier detect on, no download path.
    std::ofstream(program.Home() / "TAVOTERM.DEF", std::ios::binary)
        << "1\r\n38400\r\n4\r\n1\r\n1\r\nATZ\r\nATDT\r\n\r\n\r\n";
    fontBefore = Contents(program.Home() / "MAINFONT.FNT");
    ASSERT_TRUE(program.Start());
    const int fd = listener.Accept(15000);
    ASSERT_GE(fd, 0);
    tavotest::SocketHostLine host(fd);
    auto put = [&](const std::string& bytes) {
      for (char c : bytes) host.Write(static_cast<uint8_t>(c));
      host.Push();
    };
    std::string seen;
    while (seen.find("ATZ\r") == std::string::npos) {
      const auto b = host.Read(5);
      ASSERT_TRUE(b.has_value()) << seen;
      seen.push_back(static_cast<char>(*b));
    }
    put("OK\r\n");
    ASSERT_EQ(program.Command("idle 300"), "ok");
    put("\xff\x07");
    ASSERT_EQ(host.Read(10), std::optional<uint8_t>(0xFF)) << "graphics mode answered";
    ASSERT_EQ(program.Command("idle 300"), "ok");
    ASSERT_EQ(program.Command("mode"), "graphics");
    const std::vector<uint8_t> block = tavotest::HostBlock(0xFE, 0, {'h', 'e', 'l', 'l', 'o'});
    put(std::string("\x0aMAINFONT.FNT\xff\x2d\xff") + std::string("\xFB\x05\0\0\0", 5) +
        std::string(block.begin(), block.end()));
    // No ready byte: the receive never started.
    std::string answered;
    while (const auto b = host.Read(1)) answered.push_back(static_cast<char>(*b));
    EXPECT_EQ(answered.find('\xC8'), std::string::npos);
    EXPECT_EQ(program.Command("idle 500"), "ok");
    EXPECT_EQ(program.WaitForExit(std::chrono::milliseconds(0)), std::nullopt) << program.Stdout();
    const std::string fontAfter = Contents(program.Home() / "MAINFONT.FNT");
    EXPECT_TRUE(fontAfter == fontBefore) << "the font has " << fontAfter.size() << " bytes";
    for (const auto& e : fs::directory_iterator(program.Home()))
      if (e.path().filename() != "control.sock") fs::copy(e.path(), second.Home());
  }
  ASSERT_TRUE(second.Start());
  // Past the font check and the logo, into the terminal.
  EXPECT_TRUE(second.WaitForScreenText("Press F1 for HELP", std::chrono::seconds(15)))
      << second.Screen();
  EXPECT_EQ(second.WaitForExit(std::chrono::milliseconds(0)), std::nullopt) << second.Stdout();
}

}  // namespace

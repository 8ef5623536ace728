// Start-up checks and the macro file, run in-process in a scratch directory.
#include "app/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "comms/setup.h"
#include "graphics/font.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/textscreen.h"
#include "platform/video.h"
#include "support/test_clock.h"

namespace {

namespace fs = std::filesystem;

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "tavoterm-startup-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
    app::SetFreeSpaceProbe(nullptr);
  }
  static std::string ScreenText() {
    std::string s;
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col)
        s += static_cast<char>(platform::text::GetCell(row, col).ch);
      s += '\n';
    }
    return s;
  }
  fs::path old_, dir_;
  tavotest::TestClock clock_;  // the start-up pauses cost no time
};

using StartUpChecks = ScratchDir;

TEST_F(StartUpChecks, FreeSpaceLimitAndCountLine) {
  struct Case {
    int64_t freeBytes;
    int exitCode;
    const char* expected;
  };
  // Enough space lets start-up reach the font check, which fails here.
  const Case cases[] = {{499999, 1, "You have 499999 Bytes remaining."},
                        {-1, 1, "You have -1 Bytes remaining."},
                        {500000, 0, "MAINFONT.FNT not found... EXITING"}};
  for (const Case& c : cases) {
    app::SetFreeSpaceProbe([&] { return c.freeBytes; });
    int code = -1;
    try {
      app::StartUp();
    } catch (const platform::ProgramEnded& end) {
      code = end.exitCode;
    }
    EXPECT_EQ(code, c.exitCode) << c.freeBytes;
    const std::string screen = ScreenText();
    EXPECT_NE(screen.find(c.expected), std::string::npos) << screen;
    const bool diskMessage = screen.find("needs at lease 500k") != std::string::npos;
    EXPECT_EQ(diskMessage, c.exitCode == 1) << screen;
  }
}

// A working directory deleted under the program has no name to give: the
// message says "." instead of the program ending without one.
TEST_F(StartUpChecks, WorkingDirectoryThatTakesNoFilesEndsTheStartUp) {
  fs::create_directory("gone");
  fs::current_path("gone");
  fs::remove(dir_ / "gone");
  int code = -1;
  try {
    app::StartUp();
  } catch (const platform::ProgramEnded& end) {
    code = end.exitCode;
  }
  EXPECT_EQ(code, 1);
  const std::string screen = ScreenText();
  EXPECT_NE(screen.find("Cannot create files in .: No such file or directory"), std::string::npos)
      << screen;
}

// A named pipe in place of one of the program's files would block an
// ordinary open for ever: each is refused at once as an unreadable file.
TEST_F(StartUpChecks, NamedPipesInPlaceOfTheFilesAreRefusedWithoutBlocking) {
  struct Case {
    const char* name;
    std::function<bool()> refused;
  };
  const Case cases[] = {
      {"MAINFONT.FNT", [] { return !graphics::OpenFontFile(); }},
      {"TAVOTERM.LGO", [] { return platform::files::OpenForReading("TAVOTERM.LGO") == nullptr; }},
      {"TAVOTERM.MCO",
       [] {
         app::LoadMacroTable();
         return app::MacroTable()[0].empty();
       }},
      {"TAVOTERM.DEF",
       [] {
         comms::Setup().baudRate = 1234;
         comms::ReadConfiguration();  // says it cannot read the file; the settings stay
         const bool kept = comms::Setup().baudRate == 1234;
         comms::Setup() = comms::SetupRecord{};
         return kept;
       }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(mkfifo(c.name, 0644), 0) << c.name;
    EXPECT_TRUE(c.refused()) << c.name;
    EXPECT_TRUE(fs::is_fifo(c.name)) << c.name << " was replaced";
  }
}

using MacroFile = ScratchDir;

TEST_F(MacroFile, MissingFileIsCreatedWithTenEmptyLines) {
  app::LoadMacroTable();
  std::ifstream in("TAVOTERM.MCO", std::ios::binary);
  std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += "\r\n";
  EXPECT_EQ(contents, expected);
  for (const std::string& m : app::MacroTable()) EXPECT_TRUE(m.empty());
}

TEST_F(MacroFile, LongLinesAreCutAndBinaryBytesKept) {
  {
    std::ofstream out("TAVOTERM.MCO", std::ios::binary);
    out << std::string(100, 'x') << "\r\n";
    out << std::string("a\0\xff\x1b b", 6) << "\r\n";
    out << "third\n";  // a lone LF ends a line too
  }
  app::LoadMacroTable();
  const auto& table = app::MacroTable();
  EXPECT_EQ(table[0], std::string(60, 'x'));
  EXPECT_EQ(table[1], std::string("a\0\xff\x1b b", 6));
  EXPECT_EQ(table[2], "third");
  EXPECT_TRUE(table[3].empty());
  EXPECT_TRUE(table[9].empty());
}

}  // namespace

namespace {

using LogoScreen = ScratchDir;

// Start-up in a directory holding the real font and the given logo bytes;
// returns the page the logo screen was composed on.
platform::Page ComposeWithLogo(const std::string& logoBytes) {
  fs::copy_file(fs::path(TAVO_DATA_DIR) / "MAINFONT.FNT", "MAINFONT.FNT");
  std::ofstream("TAVOTERM.LGO", std::ios::binary) << logoBytes;
  app::SetFreeSpaceProbe([] { return int64_t{1} << 30; });
  app::StartUp();
  auto lock = platform::TheVideo().Lock();
  const platform::VideoMemory& m = platform::TheVideo().Mem();
  EXPECT_EQ(m.mode, platform::VideoMode::Text);
  EXPECT_EQ(m.biosDisplayPage, 0);
  EXPECT_EQ(m.biosPageStart, 0);
  return m.pages[1];
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint8_t Pixel(const platform::Page& page, int x, int y) {
  return page[y * 640 + x];
}

TEST_F(LogoScreen, ShortFilePutsTheRowsItHoldsAndWrongHeaderPutsNothing) {
  const std::string logo = ReadFile(fs::path(TAVO_DATA_DIR) / "TAVOTERM.LGO");
  ASSERT_EQ(logo.size(), 32774u);
  // Each row is 128 bytes: keep the header and the first 100 rows.
  const platform::Page shortPage = ComposeWithLogo(logo.substr(0, 4 + 100 * 128));
  int logoPixelsTop = 0, logoPixelsBottom = 0;
  for (int x = 192; x < 192 + 256; ++x) {
    logoPixelsTop += Pixel(shortPage, x, 40 + 50) != 7;
    logoPixelsBottom += Pixel(shortPage, x, 40 + 200) != 7;
  }
  EXPECT_GT(logoPixelsTop, 0) << "rows the file holds are shown";
  EXPECT_EQ(logoPixelsBottom, 0) << "rows it lacks keep the grey fill";

  fs::remove("MAINFONT.FNT");
  std::string wrong = logo;
  wrong[0] = 10;  // a 11-pixel-wide header: not our logo
  const platform::Page wrongPage = ComposeWithLogo(wrong);
  int notGrey = 0;
  for (int y = 40; y < 40 + 256; ++y)
    for (int x = 192; x < 192 + 256; ++x) notGrey += Pixel(wrongPage, x, y) != 7;
  EXPECT_EQ(notGrey, 0);
  // The credit line under the logo is drawn either way.
  int credit = 0;
  for (int y = 300; y < 320; ++y)
    for (int x = 0; x < 640; ++x) credit += Pixel(wrongPage, x, y) == 4;
  EXPECT_GT(credit, 100);
}

}  // namespace

// Start-up checks and the macro file, run in-process in a scratch directory.
#include "app/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/system.h"
#include "platform/textscreen.h"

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

// The whole program, started headless and driven through its control socket.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <thread>

#include "platform/video.h"
#include "support/program_runner.h"

namespace {

using namespace std::chrono_literals;
using tavotest::ProgramRunner;
using tavotest::TestServer;

// Indexed by palette register, each entry an EGA colour number from 0 to 63 that EgaToRgb turns
// into the RGB values expected in the snapshot.
constexpr std::array<uint8_t, 16> kLogoPalette = {0,  4,  2,  6,  1, 5,  3,  7,
                                                  63, 36, 18, 54, 9, 45, 27, 63};

TEST(EndToEnd, LogoThenSetupThenDialAHostAndExit) {
  TestServer bbs;
  ProgramRunner program;
  ASSERT_TRUE(program.Start());

  // The logo is composed on page 1 while page 0 (black) is shown, then shown
  // for three seconds: snap until it is on screen.
  const std::string shot = (program.Home() / "logo.png").string();
  std::optional<tavotest::IndexedPng> png;
  // Graphics mode alone is not enough, since the black page is shown first. The corner pixel
  // becomes 7 only once the logo page is visible. If that never happens, the last snapshot is kept
  // and the check of the pixel below reports it.
  for (int i = 0; i < 200; ++i) {
    if (program.Command("mode") == "graphics" && program.Command("snap " + shot) == "ok") {
      png = tavotest::ReadIndexedPng(shot);
      if (png && !png->pixels.empty() && png->pixels[0] == 7) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->pixels[0], 7) << "the screen around the logo is filled with colour 7";
  EXPECT_EQ(png->width, 640);
  EXPECT_EQ(png->height, 350);
  ASSERT_GE(png->palette.size(), 48u);
  for (int reg = 0; reg < 16; ++reg) {
    const platform::Rgb rgb = platform::EgaToRgb(kLogoPalette[reg]);
    EXPECT_EQ(png->palette[reg * 3 + 0], rgb.r) << "register " << reg;
    EXPECT_EQ(png->palette[reg * 3 + 1], rgb.g) << "register " << reg;
    EXPECT_EQ(png->palette[reg * 3 + 2], rgb.b) << "register " << reg;
  }

  // No TAVOTERM.DEF yet: the setup screen opens; Esc keeps the defaults.
  ASSERT_TRUE(program.WaitForScreenText("GENERAL SETUP", 10s)) << program.Screen();
  EXPECT_EQ(program.Command("key Esc"), "ok");
  ASSERT_TRUE(program.WaitForScreenText("[INITIALIZING MODEM]", 5s)) << program.Screen();
  EXPECT_TRUE(program.WaitForScreenText("OK", 5s)) << program.Screen();
  EXPECT_NE(program.Screen().find("SPEED [2400]"), std::string::npos);

  // Dial the test host through the built-in modem.
  EXPECT_EQ(program.Command("type ATDT 127.0.0.1:" + std::to_string(bbs.Port())), "ok");
  EXPECT_EQ(program.Command("key Enter"), "ok");
  ASSERT_TRUE(bbs.Accept(10s));
  ASSERT_TRUE(program.WaitForScreenText("CONNECT", 10s)) << program.Screen();
  // The last three bytes are CP437 codes for a double-line box top. The control socket returns the
  // screen as UTF-8, so the check below looks for the same shapes as Unicode characters.
  bbs.Send("\x1b[2J\x1b[1;33;44mWELCOME TO THE TEST BBS\x1b[0m\r\n\xc9\xcd\xbb");
  ASSERT_TRUE(program.WaitForScreenText("WELCOME TO THE TEST BBS", 5s)) << program.Screen();
  // Row 2 is the first row of the terminal window; bright yellow on blue.
  EXPECT_EQ(program.Command("cell 2 1"), "57 1e");
  EXPECT_NE(program.Screen().find("╔═╗"), std::string::npos);

  EXPECT_EQ(program.Command("type hello"), "ok");
  EXPECT_NE(bbs.ReadUntil("hello", 5s).find("hello"), std::string::npos);

  EXPECT_EQ(program.Command("key Alt-X"), "ok");
  ASSERT_TRUE(program.WaitForScreenText("Exit Tavo-Term now?", 5s)) << program.Screen();
  EXPECT_EQ(program.Command("key Y"), "ok");
  EXPECT_EQ(program.WaitForExit(10s), std::optional<int>(0));
  EXPECT_NE(program.Stdout().find("TAVO-TERM 2.70 EXITED..."), std::string::npos);

  // The home directory held no such file at the start, so what is read here was written by the
  // program, with the defaults that Esc left in place. It is read after the exit, when nothing can
  // still be writing it.
  std::ifstream def(program.Home() / "TAVOTERM.DEF", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string contents((std::istreambuf_iterator<char>(def)), std::istreambuf_iterator<char>());
  EXPECT_EQ(contents, "1\r\n2400\r\n0\r\n1\r\n1\r\nAT E1 &C1 &D2 X4 S11=55\r\nATDT\r\n\r\n\r\n");
}

TEST(EndToEnd, MissingFontFileEndsStartUp) {
  // A missing font is reported on standard output and still ends with exit code 0, so the text is
  // what tells this case from a normal exit.
  ProgramRunner program(/*withDataFiles=*/false);
  ASSERT_TRUE(program.Start());
  EXPECT_EQ(program.WaitForExit(10s), std::optional<int>(0));
  EXPECT_NE(program.Stdout().find("MAINFONT.FNT not found... EXITING"), std::string::npos);
}

}  // namespace

// Alt-1 .. Alt-0 in the text terminal type the lines of TAVOTERM.MCO to the
// host, as the program loads and wires them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/startup.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "platform/textscreen.h"
#include "support/fake_line.h"
#include "support/test_clock.h"
#include "terminal/terminal.h"
#include "textui/emulator.h"

namespace {

namespace fs = std::filesystem;
constexpr uint8_t kAlt1 = 0x78, kAlt0 = 0x81;  // Alt-1 .. Alt-9, Alt-0

TEST(MacroKeys, AltDigitsTypeTheMacroLinesToTheHost) {
  const fs::path old = fs::current_path();
  std::string pattern = (fs::temp_directory_path() / "tavoterm-macro-XXXXXX").string();
  const fs::path dir = mkdtemp(pattern.data());
  fs::current_path(dir);

  const std::string sixty = std::string(59, 'm') + "!";
  const std::string high = "caf\x82 \xe1\xfe\xff\x80";  // CP437 bytes above 127, 255 among them
  {
    std::ofstream out("TAVOTERM.MCO", std::ios::binary);
    out << "\r\n";                              // 1: empty
    out << sixty << "and what is past 60\r\n";  // 2: cut at 60
    out << high << "\r\n";                      // 3
    for (int n = 4; n <= 9; ++n) out << "line " << n << "\r\n";
    out << "ten\r\n";  // 10: Alt-0
  }
  app::LoadMacroTable();
  app::InstallTerminalHooks();

  tavotest::TestClock clock;
  auto owned = std::make_unique<tavotest::FakeLine>();
  tavotest::FakeLine* line = owned.get();
  platform::serial::SetComLine(1, std::move(owned));
  platform::ClearKeys();
  comms::Setup() = comms::SetupRecord{};
  comms::OpenSession();
  terminal::InitEmulator();
  platform::text::SetTextMode();

  struct Case {
    uint8_t scan;
    std::string sent;
  };
  const Case cases[] = {
      {kAlt1, ""}, {kAlt1 + 1, sixty}, {kAlt1 + 2, high}, {kAlt1 + 8, "line 9"}, {kAlt0, "ten"},
  };
  for (const Case& c : cases) {
    line->output.clear();
    platform::PushKey(static_cast<uint16_t>(c.scan << 8));
    line->Queue("\xff\x07");               // the host then asks for graphics, which ends the loop
    terminal::GraphicsRequested() = true;  // no banner
    terminal::RunTextTerminal();
    EXPECT_EQ(line->output, c.sent + "\xff") << "scan code " << int{c.scan};
    EXPECT_EQ(terminal::LastKey(), 0) << "a hot key";
  }

  comms::CloseSession();
  platform::serial::SetComLine(1, nullptr);
  terminal::Hooks() = terminal::TerminalHooks{};
  fs::current_path(old);
  fs::remove_all(dir);
}

}  // namespace

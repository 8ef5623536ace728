#include "app/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <sstream>
#include <vector>

#include "comms/kit.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "comms/transfer_menu.h"
#include "graphics/drawing.h"
#include "graphics/font.h"
#include "graphics/mouse.h"
#include "graphics/planar.h"
#include "graphics/regions.h"
#include "graphics/state.h"
#include "platform/files.h"
#include "platform/graph.h"
#include "platform/mouse.h"
#include "platform/system.h"
#include "platform/textscreen.h"
#include "terminal/terminal.h"
#include "textui/emulator.h"
#include "textui/ui.h"

namespace app {
namespace {

namespace text = platform::text;

constexpr int kDiskMessagePauseMs = 2500;
constexpr int kFontMessagePauseMs = 2500;
constexpr int kLogoShownMs = 3000;
constexpr int kMacroLength = 60;
constexpr int kMacroCount = 10;
constexpr int64_t kFontFileSize =
    static_cast<int64_t>(graphics::kFontRecordSize) * graphics::kFontRecords;

std::array<std::string, kMacroCount> g_macros;
std::function<int64_t()> g_freeSpaceProbe = platform::FreeDiskBytes;

// Long-lived buffers taken once and held for the run by the text-slot code.
// The icon module holds its store, backgrounds and status-box save itself.
struct LongLivedBuffers {
  std::vector<uint8_t> textSlots;
};
LongLivedBuffers g_buffers;

[[noreturn]] void FailStartUp(int pauseMs, int exitCode) {
  platform::Delay(pauseMs);
  text::TextColor(7);
  platform::Halt(exitCode);
}

// Writes a start-up message line and keeps it for the terminal the program
// was started from, since the window closes when start-up fails.
void Say(std::string_view line) {
  text::WriteLn(line);
  if (!line.empty()) platform::AddFinalMessage(std::string(line));
}

// There are no drive letters here: the check that remains is that the
// working directory takes files at all, which everything later relies on.
void CheckWorkingDirectory() {
  if (!platform::files::ProbeCreate("BOGUS")) {
    const std::string why = std::strerror(errno);
    Say("Cannot create files in " + platform::files::CurrentDirectory().value_or(".") + ": " + why);
    FailStartUp(kDiskMessagePauseMs, 1);
  }
}

void CheckFreeSpace() {
  const int64_t freeBytes = g_freeSpaceProbe();
  if (freeBytes >= kMinimumFreeBytes) return;
  Say("Sorry! Tavo-Term needs at lease 500k of free disk space for swapping");
  Say("temperary graphics images and download icons.");
  Say("");
  Say("You have " + std::to_string(freeBytes) + " Bytes remaining.");
  Say("");
  FailStartUp(kDiskMessagePauseMs, 1);
}

void OpenFont() {
  const int64_t size = platform::files::FileSize("MAINFONT.FNT");
  if (!graphics::OpenFontFile()) {
    Say("");
    Say("MAINFONT.FNT not found... EXITING");
    Say("");
    FailStartUp(kFontMessagePauseMs, 0);
  }
  // A truncated font file would end the program at the first font change;
  // say so now instead.
  if (size >= 0 && size < kFontFileSize) {
    Say("");
    Say("MAINFONT.FNT is damaged: " + std::to_string(size) + " bytes, " +
        std::to_string(kFontFileSize) + " needed... EXITING");
    Say("");
    FailStartUp(kFontMessagePauseMs, 0);
  }
}

void DrawCredit() {
  // The tiny capitals face; the program keeps it selected afterwards.
  graphics::SelectFont(2, 5, 5, true);
  static const std::string kCredit = "TAVO-TERM 2.70  -  A TERMINAL FOR BULLETIN BOARD SYSTEMS";
  const int width = static_cast<int>(kCredit.size()) * graphics::FontAdvance();
  constexpr uint8_t kCreditColour = 4;  // dark blue through the logo palette
  graphics::DrawString(kCredit, (640 - width) / 2, kLogoY + 256 + 10, kCreditColour);
}

void ShowLogo() {
  std::vector<uint8_t> logo(kLogoSize + 2);
  std::FILE* file = platform::files::OpenForReading("TAVOTERM.LGO");
  if (!file) return;
  graphics::SelectDrawingPage(1);
  graphics::SelectVisiblePage(0);
  for (uint8_t reg = 0; reg < 16; ++reg) graphics::SetPaletteRegister(reg, kLogoPalette[reg]);
  platform::graph::SetColor(7);
  platform::graph::SetFillColor(7);
  platform::graph::Bar(0, 0, 639, 349);
  DrawCredit();
  const size_t got = std::fread(logo.data(), 1, kLogoSize, file);
  std::fclose(file);
  // A file that does not start with a 256 x 256 header is not our logo:
  // show the screen without it rather than a picture of noise.
  const bool header = got >= 4 && logo[0] == 255 && logo[1] == 0 && logo[2] == 255 && logo[3] == 0;
  if (header) platform::graph::PutImage(kLogoX, kLogoY, std::span<const uint8_t>(logo.data(), got));
  graphics::SelectDrawingPage(0);
  graphics::SelectVisiblePage(1);
}

void TakeBuffers() {
  g_buffers.textSlots.assign(20655, 0);
}

}  // namespace

const std::array<std::string, 10>& MacroTable() {
  return g_macros;
}

void SetFreeSpaceProbe(std::function<int64_t()> probe) {
  g_freeSpaceProbe = probe ? std::move(probe) : platform::FreeDiskBytes;
}

void LoadMacroTable() {
  for (std::string& macro : g_macros) macro.clear();
  platform::files::FileContents file = platform::files::ReadWholeFile("TAVOTERM.MCO");
  if (file.missing) {
    std::string empty;
    for (int i = 0; i < kMacroCount; ++i) empty += "\r\n";
    // Not being able to write it changes nothing for this run.
    platform::files::WriteWholeFile(
        "TAVOTERM.MCO", std::span(reinterpret_cast<const uint8_t*>(empty.data()), empty.size()));
    return;  // ten empty macros
  }
  // Anything that is not a readable regular file (a pipe, a directory) gives
  // no macros and is left alone.
  std::istringstream in(std::string(file.bytes.begin(), file.bytes.end()));
  std::string line;
  for (int i = 0; i < kMacroCount && std::getline(in, line); ++i) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    g_macros[i] = line.substr(0, kMacroLength);
  }
}

void StartUp() {
  // Each unit's own initialisation.
  graphics::ClearTables();
  terminal::InitEmulator();
  graphics::ResetMouseState();
  comms::InitKit();
  graphics::InstallPlanarExitProcedure();
  graphics::InitRegionStore();

  text::TextBackground(0);
  text::ClrScr();
  text::TextColor(14);

  CheckWorkingDirectory();
  CheckFreeSpace();
  OpenFont();
  terminal::Menu().wrap = true;
  LoadMacroTable();

  graphics::EnterGraphicsMode();
  ShowLogo();
  TakeBuffers();
  platform::Delay(kLogoShownMs);
  graphics::SelectDrawingPage(0);
  graphics::SelectVisiblePage(0);
  graphics::LeaveGraphicsMode();
}

void InstallTerminalHooks() {
  terminal::Hooks().transferMenu = [](bool upload) { comms::TransferMenu(upload, false); };
  terminal::Hooks().zmodemAutoDownload = [] { comms::TransferMenu(false, true); };
  terminal::Hooks().macro = [](int n) {
    return n >= 1 && n <= kMacroCount ? g_macros[n - 1] : std::string();
  };
}

void Program() {
  if (auto error = platform::EnterHomeDirectory()) {
    platform::AddFinalMessage(*error);
    platform::Halt(1);
  }
  StartUp();

  comms::SetDrawStateResetHook(graphics::ResetDrawState);
  if (!comms::ReadConfiguration()) comms::RunSetupScreen();
  if (!comms::BiosKnowsPort(comms::Setup().comPort)) comms::RunSetupScreen();
  comms::OpenSession();
  comms::SetWaitHook(comms::Session().port, comms::SessionWaitHook);

  text::TextBackground(0);
  text::TextColor(7);
  text::ClrScr();
  terminal::GraphicsRequested() = false;
  InstallTerminalHooks();
  InstallGraphicsLeaveHandlers();
  EnterGraphicsSession();
  RunGraphicsLoop();
}

}  // namespace app

// The board's screens: ANSI pages for text mode and command streams for the
// graphics screens, with the buttons of the main screen.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "demohost/commands.h"

namespace demohost {

inline constexpr std::string_view kBoardName = "The TAVO-BOARD N1";
// The exact words a terminal's auto-login looks for.
inline constexpr std::string_view kNamePrompt = "Your FIRST & LAST name:";
inline constexpr std::string_view kPasswordPrompt = "Please enter your system password:";
inline constexpr size_t kMaxInput = 35;

// Text-mode pages (CP437 bytes with ANSI escapes).
std::string WelcomePage();
std::string NoGraphicsPage();
std::string TextMenuPage(std::string_view userName);
std::string GoodbyePage(std::string_view userName);
std::string BusyPage();

// What the main screen's buttons do.
enum class Command : uint8_t {
  About,
  Animate,
  Download,
  Upload,
  TextMode,
  Goodbye,
};

struct Button {
  Command command;
  char hotkey;  // upper case; the lower case works too
  std::string_view label;
  Rect area;
};

inline constexpr int kButtonCount = 6;
const std::array<Button, kButtonCount>& MainButtons();
std::optional<Command> ButtonAt(int x, int y);
std::optional<Command> ButtonForKey(uint8_t key);

// The palette the board's screens are drawn with (the panels' and the window
// frame's fixed colours look right with it).
const std::array<uint8_t, 16>& BoardPalette();

// Graphics screens. Field positions are where the login echo goes.
inline constexpr int16_t kFieldTextX = 146;
inline constexpr int16_t kNameFieldY = 181;
inline constexpr int16_t kPasswordFieldY = 227;
inline constexpr uint8_t kFieldFace = 15;
inline constexpr uint8_t kFieldInk = 1;

void LoginScreen(CommandStream& s);
void PasswordPrompt(CommandStream& s);
// One character typed into a login field at x (or erased, for a backspace).
void FieldEcho(CommandStream& s, int16_t x, int16_t y, char c);
void MainScreen(CommandStream& s, std::string_view userName, int callNumber);
void StatusLine(CommandStream& s, std::string_view text);
inline constexpr uint16_t kPopupLevel = 1;
void AboutPopup(CommandStream& s);
void CloseAboutPopup(CommandStream& s);
// A bird icon flies over the landscape and settles on the hill.
inline constexpr uint16_t kBirdSlot = 1;
inline constexpr int16_t kPerchX = 385, kPerchY = 218;
void BirdFlight(CommandStream& s);
void GoodbyeScreen(CommandStream& s, std::string_view userName);

// The file the board offers for download, the same on every call: text with
// every byte value behind it, so a transfer that bends a byte shows.
inline constexpr std::string_view kTmodemFileName = "TAVODEMO.TXT";
inline constexpr std::string_view kZmodemFileName = "ZDEMO.TXT";
std::string DemoFileContents();

}  // namespace demohost

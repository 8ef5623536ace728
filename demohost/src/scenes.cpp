// The graphics screens. Each screen is drawn from scratch; the colours are
// palette registers of BoardPalette().
#include "demohost/scenes.h"

#include <cctype>

#include "demohost/icons.h"

namespace demohost {
namespace {

// Colours of the board palette, by what they show.
constexpr uint8_t kBlack = 0;
constexpr uint8_t kNavy = 1;
constexpr uint8_t kTeal = 3;
constexpr uint8_t kDarkGrey = 8;
constexpr uint8_t kGreen = 10;
constexpr uint8_t kSky = 11;
constexpr uint8_t kYellow = 12;
constexpr uint8_t kWhite = 15;
constexpr uint8_t kLightGrey = 7;

// Corners are inclusive, so this is 640 by 350 pixels.
constexpr Rect kScreen = {0, 0, 639, 349};

constexpr int16_t kButtonLeft = 28;
constexpr int16_t kButtonRight = 228;
constexpr int16_t kButtonTop = 88;
constexpr int16_t kButtonHeight = 24;
constexpr int16_t kButtonStep = 32;

// Button 2 runs from (28, 152) to (228, 176). A step of 32 against a height of 24 leaves a strip
// between buttons that belongs to neither.
constexpr Rect ButtonRect(int i) {
  const int16_t top = static_cast<int16_t>(kButtonTop + i * kButtonStep);
  return {kButtonLeft, top, kButtonRight, static_cast<int16_t>(top + kButtonHeight)};
}

// Drawing, clicks and keys all read this table, so a row changed here changes in all three.
// Hotkeys must be capitals, because ButtonForKey compares them with an upper-cased key.
constexpr std::array<Button, kButtonCount> kButtons = {{
    {Command::About, 'A', "About this board", ButtonRect(0)},
    {Command::Animate, 'N', "Animation", ButtonRect(1)},
    {Command::Download, 'D', "T-MODEM download", ButtonRect(2)},
    {Command::Upload, 'U', "T-MODEM upload", ButtonRect(3)},
    {Command::TextMode, 'T', "Text mode", ButtonRect(4)},
    {Command::Goodbye, 'G', "Goodbye", ButtonRect(5)},
}};

// EGA values: bit 0/1/2 blue/green/red at 2/3, bits 3/4/5 the same at 1/3.
// Registers 13 to 15 give the panels a grey bevel, 4 to 6 a blue title bar.
constexpr std::array<uint8_t, 16> kPalette = {0,  1,  27, 3,  8,  1,  9, 7,
                                              56, 57, 58, 59, 62, 56, 7, 63};

// Loads the palette and paints over the whole screen, so it has to come before anything else on a
// screen. The palette also leaves an acknowledgement to be expected.
void Desktop(CommandStream& s) {
  s.Palette(kPalette);
  s.Bar(kScreen, kTeal);
}

void Banner(CommandStream& s) {
  s.Panel({8, 6, 631, 46}, PanelStyle::YellowInset);
  s.SelectFont(Font::Large).Label(20, 15, kNavy, kBoardName);
  s.SelectFont(Font::SmallCaps).Label(430, 18, kDarkGrey, "TAVO-TERM demonstration host");
  s.Label(430, 28, kDarkGrey, "127.0.0.1 port 2323");
}

void BannerLogo(CommandStream& s) {
  s.DrawIcon(kLogoIcon, 594, 11);
}

// The text sits 5 pixels down, which centres a 14-pixel font in a height of 24. The bracketed key
// takes three 8-pixel cells, so an offset of 32 leaves one cell free before the label.
void ButtonFace(CommandStream& s, const Button& b) {
  s.Panel(b.area, PanelStyle::Yellow);
  const int16_t x = static_cast<int16_t>(b.area.x1 + 10);
  const int16_t y = static_cast<int16_t>(b.area.y1 + 5);
  s.SelectFont(Font::Bold).Label(x, y, kNavy, std::string{'[', b.hotkey, ']'});
  s.SelectFont(Font::Standard).Label(static_cast<int16_t>(x + 32), y, kBlack, b.label);
}

// The frame goes first because its body would cover the buttons. By the figures below, the body is
// 8 pixels a column plus 32 wide and 14 a line plus 40 high: 24 columns give 224, and 14 lines
// give 236.
void MenuWindow(CommandStream& s) {
  // Snapped to the 8 x 14 grid: the body runs from (16, 56) to (240, 292).
  s.WindowFrame(16, 56, 24, 14, "MAIN MENU", kLightGrey, kDarkGrey, kLogoIcon, 0);
  for (const Button& b : kButtons) ButtonFace(s, b);
}

void FontSamples(CommandStream& s) {
  const int16_t x = 274;
  s.SelectFont(Font::Large).Label(x, 64, kNavy, "Six fonts");
  s.SelectFont(Font::Standard).Label(x, 88, kBlack, "Standard: The quick brown fox");
  s.SelectFont(Font::Thin).Label(x, 104, kDarkGrey, "Thin: jumps over the lazy dog");
  s.SelectFont(Font::Narrow).Label(x, 120, kNavy, "Narrow: 0123456789 +-*/ ()[]{}");
  s.SelectFont(Font::Bold).Label(x, 136, kBlack, "Bold: TAVO-TERM 2.70");
  s.SelectFont(Font::SmallCaps)
      .Label(x, 156, kDarkGrey, "small caps: graphics for bulletin boards");
}

// Painted from back to front: the sky covers the area first, and each later shape lies on top of
// what is there.
void Landscape(CommandStream& s) {
  s.Bar({272, 168, 619, 290}, kSky);
  // The sun, with rays drawn as lines.
  s.FilledEllipse(574, 196, 16, 12, kYellow);
  const int16_t rays[][4] = {{574, 178, 574, 172}, {574, 214, 574, 220}, {552, 196, 544, 196},
                             {596, 196, 604, 196}, {558, 184, 552, 179}, {590, 184, 596, 179},
                             {558, 208, 552, 213}, {590, 208, 596, 213}};
  for (const auto& r : rays) s.Line({r[0], r[1], r[2], r[3]}, kYellow);
  // A cloud: a white ellipse with a grey rim.
  s.FilledEllipse(330, 192, 28, 9, kWhite);
  s.Ellipse(330, 192, 28, 9, kLightGrey);
  s.FilledEllipse(356, 198, 18, 7, kWhite);
  // A hill: two quarter arcs and a base line, then filled.
  s.Arc(400, 289, 500, 239, kGreen);
  s.Arc(400, 289, 300, 239, kGreen);
  s.Line({300, 289, 500, 289}, kGreen);
  // The point lies inside the arcs and above the base line, which together must form a closed
  // outline or the fill would spill into the sky. Border and fill share one colour, so no rim
  // shows.
  s.Fill(400, 280, kGreen, kGreen);
  // A smaller hill behind it on the right, outlined in navy and filled.
  s.Arc(540, 289, 610, 259, kNavy);
  s.Arc(540, 289, 470, 259, kNavy);
  s.Line({470, 289, 610, 289}, kNavy);
  // Only navy stops this fill; green pixels of the first hill inside the outline do not.
  s.Fill(560, 285, kTeal, kNavy);
  // The frame lies one pixel outside the sky on each side and is drawn last.
  s.Box({271, 167, 620, 291}, kNavy);
}

void Showcase(CommandStream& s) {
  s.Panel({260, 56, 631, 300}, PanelStyle::Plain);
  FontSamples(s);
  // The three icons land at y 64, 98 and 132, above the landscape, which begins at 167.
  int16_t y = 64;
  for (uint8_t icon : {kDownloadIcon, kUploadIcon, kInfoIcon}) {
    s.DrawIcon(icon, 590, y);
    y = static_cast<int16_t>(y + 34);
  }
  Landscape(s);
}

}  // namespace

const std::array<Button, kButtonCount>& MainButtons() {
  return kButtons;
}

// The edges count as part of a button, so x 28 and x 228 both hit; a click elsewhere gives
// nullopt.
std::optional<Command> ButtonAt(int x, int y) {
  for (const Button& b : kButtons)
    if (x >= b.area.x1 && x <= b.area.x2 && y >= b.area.y1 && y <= b.area.y2) return b.command;
  return std::nullopt;
}

std::optional<Command> ButtonForKey(uint8_t key) {
  // Either case of the letter works. The key is unsigned, as toupper needs for bytes above 127.
  const int upper = std::toupper(key);
  for (const Button& b : kButtons)
    if (b.hotkey == upper) return b.command;
  return std::nullopt;
}

const std::array<uint8_t, 16>& BoardPalette() {
  return kPalette;
}

void LoginScreen(CommandStream& s) {
  Desktop(s);
  Banner(s);
  s.Panel({120, 96, 520, 262}, PanelStyle::YellowInset);
  s.SelectFont(Font::Large).Label(150, 108, kNavy, "Please log in");
  s.SelectFont(Font::SmallCaps).Label(150, 132, kDarkGrey, "new callers are always welcome");
  s.SelectFont(Font::Standard).Label(140, 160, kBlack, kNamePrompt);
  s.Panel({140, 178, 500, 198}, PanelStyle::Plain);
  // FieldEcho selects no font, so the one for typed characters must be left selected here.
  s.SelectFont(Font::Standard);
}

// Adds to the login screen without clearing it, and draws its prompt in the standard font that
// LoginScreen left selected.
void PasswordPrompt(CommandStream& s) {
  s.Label(140, 206, kBlack, kPasswordPrompt);
  s.Panel({140, 224, 500, 244}, PanelStyle::Plain);
  s.SelectFont(Font::Standard);
}

// Draws one character at a place the caller keeps track of. The fill colour is sent each time
// because Fill and WindowFrame use the same register.
void FieldEcho(CommandStream& s, int16_t x, int16_t y, char c) {
  // A backspace in the text erases the cell left of X1 in FillColour.
  s.FillColour(kFieldFace).Label(x, y, kFieldInk, std::string(1, c));
}

// The panel is redrawn whole, so a shorter text leaves nothing of the last one behind. It does not
// wrap: 55 characters of 8 pixels end at x 458, just inside the edge at 466.
void StatusLine(CommandStream& s, std::string_view text) {
  s.Panel({8, 310, 466, 340}, PanelStyle::Cyan);
  s.SelectFont(Font::Standard).Label(18, 318, kBlack, text);
}

// The desktop must come first and each panel before its contents, since everything paints over
// what is already there.
void MainScreen(CommandStream& s, std::string_view userName, int callNumber) {
  Desktop(s);
  Banner(s);
  BannerLogo(s);
  MenuWindow(s);
  Showcase(s);
  StatusLine(s, "Welcome, " + std::string(userName) + "! Click a button or press its key.");
  s.Panel({476, 310, 631, 340}, PanelStyle::Magenta);
  s.SelectFont(Font::Narrow).Label(488, 318, kWhite, "Call no. " + std::to_string(callNumber));
}

void AboutPopup(CommandStream& s) {
  // Saved before anything is drawn on it. The rectangle must enclose all that the popup paints,
  // because closing restores nothing outside it.
  s.SaveRegion({150, 90, 490, 262}, kPopupLevel);
  // Snapped: the body runs from (160, 98) to (464, 250).
  s.WindowFrame(160, 98, 34, 8, "ABOUT THIS BOARD", kWhite, kDarkGrey, kInfoIcon, 0);
  s.SelectFont(Font::Standard);
  s.Label(172, 126, kBlack, "Everything you see was drawn by");
  s.Label(172, 142, kBlack, "the terminal from a stream of");
  s.Label(172, 158, kBlack, "small commands sent by the host.");
  s.SelectFont(Font::Narrow).Label(172, 182, kNavy, "This window saved the screen under");
  s.Label(172, 198, kNavy, "it and puts it back when it closes.");
  // The button is centred in the window: x 312 is the middle of both 262 to 362 and 160 to 464.
  s.Panel({262, 222, 362, 244}, PanelStyle::Yellow);
  s.SelectFont(Font::Bold).Label(300, 226, kBlack, "OK");
}

// Works only after AboutPopup, whose level and top left corner it repeats; a change there must be
// made here too.
void CloseAboutPopup(CommandStream& s) {
  s.RestoreRegion(150, 90, kPopupLevel);
}

void BirdFlight(CommandStream& s) {
  // Across the sky in all four directions, then away; then it settles on the hill.
  s.PlaceIcon(kBirdSlot, 276, 172, kBirdFrames);
  // With steps in pixels, the bird goes from (276, 172) right to 420, down to 192, right to 548,
  // back up to 172 and left to 524, in 45 moves.
  const struct {
    Op direction;
    int moves;
    uint16_t step;
  } path[] = {{Op::MoveIconRight, 18, 8},
              {Op::MoveIconDown, 4, 5},
              {Op::MoveIconRight, 16, 8},
              {Op::MoveIconUp, 4, 5},
              {Op::MoveIconLeft, 3, 8}};
  bool first = true;
  for (const auto& leg : path) {
    for (int i = 0; i < leg.moves; ++i) {
      // The first move of a leg also sends the slot and the step, which differs between legs; the
      // others are one byte each. The first leg thus takes 6 bytes and then 17, instead of 108.
      if (first) {
        s.MoveIcon(kBirdSlot, leg.direction, leg.step);
        first = false;
      } else {
        // The slot and the step stay as they were: the move alone will do.
        s.Do(leg.direction);
      }
    }
    // The next leg must send its own step.
    first = true;
  }
  // The flying icon is taken away before the slot is used again. With a single frame in the list,
  // the perched bird has no other wing position to change to.
  s.Do(Op::RemoveIcon);
  const uint8_t perched[] = {kBirdFrames[1]};
  s.PlaceIcon(kBirdSlot, kPerchX, kPerchY, perched);
}

// No palette is loaded here, so the colours rely on the one an earlier screen has set.
void GoodbyeScreen(CommandStream& s, std::string_view userName) {
  s.Bar(kScreen, kBlack);
  s.Panel({120, 130, 520, 220}, PanelStyle::YellowInset);
  s.SelectFont(Font::Large).Label(156, 150, kNavy, "Thank you for calling");
  s.SelectFont(Font::Standard).Label(156, 182, kBlack, "Goodbye, " + std::string(userName) + ".");
  s.Tone(660, 80).Tone(880, 120);
}

// The contents are the same on every call, so a received copy can be compared with a fresh one.
std::string DemoFileContents() {
  std::string out =
      "The TAVO-BOARD N1 - a file for trying the transfers\r\n"
      "==================================================\r\n\r\n"
      "This file came over the line with a file-transfer protocol. Below the\r\n"
      "numbered lines it carries every byte value from 0 to 255, twice, so a\r\n"
      "transfer that drops or bends a byte cannot go unnoticed.\r\n\r\n";
  for (int i = 1; i <= 200; ++i) {
    std::string line = "Line " + std::to_string(i) + ": ";
    for (int k = 0; k < 40; ++k) line.push_back(static_cast<char>('A' + (i + k) % 26));
    out += line + "\r\n";
  }
  // These 512 bytes include the control codes and 255, which telnet has to double on the wire.
  for (int round = 0; round < 2; ++round)
    for (int b = 0; b < 256; ++b) out.push_back(static_cast<char>(b));
  return out;
}

}  // namespace demohost

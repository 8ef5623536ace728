// The transfer menu, the file-name prompt and the transfer status window.
#include "comms/transfer_menu.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "comms/kit.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "platform/system.h"
#include "platform/textscreen.h"
#include "textui/ui.h"

namespace comms {
namespace {

namespace text = platform::text;
using namespace platform::text::colour;

constexpr uint8_t kEnter = 13;
constexpr uint8_t kEsc = 27;
// Counted from 1, like every menu item number here; it is both where the Z key lands and what an
// automatic start uses without showing the menu.
constexpr int kZmodemItem = 7;
// Block counts on the status window use this unit even when the transfer itself runs with
// 1024-byte blocks.
constexpr uint32_t kBytesPerBlock = 128;

// The lines that tell how the last transfer went (none after Esc or an
// empty name), shown once the caller has put its screen back.
std::vector<std::string> g_summary;

// The two flags go to NewXmodem and NewYmodem only; NewZmodem takes just the port.
struct MenuItem {
  const char* text;
  int group;  // 0 XMODEM, 1 YMODEM, 2 ZMODEM
  bool oneK;
  bool streaming;
};
// Items 1 and 2 make the same transfer: the receiver's first answer decides
// between the checksum and CRC-16.
constexpr MenuItem kItems[] = {
    {"X modem   CHKSUM ", 0, false, false}, {" Xmodem   CRC    ", 0, false, false},
    {" Xmodem   1K     ", 0, true, false},  {" Xmodem-G 1KG    ", 0, true, true},
    {"Y modem   (BATCH)", 1, false, false}, {" Ymodem-G (BATCH)", 1, false, true},
    {"Z modem   (BATCH)", 2, false, false},
};

// Indexed by the number from TransferBlockCheck, so the order matters. Each text is padded to 12
// characters so that a shorter one wipes out a longer one.
constexpr const char* kErrorControl[] = {"NONE        ", "CHKSUM      ", "LONG CHKSUM ",
                                         "CRC 16      ", "CRC 32      ", "CRC         "};

constexpr const char* kLabels[] = {
    "     FILE NAME :", "     FILE SIZE :", "   FILE BLOCKS :", " ERROR CONTROL :",
    "   AVERAGE CPS :", "   CURRENT POS :", " CURRENT BLOCK :", "   ERROR COUNT :"};

void PutText(int col, int row, std::string_view s, uint8_t attr) {
  for (char c : s) text::PutCell(row, col++, static_cast<uint8_t>(c), attr);
}

// Rounds up, so a part block counts as one: 129 bytes give (129 + 127) / 128 = 2, and 0 bytes give
// 0.
uint32_t Blocks(uint32_t bytes) {
  return (bytes + kBytesPerBlock - 1) / kBytesPerBlock;
}

// One value of the status window, white on blue from window column 18.
void Value(int row, const std::string& s) {
  text::TextColor(kWhite);
  text::TextBackground(kBlue);
  text::GotoXY(18, row);
  text::Write(s);
  text::GotoXY(1, 11);
}

// Runs the menu; the item chosen, or 0 for Esc.
int PickProtocol(bool upload) {
  text::Window(1, 2, 80, 25);
  terminal::DrawBox(5, 6, 26, 14, upload ? "UPLOAD PROTOCOL" : "DOWNLOAD PROTOCOL");
  const uint8_t attr = static_cast<uint8_t>(kBlue << 4 | kLightCyan);
  for (int i = 0; i < 7; ++i) PutText(8, 7 + i, kItems[i].text, attr);
  terminal::MenuState& menu = terminal::Menu();
  menu.left = 7;
  menu.firstRow = 7;
  menu.width = 17;
  menu.count = 7;
  menu.item = 1;
  terminal::HighlightItem();
  for (;;) {
    const uint8_t key = static_cast<uint8_t>(std::toupper(terminal::PickList("XYZxyz")));
    if (key == kEsc) return 0;
    if (key == kEnter) return menu.item;
    // A letter moves the bar to the first item of its group, 1, 5 or 7, but starts nothing: Enter
    // is still needed. Any other key gives 0 and the loop waits again.
    const int jump = key == 'X' ? 1 : key == 'Y' ? 5 : key == 'Z' ? kZmodemItem : 0;
    if (jump != 0) {
      // The old row must lose its bar while menu.item still names it.
      terminal::UnhighlightItem();
      menu.item = static_cast<uint16_t>(jump);
      terminal::HighlightItem();
    }
  }
}

}  // namespace

// Leaves the inner window (columns 21 to 58, rows 6 to 16) current. Value counts its rows and
// columns from that window, so row n there belongs to kLabels[n - 1].
void OpenTransferWindow(std::string_view title) {
  text::Window(1, 1, 80, 25);
  terminal::DrawBox(19, 5, 59, 16, title);
  text::Window(21, 6, 58, 16);
  text::TextColor(kLightCyan);
  text::TextBackground(kBlue);
  for (int i = 0; i < 8; ++i) {
    text::GotoXY(1, i + 1);
    text::Write(kLabels[i]);
  }
  static constexpr std::string_view kLast = "LAST MESSAGE";
  text::TextColor(kLightRed);
  // The inner window is 38 columns wide, so the 12 letters start at column (38 - 12) / 2 + 1 = 14.
  text::GotoXY(static_cast<int>((38 - kLast.size()) / 2 + 1), 9);
  text::Write(kLast);
  text::TextColor(kWhite);
  text::TextBackground(kBlue);
}

// The starting call draws the window before any value goes into it; each call then rewrites all
// the values, and the ending call draws the window afresh after them.
void TransferStatusHook(Transfer& t, bool starting, bool ending) {
  const std::string title = TransferTypeName(TransferKind(t));
  if (starting) {
    OpenTransferWindow(title);
    ShowTransferMessage("");
  }
  const uint32_t size = TransferFileSize(t);
  const uint32_t done = TransferBytesDone(t);
  const uint32_t ticks = TransferElapsedTicks(t);
  uint32_t cps = 0;
  // The rate stays 0 until both a byte and a tick have been counted, which also keeps a zero tick
  // count out of the division.
  if (done > 0 && ticks > 0) {
    cps = static_cast<uint32_t>(done / (ticks / platform::kTicksPerSecond) + 0.5);
  }
  // Cut to 14 characters to stay inside the window; the blanks wipe the tail of a longer name
  // shown before.
  Value(1, TransferFileName(t).substr(0, 14) + "    ");
  Value(2, std::to_string(size));
  Value(3, std::to_string(Blocks(size)) + "    ");
  const int check = TransferBlockCheck(t);
  // A number outside the table leaves the row as it was.
  if (check >= 0 && check <= 5) Value(4, kErrorControl[check]);
  Value(5, std::to_string(cps) + "    ");
  Value(6, std::to_string(done));
  Value(7, std::to_string(Blocks(done)));
  Value(8, std::to_string(TransferErrors(t)));
  ShowTransferMessage(StatusText(KitStatus()));
  if (ending) {
    OpenTransferWindow(title);
    ShowTransferMessage("");
  }
}

// Returns an empty string for Esc, for no input and for nothing but blanks, so callers need only
// test empty(). The menu item is saved before the edit and put back after it, and the prompt flag
// is up only in between.
std::string AskFileName(bool upload) {
  bool& promptOpen = terminal::FilePromptOpen();
  promptOpen = true;
  const uint16_t item = terminal::Menu().item;
  text::Window(1, 2, 80, 25);
  terminal::DrawBox(2, 8, upload ? 76 : 31, 10, upload ? "UPLOAD FILE NAME" : "DOWNLOAD FILE NAME");
  text::TextColor(kLightCyan);
  text::TextBackground(kBlue);
  text::GotoXY(5, 8);
  text::Write(upload ? "PATH & NAME OF FILE:" : "NAME OF FILE:");
  std::string name;
  // The field starts one blank after the prompt: 5 + 20 + 1 = 26 for an upload, 5 + 13 + 1 = 19
  // for a download.
  const uint8_t ended = terminal::EditLine(upload ? 26 : 19, 8, upload ? 46 : 12, false, name);
  if (ended == kEsc) name.clear();
  terminal::Menu().item = item;
  promptOpen = false;
  // Blanks around a name are never meant.
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  return name;
}

// With autoStart the upload argument is ignored: it is a ZMODEM receive with no menu and no
// questions.
void TransferMenu(bool upload, bool autoStart) {
  g_summary.clear();
  int item = kZmodemItem;
  if (autoStart) {
    upload = false;
  } else {
    item = PickProtocol(upload);
    // Esc leaves before a transfer exists, so there is nothing to free, and the summary stays
    // empty.
    if (item == 0) return;
  }
  const MenuItem& m = kItems[item - 1];
  const PortHandle port = Session().port;
  Transfer* t = m.group == 0   ? NewXmodem(port, m.oneK, m.streaming)
                : m.group == 1 ? NewYmodem(port, m.oneK, m.streaming)
                               : NewZmodem(port);
  // The hook, names and options must all be set before RunSend or RunReceive.
  SetStatusHook(t, TransferStatusHook);
  if (upload) {
    const std::string name = AskFileName(true);
    if (!name.empty()) {
      SetSendName(t, name);
      if (m.group == 2) SetZmodemFileOptions(t, false, false, 1);
      RunSend(t);
    }
  } else {
    SetReceiveDirectory(t, Setup().downloadPath);
    SetExistingFileAction(t, kExistingOverwrite);
    // XMODEM blocks carry no file name, so the user has to give one; the batch protocols get
    // theirs from the sender.
    if (m.group == 0) {
      const std::string name = AskFileName(false);
      if (!name.empty()) {
        SetReceiveName(t, name);
        RunReceive(t);
      }
    } else {
      if (m.group == 2) SetZmodemFileOptions(t, false, false, 1);
      RunReceive(t);
    }
  }
  // The summary is read from the transfer, so it has to be taken before FreeTransfer. An empty
  // name also comes through here, without a run.
  g_summary = TransferSummary(*t);
  FreeTransfer(t);
  text::Window(1, 2, 80, 25);
}

// Shows the lines once: clearing them at the end makes a second call do nothing. The caller's text
// colours are put back.
void ShowTransferSummary() {
  if (g_summary.empty()) return;
  const uint8_t attr = text::Attr();
  // Starts on a fresh line if the cursor stands in the middle of one.
  if (text::WhereX() != 1) text::WriteLn();
  text::TextColor(kYellow);
  text::TextBackground(kBlack);
  for (const std::string& line : g_summary) text::WriteLn(line);
  text::SetAttr(attr);
  g_summary.clear();
}

}  // namespace comms

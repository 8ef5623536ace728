#include <algorithm>
#include <array>
#include <string>

#include "comms/kit.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "comms/transfer_menu.h"
#include "graphics/state.h"
#include "platform/system.h"
#include "platform/terminal_input.h"
#include "platform/textscreen.h"
#include "terminal/dialing.h"
#include "terminal/line_question_box.h"
#include "terminal/lookback.h"
#include "terminal/startup_dial.h"
#include "terminal/terminal.h"
#include "textui/emulator.h"
#include "textui/ui.h"

namespace terminal {
namespace {

namespace text = platform::text;
namespace key = platform::key;

constexpr uint8_t kGraphicsRequest = 255;
constexpr uint8_t kGraphicsConfirm = 7;
constexpr uint8_t kTab = 9;
constexpr uint8_t kEsc = 27;
constexpr int kHangUpDtrLowMs = 1500;
constexpr int kZmodemByteWaitMs = 20;
constexpr int kGraphicsConfirmWaitMs = 550;
// An idle pass sleeps until the host or the keyboard wakes it; the bound only
// keeps a lost wake-up from stalling the loop.
constexpr int kIdleWaitMs = 1000;

bool g_graphicsRequested = false;
uint8_t g_lastKey = 0;
TerminalHooks g_hooks;

// Writes text straight into screen cells (boxes and their contents ignore the window).
void PutText(int col, int row, std::string_view s, uint8_t attr) {
  for (char c : s) text::PutCell(row, col++, static_cast<uint8_t>(c), attr);
}

void SetGreyOnBlack() {
  text::TextColor(7);
  text::TextBackground(0);
}

void StartZmodemDownload() {
  SaveScreen(3);
  g_hooks.zmodemAutoDownload();
  RestoreScreen(3);
  comms::ShowTransferSummary();
}

// The next host byte, waiting up to ms for it; the wait ends when it comes.
bool ReceiveWithin(int ms, uint8_t& b) {
  if (comms::ReceiveByte(b)) return true;
  comms::WaitForInput(comms::Session().port, ms);
  return comms::ReceiveByte(b);
}

// The host may be starting a Zmodem download: "rz" CR with each byte within
// 20 ms of the one before; a byte that does not come stands as a 0.
void CheckZmodemStart() {
  std::string autoStartBuffer = "r";
  for (int i = 0; i < 2; ++i) {
    uint8_t b = 0;
    if (ReceiveWithin(kZmodemByteWaitMs, b)) FeedEmulator(b);
    autoStartBuffer.push_back(static_cast<char>(b));
  }
  if (autoStartBuffer == "rz\r" && g_hooks.zmodemAutoDownload) StartZmodemDownload();
}

// The byte after a 255: only 7 switches to graphics; the menu-key alternative
// would let a stray byte after 255 change modes, so it is not honoured.
// Returns true when the host has asked for graphics.
bool AnswerGraphicsRequest(uint8_t next) {
  if (next == kGraphicsConfirm) {
    g_graphicsRequested = true;
    comms::SendByte(kGraphicsRequest);
    return true;
  }
  text::WriteChar(next);  // bypasses the emulator: 255, ESC shows the ESC glyph
  return false;
}

// Returns true when the host has asked for graphics.
// One wait of up to 0.55 s for the byte after a 255; none in time stands as a 0.
bool CheckGraphicsRequest() {
  uint8_t next = 0;
  ReceiveWithin(kGraphicsConfirmWaitMs, next);
  return AnswerGraphicsRequest(next);
}

// The bytes the loop acts on itself; all others go to the emulator as they come.
constexpr std::array<bool, 256> kLoopByte = [] {
  std::array<bool, 256> t{};
  t[0] = t[kTab] = t['r'] = t[kGraphicsRequest] = true;
  return t;
}();
// The most host bytes one pass takes: keys wait at most this long for a look.
constexpr size_t kHostRunMax = 4096;

// Returns true when the host has asked for graphics.
bool HandleHostByte(uint8_t b) {
  if (b == 0) return false;
  if (b == kTab) {
    text::Write("        ");
    return false;
  }
  FeedEmulator(b);
  if (b == 'r') CheckZmodemStart();
  if (b == kGraphicsRequest) return CheckGraphicsRequest();
  return false;
}

// Holds the screen for a stretch of writes until End or the end of the scope.
class ScreenBatch {
 public:
  ScreenBatch() { text::BeginBatch(); }
  ~ScreenBatch() { End(); }
  ScreenBatch(const ScreenBatch&) = delete;
  ScreenBatch& operator=(const ScreenBatch&) = delete;
  void End() {
    if (held_) text::EndBatch();
    held_ = false;
  }

 private:
  bool held_ = true;
};

// Takes the host bytes waiting in one piece, acting on the loop's own bytes
// in place: plain bytes go to the emulator in runs, and an "r" or a 255 whose
// following bytes are already here needs no wait for them. Stops before an
// "r" or a 255 whose followers are still to come. Returns true when the host
// has asked for graphics.
bool TakeHostRun(const uint8_t* in, size_t n) {
  // The screen is held for the whole run, and let go before anything that waits.
  ScreenBatch batch;
  size_t fed = 0, i = 0;
  auto feedUpTo = [&](size_t end) {
    if (end > fed) FeedEmulator(in + fed, end - fed);
    fed = end;
  };
  for (;;) {
    while (i < n && !kLoopByte[in[i]]) ++i;
    if (i == n) break;
    const uint8_t b = in[i];
    if (b == 0 || b == kTab) {
      feedUpTo(i);
      if (b == kTab) text::Write("        ");
      fed = ++i;
      continue;
    }
    if (b == 'r' && n - i >= 3) {
      // The two bytes after an "r" go to the emulator whatever they are.
      const bool zmodemStart = in[i + 1] == 'z' && in[i + 2] == '\r';
      i += 3;
      if (zmodemStart && g_hooks.zmodemAutoDownload) {
        feedUpTo(i);
        comms::TakeReceived(i);
        batch.End();
        StartZmodemDownload();
        return false;
      }
      continue;
    }
    if (b == kGraphicsRequest && n - i >= 2) {
      feedUpTo(i + 1);
      const uint8_t next = in[i + 1];
      fed = i += 2;
      if (next == kGraphicsConfirm) {
        comms::TakeReceived(i);
        batch.End();
        return AnswerGraphicsRequest(next);
      }
      AnswerGraphicsRequest(next);
      continue;
    }
    break;
  }
  feedUpTo(i);
  if (i > 0) {
    comms::TakeReceived(i);
    return false;
  }
  // An "r" or a 255 whose followers are not here yet.
  const uint8_t b = in[0];
  comms::TakeReceived(1);
  batch.End();
  return HandleHostByte(b);
}

void HangUp() {
  if (!AskYesNo("HANG UP NOW?")) return;
  SaveScreen(1);
  DrawBox(10, 10, 30, 12, "");
  PutText(12, 11, " HANG UP CODE SENT", 0x1E);
  const comms::PortHandle port = comms::Session().port;
  comms::SetDtrLine(port, false);
  platform::Delay(kHangUpDtrLowMs);
  comms::SetDtrLine(port, true);
  comms::SendText("ATH0\r");
  RestoreScreen(1);
}

void ExitProgram() {
  if (!AskYesNo("Exit Tavo-Term now?")) return;
  comms::CloseSession();
  text::Window(1, 1, 80, 25);
  text::ClrScr();
  text::PutCell(1, 1, ' ', 0x30);
  for (int col = 2; col <= 79; ++col) text::PutCell(1, col, ' ', 0x10);
  text::PutCell(1, 80, ' ', 0x30);
  static constexpr std::string_view kExited = " TAVO-TERM 2.70 EXITED...";
  PutText(2, 1, kExited, 0x1E);
  SetGreyOnBlack();
  text::GotoXY(1, 2);
  text::WriteLn();
  text::WriteLn();
  // The window closes with the program; say goodbye where the user started it.
  platform::AddFinalMessage(std::string(kExited));
  platform::Halt(0);
}

void Transfer(bool upload) {
  if (!g_hooks.transferMenu) return;
  const int col = text::WhereX();
  const int row = text::WhereY();
  SaveScreen(3);
  g_hooks.transferMenu(upload);
  RestoreScreen(3);
  text::GotoXY(col, row);
  SetGreyOnBlack();
  comms::ShowTransferSummary();
}

void HotKey(uint8_t scan);

void HelpWindow() {
  static constexpr std::string_view kItems[] = {"[ALT-S] SETUP",
                                                "[ALT-D] DIAL",
                                                "[ALT-H] HANG UP",
                                                "[ALT-Z] DOS SHELL",
                                                "[PG-UP] UPLOAD (ZMODEM)",
                                                "[PG-DN] DNLOAD (ZMODEM)",
                                                "[ALT-X] EXIT",
                                                "DONE"};
  static constexpr uint8_t kItemKeys[] = {key::AltS, key::AltD, key::AltH, key::AltZ,
                                          key::PgUp, key::PgDn, key::AltX};
  SaveScreen(2);
  DrawBox(10, 8, 38, 17, "HELP");
  int row = 9;
  for (std::string_view item : kItems) PutText(14, row++, item, 0x1B);
  MenuState& menu = Menu();
  menu.left = 12;
  menu.firstRow = 9;
  menu.width = 24;
  menu.count = 8;
  menu.item = 1;
  menu.wrap = true;
  const uint8_t ending = PickList();
  const uint16_t chosen = menu.item;
  RestoreScreen(2);
  if (ending == kEsc || chosen < 1 || chosen > 7) return;
  HotKey(kItemKeys[chosen - 1]);
}

void HotKey(uint8_t scan) {
  switch (scan) {
    case key::F1:
      HelpWindow();
      break;
    case key::AltS:
      comms::ReconfigurePort();
      break;
    case key::AltD:
      RunDialingDirectory();
      SetGreyOnBlack();
      break;
    case key::AltH:
      HangUp();
      break;
    case key::AltZ:
      RunDosShell();
      break;
    case key::AltX:
      ExitProgram();
      break;
    case key::PgUp:
      Transfer(true);
      break;
    case key::PgDn:
      Transfer(false);
      break;
    default:
      // Alt-1 .. Alt-0 type macro lines 1 .. 10 to the host, as if keyed in.
      if (scan >= key::Alt1 && scan <= key::Alt0 && g_hooks.macro)
        comms::SendText(g_hooks.macro(scan - key::Alt1 + 1));
      break;
  }
}

void HandleKey() {
  const uint8_t ch = platform::ReadKey();
  // Looking back, pasting: the extended key's second code is read here already.
  const uint8_t firstScan = ch == 0 ? platform::ReadKey() : 0;
  if (lookback::TakeKey(ch, firstScan, platform::LastKeyShifted())) {
    g_lastKey = 0;
    return;
  }
  if (ch != 0) {
    comms::SendByte(ch);  // no local echo: the host echoes
    g_lastKey = ch;
    return;
  }
  const uint8_t scan = firstScan;
  g_lastKey = 0;
  HotKey(scan);
}

}  // namespace

bool& GraphicsRequested() {
  return g_graphicsRequested;
}
uint8_t& LastKey() {
  return g_lastKey;
}
TerminalHooks& Hooks() {
  return g_hooks;
}

void RunTextTerminal() {
  graphics::ClearTables();
  graphics::DisarmAutoLogin();
  ClearDialQueue();
  text::ClrScr();
  text::Window(1, 1, 80, 25);
  comms::DrawStatusLine();
  text::Window(1, 2, 80, 25);
  text::ClrScr();
  if (!g_graphicsRequested) comms::ShowPortReport();
  SendStartupDial();  // an address from the command line, once
  g_graphicsRequested = false;
  lookback::Reset();

  for (;;) {
    bool busy = false;
    size_t n = 0;
    const uint8_t* in = comms::PeekReceived(n);
    if (n > 0) {
      busy = true;
      if (TakeHostRun(in, std::min(n, kHostRunMax))) {
        lookback::Leave();
        return;
      }
    }
    // One look at the keyboard per run of host bytes, and at most one key.
    if (platform::KeyPressed()) {
      busy = true;
      HandleKey();
    }
    if (lookback::Pump()) busy = true;
    if (AnswerLineQuestions()) busy = true;  // an SSH call asks before it connects
    // Nothing to do: sleep until the host or the keyboard has something.
    if (!busy) comms::WaitForHostOrKey(lookback::IdleWaitMs(kIdleWaitMs));
  }
}

}  // namespace terminal

// The dialing directory window, its entry editor and the dialing run that
// carries out what the dialer asks for on the port and the screen.
#include <algorithm>
#include <string>
#include <string_view>

#include "comms/session.h"
#include "comms/setup.h"
#include "graphics/state.h"
#include "platform/files.h"
#include "platform/line_questions.h"
#include "platform/system.h"
#include "platform/textscreen.h"
#include "terminal/dialing.h"
#include "terminal/line_question_box.h"
#include "textui/ui.h"

namespace terminal {
namespace {

namespace text = platform::text;
using namespace platform::text::colour;

constexpr const char* kListFile = "TAVOTERM.LST";
// The list keeps passwords in the clear: only its owner may read it.
constexpr unsigned kListMode = 0600;

constexpr uint8_t kEnter = 13, kEsc = 27, kSpace = 32;
constexpr uint8_t kDeleteKey = 'S';  // Del ends a pick list with its second code, 83 = 'S'

constexpr uint8_t Attr(uint8_t fg, uint8_t bg) {
  return static_cast<uint8_t>(bg << 4 | fg);
}
constexpr uint8_t kAttrRows = Attr(kLightCyan, kBlue);
constexpr uint8_t kAttrHeader = Attr(kWhite, kBlue);
constexpr uint8_t kAttrCap = Attr(kWhite, kRed);
constexpr uint8_t kAttrFooter = Attr(kYellow, kRed);
constexpr uint8_t kAttrSpeed = Attr(kYellow, kBlue);
constexpr uint8_t kAttrField = Attr(kDarkGrey, kLightGrey);
constexpr uint8_t kAttrLabel = Attr(kLightGreen, kBlue);
constexpr uint8_t kCapLeft = 0xDD, kCapRight = 0xDE, kBar = 0xB3, kFieldFill = 0xB0;
constexpr uint8_t kQueuedMark = 0xFE, kUnqueuedMark = 0xFA;

// The directory: the bar on columns 7 to 74 of rows 6 to 20.
constexpr int kVisibleRows = 15;
constexpr int kFirstListRow = 6;
constexpr int kLastFirstVisible = kDialEntries - kVisibleRows + 1;  // 36
constexpr int kQueueCol = 71;

// The speed picker sits beside the editor's speed field for every entry, so
// it never reaches past the bottom of the screen.
constexpr int kSpeedPickerCol = 38;
constexpr int kSpeedPickerRow = 9;

constexpr uint32_t kEmptyDialMessageMs = 1500;
constexpr uint32_t kFileProblemMs = 2500;
constexpr uint32_t kToneMs = 80;

DialList g_entries = ParseDialingList({}, 0);
DialQueue g_queued{};
int g_first = 1;

// Screen cells written as glyphs: a stored name may hold any byte.
void PutText(int col, int row, std::string_view s, uint8_t attr) {
  for (char c : s) text::PutCell(row, col++, static_cast<uint8_t>(c), attr);
}

void PutCapped(int col, int row, std::string_view s) {
  text::PutCell(row, col, kCapLeft, kAttrCap);
  PutText(col + 1, row, s, kAttrFooter);
  text::PutCell(row, col + 1 + static_cast<int>(s.size()), kCapRight, kAttrCap);
}

std::string RightAligned(int32_t value, size_t width) {
  std::string s = std::to_string(value);
  if (s.size() > width) s.resize(width);  // only a damaged record holds such a speed
  return std::string(width - s.size(), ' ') + s;
}

std::string Padded(std::string s, size_t width) {
  s.resize(std::max(s.size(), width), ' ');
  return s;
}

// Window position of a screen cell, for the line editor.
int WindowCol(int col) {
  return col - text::GetWindow().left + 1;
}
int WindowRow(int row) {
  return row - text::GetWindow().top + 1;
}

void ShowListProblem(const std::string& message) {
  SaveScreen(3);
  DrawBox(5, 10, 73, 12, {});
  PutText(8, 11, std::string_view(message).substr(0, 64), kAttrHeader);
  platform::Delay(kFileProblemMs);
  RestoreScreen(3);
}

DialEntry& EntryAt(int n) {
  return g_entries[static_cast<size_t>(n - 1)];
}

// ---- Entry editor -----------------------------------------------------------

void DrawField(int col, int row, size_t width, const std::string& value, bool masked) {
  for (size_t i = 0; i < width; ++i) {
    const uint8_t ch =
        i < value.size() ? (masked ? '*' : static_cast<uint8_t>(value[i])) : kFieldFill;
    text::PutCell(row, col + static_cast<int>(i), ch, kAttrField);
  }
}

void EditEntry(int n) {
  constexpr int kValueCol = 22;
  constexpr int kNameRow = 7, kNumberRow = 8, kSpeedRow = 9, kUserRow = 10, kPasswordRow = 11;
  enum Item { kItemName = 1, kItemNumber, kItemSpeed, kItemUser, kItemPassword, kItemDone };
  static constexpr std::string_view kLabels[] = {"BBS NAME       ", "BBS NUMBER     ",
                                                 "BBS BAUD       ", "AUTO USER NAME ",
                                                 "AUTO PASSWORD  ", "DONE           "};
  DialEntry& e = EntryAt(n);
  SaveScreen(2);
  DrawBox(4, 6, 58, 13, "ENTRY EDITOR");
  int row = kNameRow;
  for (std::string_view label : kLabels) PutText(7, row++, label, kAttrRows);
  DrawField(kValueCol, kNameRow, kDialNameMax, e.name, false);
  DrawField(kValueCol, kNumberRow, kDialNumberMax, e.number, false);
  PutText(kValueCol, kSpeedRow, std::to_string(e.speed) + "    ", kAttrSpeed);
  DrawField(kValueCol, kUserRow, kDialUserMax, e.userName, false);
  DrawField(kValueCol, kPasswordRow, kDialPasswordMax, e.password, true);

  MenuState& menu = Menu();
  menu.left = 5;
  menu.firstRow = kNameRow;
  menu.width = 14;
  menu.count = kItemDone;
  menu.item = kItemName;
  HighlightItem();
  auto edit = [&](int screenRow, size_t width, bool masked, std::string& value) {
    EditLine(WindowCol(kValueCol), WindowRow(screenRow), static_cast<int>(width), masked, value);
  };
  // Wrapping is off: Down past the password or on DONE ends the editor, and
  // Up on the name opens it.
  do {
    if (PickList() == kEsc) break;
    switch (menu.item) {
      case kItemName:
        edit(kNameRow, kDialNameMax, false, e.name);
        break;
      case kItemNumber:
        edit(kNumberRow, kDialNumberMax, false, e.number);
        break;
      case kItemSpeed:
        e.speed = PickSpeed(kSpeedPickerCol, kSpeedPickerRow, e.speed);
        PutText(kValueCol, kSpeedRow, std::to_string(e.speed) + "     ", kAttrSpeed);
        break;
      case kItemUser:
        edit(kUserRow, kDialUserMax, false, e.userName);
        break;
      case kItemPassword:
        edit(kPasswordRow, kDialPasswordMax, true, e.password);
        break;
      default:
        break;
    }
  } while (menu.item != kItemDone);
  RestoreScreen(2);
  DrawDialingRows();
  // Also after Esc: the edits are already in the entry.
  SaveDialingList();
}

// ---- Dialing ----------------------------------------------------------------

void ShowDialBox(const DialEntry& e) {
  DrawBox(9, 8, 45, 15, "DIALING");
  PutText(14, 10, "NAME   : ", kAttrLabel);
  PutText(14, 11, "PHONE  : ", kAttrLabel);
  PutText(14, 12, "TRIES  : ", kAttrLabel);
  PutText(14, 13, "COUNT  :    Seconds left", kAttrLabel);
  PutText(23, 10, e.name, kAttrRows);
  PutText(23, 11, e.number, kAttrRows);
  PutCapped(12, 15, "ESC=QUIT  SPACE=QUEUE");
}

void RedrawStatusLine() {
  const text::Rect win = text::GetWindow();
  text::Window(1, 1, 80, 25);
  comms::DrawStatusLine();
  text::Window(win.left, win.top, win.right, win.bottom);
}

void ReopenPortAt(int32_t speed) {
  comms::CloseSession();
  if (speed > 0) comms::Setup().baudRate = speed;  // a damaged record keeps the current speed
  RedrawStatusLine();
  comms::OpenSession();
}

void ConnectTones() {
  for (uint32_t hz : {2000u, 1000u, 500u}) {
    platform::Sound(hz);
    platform::Delay(kToneMs);
  }
  platform::NoSound();
}

void CarryOut(const DialAction& a) {
  switch (a.kind) {
    case DialAction::ShowDialBox:
      ShowDialBox(EntryAt(a.entry));
      break;
    case DialAction::ArmLogin: {
      const DialEntry& e = EntryAt(a.entry);
      graphics::AutoLogin& login = graphics::Login();
      login.LoginName = e.userName.substr(0, kDialUserMax);
      login.LoginPassword = e.password.substr(0, kDialPasswordMax);
      // An SSH board takes the entry's log-in in the call itself.
      const bool ssh = e.number.size() >= 4 &&
                       (e.number.compare(0, 4, "ssh:") == 0 || e.number.compare(0, 4, "SSH:") == 0);
      platform::serial::SetNextCallLogin(ssh ? login.LoginName : std::string(),
                                         ssh ? login.LoginPassword : std::string());
      break;
    }
    case DialAction::FlushReceive:
      comms::FlushReceive();
      break;
    case DialAction::ShowTries:
      PutText(23, 12, std::to_string(a.value), kAttrRows);
      break;
    case DialAction::ReopenPort:
      ReopenPortAt(a.value);
      break;
    case DialAction::Send:
      comms::SendText(a.text);
      break;
    case DialAction::ShowCount:
      PutText(23, 13, std::to_string(a.value) + " ", kAttrRows);
      break;
    case DialAction::ConnectTones:
      ConnectTones();
      break;
  }
}

// Runs the dialer until a board connects or a key stops it. The modem and the
// keyboard are looked at when the dialer's time comes, as a count-down pass ends.
Dialer::Outcome RunDialer(int first) {
  Dialer dialer;
  dialer.Start(g_entries, g_queued, first, comms::Setup().dialPrefix, platform::NowMs());
  for (;;) {
    DialAction action;
    while (dialer.PollAction(action)) CarryOut(action);
    if (dialer.Result() != Dialer::Outcome::Running) return dialer.Result();
    const uint64_t now = platform::NowMs();
    if (dialer.DeadlineMs() > now)
      platform::Delay(static_cast<uint32_t>(dialer.DeadlineMs() - now));
    if (dialer.ListensToLine()) {
      uint8_t b = 0;
      while (comms::ReceiveByte(b)) dialer.OnBytes(&b, 1, platform::NowMs());
    }
    if (dialer.WantsKey() && platform::KeyPressed()) {
      uint8_t k = platform::ReadKey();
      // The second code of an extended key is taken too, so that it cannot
      // reach the directory as a key of its own (Del's 83 would empty an entry).
      if (k == 0) platform::ReadKey();
      dialer.OnKey(k);
    }
    AnswerLineQuestions();  // the count-down goes on behind the box
    dialer.OnTime(platform::NowMs());
  }
}

// Enter on entry n. True when the directory is to close.
bool Dial(int n) {
  graphics::AutoLogin& login = graphics::Login();
  login.NameSent = false;
  login.PasswordSent = false;
  if (IsEmptyDialEntry(EntryAt(n))) {
    SaveScreen(2);
    DrawBox(10, 10, 30, 12, {});
    PutText(12, 11, " EMPTY DIAL NUM", kAttrHeader);
    platform::Delay(kEmptyDialMessageMs);
    RestoreScreen(2);
    LoadDialingList();
    return false;
  }
  g_queued[static_cast<size_t>(n)] = true;
  DrawDialingRows();
  HighlightItem();
  SaveScreen(2);
  const Dialer::Outcome outcome = RunDialer(n);
  // An SSH entry's log-in was for the calls just made, never a later one.
  platform::serial::SetNextCallLogin({}, {});
  if (outcome == Dialer::Outcome::Stopped) {
    text::TextBackground(kBlack);
    RestoreScreen(2);
    LoadDialingList();
    // The dial was called off: its login must not go to whatever host the
    // user reaches by hand afterwards.
    graphics::DisarmAutoLogin();
  }
  if (comms::CarrierUp()) return true;
  text::TextBackground(kBlack);
  return false;
}

void DrawFrame() {
  DrawBox(5, 4, 74, 21, "DIALING DIRECTORY");
  PutCapped(9, 21, "ESC=QUIT  DEL=DELETE  E=EDIT  \x18\x19=SELECT  \x11\xC4\xD9=DIAL  SPACE=QUEUE");
  PutText(7, 5, " ##     NAME                      BAUD       NUMBER           QUEUE ",
          kAttrHeader);
}

void SetDirectoryMenu() {
  MenuState& menu = Menu();
  menu.left = 6;
  menu.firstRow = kFirstListRow;
  menu.width = 67;
  menu.count = kVisibleRows;
  menu.item = 1;
}

}  // namespace

DialList& DialingEntries() {
  return g_entries;
}
DialQueue& DialingQueue() {
  return g_queued;
}
int FirstVisibleEntry() {
  return g_first;
}

void ClearDialQueue() {
  g_queued.fill(false);
}

void LoadDialingList() {
  const int32_t speed = comms::Setup().baudRate;
  const platform::files::FileContents file = platform::files::ReadWholeFile(kListFile);
  if (file.missing) {
    const std::vector<uint8_t> fresh = NewDialingListFile(speed);
    if (auto problem = platform::files::ReplaceFile(kListFile, fresh, kListMode))
      ShowListProblem(std::string("Cannot create ") + kListFile + ": " + *problem);
    g_entries = ParseDialingList(fresh, speed);
    return;
  }
  if (!file.problem.empty()) {
    // Not replaced: the user's list may only be out of reach for now.
    ShowListProblem(std::string("Cannot read ") + kListFile + ": " + file.problem);
    return;
  }
  g_entries = ParseDialingList(file.bytes, speed);
}

bool SaveDialingList() {
  const std::vector<uint8_t> bytes = SavedDialingListFile(g_entries, comms::Setup().baudRate);
  const auto problem = platform::files::ReplaceFile(kListFile, bytes, kListMode);
  if (!problem) return true;
  ShowListProblem(std::string("Cannot write ") + kListFile + ": " + *problem);
  return false;
}

void DrawDialingRows() {
  for (int i = 1; i <= kVisibleRows; ++i) {
    const int row = i + kFirstListRow - 1;
    const int n = g_first + i - 1;
    const DialEntry& e = EntryAt(n);
    for (int col = 7; col <= 74; ++col) text::PutCell(row, col, ' ', kAttrRows);
    for (int col : {12, 38, 50, 67}) text::PutCell(row, col, kBar, kAttrRows);
    PutText(8, row, RightAligned(n, 2), kAttrRows);
    PutText(15, row, Padded(e.name, kDialNameMax), kAttrRows);
    PutText(41, row, RightAligned(e.speed, 6), kAttrRows);
    PutText(52, row, Padded(e.number, kDialNumberMax), kAttrRows);
    text::PutCell(row, kQueueCol, g_queued[static_cast<size_t>(n)] ? kQueuedMark : kUnqueuedMark,
                  kAttrRows);
  }
}

void RunDialingDirectory() {
  MenuState& menu = Menu();
  const int32_t speedAtEntry = comms::Setup().baudRate;
  SetDirectoryMenu();
  SaveScreen(1);
  DrawFrame();
  g_first = 1;
  LoadDialingList();
  DrawDialingRows();
  HighlightItem();
  for (;;) {
    menu.wrap = false;
    const uint8_t k = PickList();
    const int n = g_first + menu.item - 1;
    if (k == kEsc) break;
    if (k == kResultTop || k == kResultBottom) {
      const bool up = k == kResultTop;
      if (up ? g_first > 1 : g_first < kLastFirstVisible) {
        UnhighlightItem();
        g_first += up ? -1 : 1;
        DrawDialingRows();
        HighlightItem();
      }
    } else if (k == kSpace) {
      bool& queued = g_queued[static_cast<size_t>(n)];
      queued = !queued;
      text::PutCell(kFirstListRow + menu.item - 1, kQueueCol, queued ? kQueuedMark : kUnqueuedMark,
                    kAttrRows);
      HighlightItem();
    } else if (k == 'E' || k == 'e') {
      EditEntry(n);
    } else if (k == kDeleteKey) {
      DialEntry& e = EntryAt(n);
      e.name = kEmptyName;
      e.number.clear();
      e.speed = comms::Setup().baudRate;
      DrawDialingRows();
      SaveDialingList();
    } else if (k == kEnter) {
      if (Dial(n)) break;
    }
  }
  RestoreScreen(1);
  // The saved status line would show the speed from before a dial.
  if (comms::Setup().baudRate != speedAtEntry) RedrawStatusLine();
  text::TextColor(kLightGrey);
  text::TextBackground(kBlack);
  menu.wrap = true;
}

}  // namespace terminal

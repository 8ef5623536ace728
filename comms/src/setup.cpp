// TAVOTERM.DEF and the GENERAL SETUP screen.
#include "comms/setup.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comms/session.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/textscreen.h"
#include "textui/ui.h"

namespace comms {
namespace {

namespace text = platform::text;

constexpr const char* kFileName = "TAVOTERM.DEF";
// Written first and renamed over the file, so a failed save leaves the old
// settings intact.
constexpr const char* kTempName = "TAVOTERM.TMP";
constexpr const char* kProbeName = "TEST.TST";
constexpr size_t kLineMax = 255;
constexpr size_t kLinesRead = 8;
constexpr int kValueCol = 25;
constexpr int kFieldWidth = 31;
constexpr uint8_t kEsc = 27;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kPathFailed = 200;

using namespace platform::text::colour;

enum Item : int {
  kComPort = 1,
  kBaudRate,
  kIrqNumber,
  kMouse,
  kCarrier,
  kInitString,
  kDialPrefix,
  kDownloadPath,
  kExit,
  kItemCount = kExit,
};

constexpr const char* kLabels[kItemCount] = {
    " COM PORT",    " BAUD RATE",   " IRQ NUMBER",    " EGA/VGA MOUSE", " CARRIER DETECT",
    " INIT STRING", " DIAL PREFIX", " DOWNLOAD PATH", " EXIT",
};
constexpr int kFirstRow = 6;
int RowOf(int item) {
  return kFirstRow + item - 1;
}

constexpr int32_t kSpeeds[] = {1200, 2400, 4800, 9600, 19200, 38400};
constexpr uint8_t kIrqCycle[] = {0, 3, 4, 5, 7};

SetupRecord g_setup;

// Turbo-style number reading: blanks skipped, an optional sign and digits,
// the rest of the line ignored. Nothing numeric gives no value.
std::optional<int64_t> LeadingNumber(std::string_view s) {
  size_t i = s.find_first_not_of(" \t");
  if (i == std::string_view::npos) return std::nullopt;
  s.remove_prefix(i);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + std::min<size_t>(s.size(), 18), value);
  if (ec != std::errc() || end == s.data()) return std::nullopt;
  return value;
}

// The speed line must be a number through to its end (leading blanks
// allowed); anything else reads as 0, which the port then refuses.
int32_t SpeedValue(std::string_view s) {
  size_t i = s.find_first_not_of(' ');
  if (i == std::string_view::npos) return 0;
  s.remove_prefix(i);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return value;
}

ParsedConfiguration ParseLines(const std::vector<std::string>& lines) {
  ParsedConfiguration out;
  SetupRecord& r = out.record;
  auto has = [&](size_t n) { return lines.size() >= n; };
  // A number line that is empty or holds text keeps the default.
  auto low8 = [&](size_t n, uint8_t fallback) {
    if (!has(n)) return fallback;
    std::optional<int64_t> v = LeadingNumber(lines[n - 1]);
    return v ? static_cast<uint8_t>(static_cast<uint64_t>(*v) & 0xFF) : fallback;
  };
  if (has(1)) r.comPortText = lines[0];
  if (has(2)) r.baudRate = SpeedValue(lines[1]);
  r.irq = low8(3, r.irq);
  r.mouseOn = low8(4, r.mouseOn);
  r.carrierDetect = low8(5, r.carrierDetect);
  if (has(6)) r.initString = lines[5];
  if (has(7)) r.dialPrefix = lines[6];
  if (has(8)) r.downloadPath = lines[7];

  const std::string& t = r.comPortText;
  out.comPortValid = t.size() == 1 && t[0] >= '1' && t[0] <= '4';
  if (out.comPortValid) r.comPort = static_cast<uint16_t>(t[0] - '0');
  return out;
}

// Appends one byte to the line being read; lines are cut at their maximum.
void AddToLine(std::string& line, char c) {
  if (line.size() < kLineMax + 1) line.push_back(c);  // +1 keeps a CR to strip
}

void FinishLine(std::vector<std::string>& lines, std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kLineMax) line.resize(kLineMax);
  lines.push_back(std::move(line));
  line.clear();
}

// The first lines of the file as its bytes come, holding no more than a line
// each however large the file is. The program's file and any text (the tests,
// the fuzz target) go through this one reader.
class LineReader {
 public:
  // Takes bytes; false once enough lines are in.
  bool Feed(std::string_view bytes) {
    for (const char c : bytes) {
      if (Full()) return false;
      if (c == '\n') {
        FinishLine(lines_, line_);
        pending_ = false;
      } else {
        AddToLine(line_, c);
        pending_ = true;
      }
    }
    return !Full();
  }
  std::vector<std::string> Lines() {
    if (pending_ && !Full()) FinishLine(lines_, line_);
    pending_ = false;
    return std::move(lines_);
  }

 private:
  bool Full() const { return lines_.size() >= kLinesRead; }
  std::vector<std::string> lines_;
  std::string line_;
  bool pending_ = false;
};

std::vector<std::string> ReadLines(std::FILE* f) {
  LineReader reader;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
    if (!reader.Feed(std::string_view(buf, n))) break;
  }
  return reader.Lines();
}

std::string FileText(const SetupRecord& r) {
  std::string s;
  for (const std::string& field :
       {std::to_string(r.comPort), std::to_string(r.baudRate), std::to_string(r.irq),
        std::to_string(r.mouseOn), std::to_string(r.carrierDetect), r.initString, r.dialPrefix,
        r.downloadPath, std::string()}) {
    s += field;
    s += "\r\n";
  }
  return s;
}

// A file problem the program can live with: shown on the bottom row for a
// moment, then the row is put back.
void ShowFileProblem(const std::string& message) {
  constexpr int kRow = 25;
  text::Cell saved[80];
  for (int c = 1; c <= 80; ++c) saved[c - 1] = text::GetCell(kRow, c);
  const uint8_t attr = static_cast<uint8_t>(kRed << 4 | kWhite);
  for (int c = 1; c <= 80; ++c) {
    const size_t i = static_cast<size_t>(c - 1);
    text::PutCell(kRow, c, i < message.size() ? static_cast<uint8_t>(message[i]) : ' ', attr);
  }
  platform::Delay(2500);
  for (int c = 1; c <= 80; ++c) text::PutCell(kRow, c, saved[c - 1].ch, saved[c - 1].attr);
}

void PutText(int col, int row, uint8_t fg, uint8_t bg, std::string_view s) {
  text::GotoXY(col, row);
  text::TextBackground(bg);
  text::TextColor(fg);
  text::Write(s);
}

std::string SpeedText(int32_t baud) {
  for (int32_t s : kSpeeds) {
    if (s == baud) {
      std::string t = std::to_string(s);
      t.resize(5, ' ');
      return t;
    }
  }
  return {};
}

void ShowField(int row, const std::string& value) {
  PutText(kValueCol, row, kDarkGrey, kLightGrey, std::string(kFieldWidth, '\xB0'));
  // The field is 31 cells wide; a longer setting (from an edited file) would
  // run over the frame, so only its start is shown.
  PutText(kValueCol, row, kDarkGrey, kLightGrey, std::string_view(value).substr(0, kFieldWidth));
}

void ShowValue(int item) {
  const SetupRecord& r = g_setup;
  const int row = RowOf(item);
  auto yellow = [row](std::string_view s) { PutText(kValueCol, row, kYellow, kBlue, s); };
  switch (item) {
    case kComPort:
      yellow(std::to_string(r.comPort) + "  ");
      break;
    case kBaudRate:
      yellow(SpeedText(r.baudRate));
      break;
    case kIrqNumber:
      yellow(r.irq == 0 ? std::string("DEFAULT") : std::to_string(r.irq) + "      ");
      break;
    case kMouse:
      yellow(r.mouseOn == 1 ? "ON " : "OFF");
      break;
    case kCarrier:
      yellow(r.carrierDetect == 1 ? "ON " : "OFF");
      break;
    case kInitString:
      ShowField(row, r.initString);
      break;
    case kDialPrefix:
      ShowField(row, r.dialPrefix);
      break;
    case kDownloadPath:
      ShowField(row, r.downloadPath);
      break;
    default:
      break;
  }
}

void SetSetupMenu(uint16_t item) {
  terminal::MenuState& m = terminal::Menu();
  m.left = 7;
  m.firstRow = kFirstRow;
  m.width = 14;
  m.count = kItemCount;
  m.item = item;
}

uint8_t NextIrq(uint8_t irq) {
  constexpr size_t n = sizeof kIrqCycle;
  for (size_t i = 0; i < n; ++i) {
    if (kIrqCycle[i] == irq) return kIrqCycle[(i + 1) % n];
  }
  return 0;  // a value from an edited file that is not in the cycle starts it over
}

uint8_t Toggled(uint8_t v) {
  return v != 0 ? 0 : 1;
}

// Acts on the highlighted item; false when the screen should close.
bool ActOn(int item) {
  SetupRecord& r = g_setup;
  switch (item) {
    case kComPort:
      r.comPort = static_cast<uint16_t>(r.comPort >= 4 ? 1 : r.comPort + 1);
      break;
    case kBaudRate:
      text::Window(1, 2, 80, 25);
      r.baudRate = terminal::PickSpeed(25, 5, r.baudRate);
      text::Window(1, 1, 80, 25);
      SetSetupMenu(kBaudRate);
      break;
    case kIrqNumber:
      r.irq = NextIrq(r.irq);
      break;
    case kMouse:
      r.mouseOn = Toggled(r.mouseOn);
      break;
    case kCarrier:
      r.carrierDetect = Toggled(r.carrierDetect);
      break;
    case kInitString:
      PutText(kValueCol, RowOf(item), kYellow, kBlue, std::string(36, ' '));
      terminal::EditLine(kValueCol, RowOf(item), kFieldWidth, false, r.initString);
      break;
    case kDialPrefix:
      terminal::EditLine(kValueCol, RowOf(item), kFieldWidth, false, r.dialPrefix);
      break;
    case kDownloadPath:
      terminal::EditLine(kValueCol, RowOf(item), kFieldWidth, false, r.downloadPath);
      if (!r.downloadPath.empty() && r.downloadPath.back() != '/') r.downloadPath += '/';
      if (r.downloadPath.size() > kLineMax) r.downloadPath.resize(kLineMax);
      TestDownloadPath();
      if (terminal::MenuKey() == kPathFailed) ShowValue(kDownloadPath);
      return terminal::MenuKey() != kEsc;
    case kExit:
      return false;
    default:
      return true;
  }
  if (item != kInitString && item != kDialPrefix) ShowValue(item);
  return terminal::MenuKey() != kEsc;
}

void DrawSetupScreen() {
  terminal::SaveScreen(1);
  terminal::DrawBox(5, 5, 60, 15, "GENERAL SETUP");
  text::Window(1, 1, 80, 25);
  DrawStatusLine();
  for (int item = 1; item <= kItemCount; ++item)
    PutText(8, RowOf(item), kLightCyan, kBlue, kLabels[item - 1]);
  for (int item = 1; item <= kItemCount; ++item) ShowValue(item);
  SetSetupMenu(1);
  terminal::HighlightItem();
}

// The warning and prompt when the BIOS does not list the port; true for Setup.
bool AskSetupAgain() {
  text::GotoXY(2, 10);
  text::TextColor(kYellow);
  text::Write("\a   WARNING: COM" + std::to_string(g_setup.comPort) +
              " is not known by your Bios. This may cause problems!");
  text::WriteLn();
  text::WriteLn();
  text::TextColor(kLightCyan);
  text::Write("                     C");
  text::TextColor(kYellow);
  text::Write("ontinue or do ");
  text::TextColor(kLightCyan);
  text::Write("S");
  text::TextColor(kYellow);
  text::Write("etup (");
  text::TextColor(kLightRed);
  text::Write("C");
  text::TextColor(kYellow);
  text::Write("/");
  text::TextColor(kLightRed);
  text::Write("S");
  text::TextColor(kYellow);
  text::Write(") : [ ]\b\b");
  text::TextColor(kWhite);
  text::Write("S\b");
  for (;;) {
    uint8_t k = terminal::WaitKey();
    if (k == 0) {
      // An extended key's scan code could read as a letter (F9 is 'C').
      terminal::WaitKey();
      continue;
    }
    if (k == kEnter) k = 'S';
    k = static_cast<uint8_t>(std::toupper(k));
    if (k == 'C' || k == 'S') {
      text::ClrScr();
      return k == 'S';
    }
  }
}

}  // namespace

SetupRecord& Setup() {
  return g_setup;
}

ParsedConfiguration ParseConfiguration(std::string_view fileText) {
  LineReader reader;
  reader.Feed(fileText);
  return ParseLines(reader.Lines());
}

bool WriteConfiguration() {
  const std::string body = FileText(g_setup);
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  std::optional<std::string> problem = platform::files::WriteWholeFile(kTempName, bytes);
  if (!problem) problem = platform::files::RenameFile(kTempName, kFileName);
  if (!problem) return true;
  // A half-written file of ours goes; whatever else had the name stays.
  if (platform::files::LookAt(kTempName).regular) platform::files::RemoveFile(kTempName);
  ShowFileProblem(std::string("Cannot write ") + kFileName + ": " + *problem);
  return false;
}

bool ReadConfiguration() {
  bool existed = true;
  std::FILE* f = platform::files::OpenForReading(kFileName);
  if (!f && errno == ENOENT) {
    existed = false;
    text::Window(1, 1, 80, 25);
    text::TextBackground(kBlack);
    text::TextColor(kLightCyan);
    text::ClrScr();
    g_setup = SetupRecord{};
    // When the file cannot be created the defaults stay in memory.
    if (WriteConfiguration()) f = platform::files::OpenForReading(kFileName);
  } else if (!f) {
    // The file is there but unreadable: it is not replaced, and the settings
    // in memory stay.
    ShowFileProblem(std::string("Cannot read ") + kFileName + ": " + std::strerror(errno));
  }
  if (!f) return existed;

  const std::vector<std::string> lines = ReadLines(f);
  std::fclose(f);
  ParsedConfiguration parsed = ParseLines(lines);
  if (!parsed.comPortValid) {
    const char* message = "INVALID COM PORT, VALID COM PORTS ARE 1,2,3 & 4.";
    text::WriteLn(message);
    platform::AddFinalMessage(message);
    platform::Delay(2000);
    platform::Halt(0);
  }
  g_setup = std::move(parsed.record);
  return existed;
}

void TestDownloadPath() {
  const std::string probe = g_setup.downloadPath + kProbeName;
  // An existing TEST.TST proves the directory as well, and is the user's:
  // it is neither overwritten nor deleted.
  const bool ok = platform::files::ProbeCreate(probe);
  if (ok) return;

  terminal::SaveScreen(3);
  text::Window(1, 2, 80, 25);
  terminal::DrawBox(2, 8, 60, 10, "ERROR");
  text::Window(1, 1, 80, 25);
  PutText(4, 9, kYellow, kBlue, " The Download path you have specified does not exist.");
  PutText(5, 10, kWhite, kRed, "\xDD");
  text::TextColor(kYellow);
  text::Write(" \x11\xC4\xD9=EXIT ");
  text::TextColor(kWhite);
  text::Write("\xDE");
  text::TextBackground(kBlue);
  if (terminal::WaitKey() == 0) terminal::WaitKey();
  terminal::MenuKey() = kPathFailed;
  g_setup.downloadPath.clear();
  terminal::RestoreScreen(3);
}

void RunSetupScreen() {
  for (;;) {
    ReadConfiguration();
    DrawSetupScreen();
    for (;;) {
      const uint8_t key = terminal::PickList();
      if (key == kEsc) break;
      if (!ActOn(terminal::Menu().item)) break;
    }
    const bool saved = WriteConfiguration();
    if (saved) {
      ReadConfiguration();
    } else {
      // The values stay as set on the screen; the status line shows the port.
      g_setup.comPortText = std::to_string(g_setup.comPort);
    }
    terminal::RestoreScreen(1);
    text::TextBackground(kBlack);
    DrawStatusLine();
    text::Window(1, 2, 80, 25);
    text::ClrScr();
    text::TextColor(kLightCyan);
    if (BiosKnowsPort(g_setup.comPort)) return;
    if (!AskSetupAgain()) return;
  }
}

}  // namespace comms

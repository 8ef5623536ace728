// The T-MODEM driver: runs an engine over the port, reads Esc and the
// carrier, opens, closes and deletes the file, and draws the status box.
#include "graphics/tmodem.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <functional>
#include <string_view>

#include "comms/host_names.h"
#include "comms/kit.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "comms/tmodem.h"
#include "graphics/drawing.h"
#include "graphics/font.h"
#include "graphics/host_reader.h"
#include "graphics/interpreter.h"
#include "graphics/regions.h"
#include "graphics/state.h"
#include "platform/files.h"
#include "platform/graph.h"
#include "platform/system.h"

namespace graphics {
namespace {

namespace files = platform::files;
namespace graph = platform::graph;
namespace tm = comms::tmodem;

constexpr uint8_t kBoxLevel = 22;
constexpr int16_t kBoxLeft = 195, kBoxTop = 105, kBoxRight = 445;
constexpr int16_t kSendBoxBottom = 235, kReceiveBoxBottom = 260;
constexpr int kLabelX = 210, kFirstLabelY = 135, kLabelStep = 15;
constexpr uint8_t kLabelColour = 9, kLabelFill = 14, kBarColour = 9;
constexpr int kBarLeft = 270, kBarTop = 215, kBarBottom = 220;
constexpr uint8_t kEsc = 27;
constexpr int kCarrierCheckBytes = 1024;
constexpr size_t kSendRun = 255;  // bytes sent between two looks at the line
constexpr int kKeyCheckBytes = 256;
constexpr int kBoxInnerRight = 437;  // labels stop inside the panel
constexpr uint64_t kAnswerWaitMs = 30000;
constexpr int kReasonShownMs = 2000;
constexpr size_t kLabelChars = 27;  // what fits in the box after x 210

class PortFile : public tm::TransferFile {
 public:
  explicit PortFile(files::File& file) : file_(file) {}
  int64_t ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    return file_.Seek(offset) ? file_.Read(out) : -1;
  }
  bool WriteAt(uint64_t offset, std::span<const uint8_t> data) override {
    return file_.Seek(offset) && file_.Write(data);
  }

 private:
  files::File& file_;
};

// TransferLabel with a right edge: cells that would reach past it are not
// drawn.
void DrawLabel(const std::string& text, int x, int y, uint8_t colour, int right) {
  const std::string shown = text + "   ";
  graph::SetFillColor(kLabelFill);
  Draw().FillColour = kLabelFill;
  const int advance = FontAdvance(), height = FontHeight();
  for (char c : shown) {
    if (x + advance > right) break;
    graph::Bar(x, y, x + advance, y + height);
    DrawGlyph(static_cast<uint8_t>(c), x, y, colour);
    if (c == ':') colour = 0;
    x += advance;
  }
}

void SelectBoxFont() {
  SelectFont(0, 8, 14, false);
}

// The panel, the title and its rule; the drawing goes through DrawState as
// the host's own commands would, and Text is put back afterwards.
void DrawBoxFace(const char* title) {
  DrawState& d = Draw();
  d.P = 1;
  d.X1 = 200, d.Y1 = 110, d.X2 = 440, d.Y2 = 230;
  DrawPanel();
  SelectBoxFont();
  const std::string saved = d.Text;
  d.Colour = 12;
  d.X1 = 205, d.Y1 = 115;
  d.Text = title;
  DrawText();
  d.Text = saved;
  d.Colour = 13;
  d.X1 = 205, d.Y1 = 129, d.X2 = 434, d.Y2 = 129;
  DrawLine();
  d.Colour = 15;
  d.X1 = 206, d.Y1 = 130, d.X2 = 435, d.Y2 = 130;
  DrawLine();
  SetDrawColour();
}

void OpenBox(const char* title, int16_t bottom) {
  DrawState& d = Draw();
  d.X1 = kBoxLeft, d.Y1 = kBoxTop, d.X2 = kBoxRight, d.Y2 = bottom;
  d.P = kBoxLevel;
  SaveRegion(d.X1, d.Y1, d.X2, d.Y2);
  DrawBoxFace(title);
}

void CloseBox() {
  DrawState& d = Draw();
  d.X1 = kBoxLeft, d.Y1 = kBoxTop, d.P = kBoxLevel;
  RestoreRegion(d.X1, d.Y1);
  ReleaseRegion();
}

// A box line. Long values (a size of seven digits, a long name) would run
// past the panel and the saved region, so they are cut at the panel's edge.
void ShowLine(tm::BoxLine line, const std::string& text) {
  DrawLabel(text, kLabelX, kFirstLabelY + kLabelStep * static_cast<int>(line), kLabelColour,
            kBoxInnerRight);
}

void DrawProgressFrame() {
  SelectFont(2, 5, 5, true);
  TransferLabel("0%", 255, 215, 0);
  TransferLabel("100%", 377, 215, 0);
  SelectBoxFont();
  graph::SetWriteMode(graph::WriteMode::Copy);
  graph::SetColor(13);
  graph::Rectangle(267, 212, 372, 222);
  graph::SetColor(15);
  graph::Rectangle(268, 213, 373, 223);
}

void DrawUpdates(tm::Engine& e) {
  for (const tm::BoxUpdate& u : e.TakeBoxUpdates()) {
    if (u.line == tm::BoxLine::Progress) {
      graph::SetFillColor(kBarColour);
      graph::Bar(kBarLeft, kBarTop, kBarLeft + u.progress, kBarBottom);
      continue;
    }
    // The numbers pass through Text, which keeps the last one shown.
    if (!u.value.empty()) Draw().Text = u.value;
    ShowLine(u.line, u.text);
  }
}

// Keys waiting: Esc asks the engine to abort, and so does F10, after which
// graphics mode ends; other keys are dropped.
void ReadKeys(tm::Engine& e) {
  while (platform::KeyPressed()) {
    const uint8_t key = platform::ReadKey();
    if (key == 0) {
      if (platform::ReadKey() != platform::key::F10) continue;
      RequestF10();
      e.OnEscape(platform::Ticks());
    } else if (key == kEsc) {
      e.OnEscape(platform::Ticks());
    }
  }
}

bool AnyKey() {
  return platform::KeyPressed();
}

// While the transfer runs, a key ends the wait for a byte (the transfer
// reads it), instead of F10 abandoning the command.
struct KeysEndWaits {
  KeysEndWaits() { SetWaitStop(AnyKey); }
  ~KeysEndWaits() { SetWaitStop(nullptr); }
  KeysEndWaits(const KeysEndWaits&) = delete;
  KeysEndWaits& operator=(const KeysEndWaits&) = delete;
};

// The engine's wait for a byte, with the keys read as they come: Esc or F10
// begins the abort at once. False when a key gave the engine something to
// do (a byte to send, or the end) before the wait is over.
bool WaitForByte(tm::Engine& e, double seconds, uint16_t& value) {
  const uint32_t limit = platform::SecondsToTicks(seconds);
  const uint32_t start = platform::Ticks();
  for (;;) {
    const uint32_t elapsed = platform::Ticks() - start;
    value = ReadHostByteTicks(limit > elapsed ? limit - elapsed : 0);
    if (!HostWaitStopped()) return true;
    ReadKeys(e);
    if (e.Finished() || !e.Output().empty()) return false;
  }
}

// Runs the engine to its end over the port. A sender's blocks go out in
// short runs, with a look at the line and the keyboard after each run, so a
// bad-block report or Esc stops a block within a few bytes.
void Drive(tm::Engine& e, bool streams) {
  // The transfer reads the keyboard itself: the session's wait hook would
  // take Esc into the menu key and stop the port's waits, dropping bytes.
  const comms::PortHandle port = comms::Session().port;
  const std::function<bool()> hook = comms::GetWaitHook(port);
  comms::SetWaitHook(port, {});
  const KeysEndWaits keysEndWaits;
  int sinceCarrierCheck = 0, sinceKeys = 0;
  DrawUpdates(e);
  while (!e.Finished()) {
    if (e.TakeFlushRequest()) comms::FlushSend();
    const auto out = e.Output();
    if (!out.empty()) {
      const size_t n = std::min(out.size(), streams ? kSendRun : out.size());
      comms::SendText(std::string_view(reinterpret_cast<const char*>(out.data()), n));
      e.Sent(n, platform::Ticks());
      if (!streams) continue;
      // The send above serviced the line: what came in is in the buffer.
      uint8_t in = 0;
      while (!e.Finished() && comms::InputBuffered() && comms::ReceiveByte(in))
        e.OnByte(in, platform::Ticks());
      ReadKeys(e);
      sinceCarrierCheck += static_cast<int>(n);
      if (sinceCarrierCheck >= kCarrierCheckBytes) {
        sinceCarrierCheck = 0;
        if (!comms::CarrierUp()) e.OnCarrierLost();
        DrawUpdates(e);
      }
      continue;
    }
    DrawUpdates(e);
    const tm::Wait wait = e.NextWait();
    if (wait.kind == tm::Wait::Byte) {
      // A byte already buffered needs no wait (the common case while a block
      // streams in); the keyboard is looked at every so many bytes.
      uint8_t ready = 0;
      if (comms::InputBuffered() && comms::ReceiveByte(ready)) {
        e.OnByte(ready, platform::Ticks());
        if (++sinceKeys >= kKeyCheckBytes) {
          sinceKeys = 0;
          ReadKeys(e);
        }
        continue;
      }
      uint16_t value = 0;
      if (!WaitForByte(e, wait.seconds, value)) continue;
      if (HostTimedOut()) {
        e.OnTimeout(platform::Ticks());
        // A silent line may be a lost call: nothing more will come.
        if (!e.Finished() && !comms::CarrierUp()) e.OnCarrierLost();
      } else {
        e.OnByte(static_cast<uint8_t>(value), platform::Ticks());
      }
    } else if (wait.kind == tm::Wait::Delay) {
      platform::Delay(static_cast<uint32_t>(wait.seconds * 1000));
      e.OnDelayDone(platform::Ticks());
    }
    // Between waits too, so a receive whose sender fell silent can be ended.
    if (!e.Finished()) ReadKeys(e);
  }
  // The receiver's end byte.
  const auto rest = e.Output();
  comms::SendText(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
  comms::WaitSendDone();
  comms::SetWaitHook(port, hook);
  DrawUpdates(e);
}

std::string DownloadDirectory() {
  std::string dir = comms::Setup().downloadPath;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// The host names a local file as DOS did: backslashes and a drive letter.
std::string LocalPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
    path.erase(0, 2);
  return path;
}

// Shows the question in the box and waits up to 30 s for Y or N (or Esc).
bool PersonAgrees(const std::string& path, const char* title) {
  std::string shown = path.size() > 2 * kLabelChars
                          ? "..." + path.substr(path.size() - (2 * kLabelChars - 3))
                          : path;
  ShowLine(tm::BoxLine::FileName, "SEND FILE OUTSIDE THE");
  ShowLine(tm::BoxLine::Size, "DOWNLOAD DIRECTORY?");
  ShowLine(tm::BoxLine::BlockSize, shown.substr(0, kLabelChars));
  ShowLine(tm::BoxLine::Cps, shown.size() > kLabelChars ? shown.substr(kLabelChars) : "");
  ShowLine(tm::BoxLine::LastError, "Y = SEND   N = DO NOT SEND");
  bool yes = false;
  const uint64_t end = platform::NowMs() + kAnswerWaitMs;
  for (bool answered = false; !answered;) {
    while (!answered && platform::KeyPressed()) {
      const uint8_t key = platform::ReadKey();
      if (key == 0) {
        // F10 answers no, and graphics mode ends after the command.
        if (platform::ReadKey() == platform::key::F10) {
          RequestF10();
          answered = true;
        }
      } else if (key == 'y' || key == 'Y') {
        yes = answered = true;
      } else if (key == 'n' || key == 'N' || key == kEsc) {
        answered = true;
      }
    }
    const uint64_t now = platform::NowMs();
    if (answered || now >= end) break;
    platform::WaitEvent(static_cast<int>(end - now));
  }
  DrawBoxFace(title);  // the question goes
  return yes;
}

bool MaySend(const std::string& path, const char* title) {
  const auto resolved = files::ResolvePath(path);
  if (!resolved) return false;
  const std::string dir = DownloadDirectory();
  if (files::IsInsideDirectory(*resolved, dir.empty() ? "." : dir)) return true;
  return PersonAgrees(*resolved, title);
}

// A receive that does not start says why for a moment.
void ShowRefusal(const std::string& why) {
  ShowLine(tm::BoxLine::LastError, "LAST ERR  : " + why);
  platform::Delay(kReasonShownMs);
}

const char* RefusalText(comms::NameRefusal why) {
  return why == comms::NameRefusal::ProgramFile ? "PROGRAM FILE" : "BAD FILE NAME";
}

// Why the file a host asks for may not go (its name, as the name rule sees
// it, must be its name unchanged), or nullptr.
const char* SendNameRefusal(const std::string& path) {
  const auto cut = path.find_last_of('/');
  const std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
  const comms::HostName checked = comms::CheckHostFileName(last);
  if (checked.refusal != comms::NameRefusal::None) return RefusalText(checked.refusal);
  return checked.name == last ? nullptr : "BAD FILE NAME";
}

}  // namespace

void TransferLabel(const std::string& text, int x, int y, uint8_t colour) {
  DrawLabel(text, x, y, colour, INT_MAX);
}

void TmodemSend() {
  static constexpr const char* kTitle = "T-MODEM/CRC16 FILE SEND";
  OpenBox(kTitle, kSendBoxBottom);
  const std::string path = LocalPath(Draw().Text);
  // The file a host asks for passes the same name rule as one it sends: the
  // program's own files (the dialing list holds passwords) never go.
  const char* refused = SendNameRefusal(path);
  if (refused && !path.empty() && !HostFileName().empty()) {
    ShowRefusal(refused);
    CloseBox();
    return;
  }
  files::File file;
  // The size travels as 32 bits: a larger file cannot be described.
  const bool opened = !HostFileName().empty() && !path.empty() && MaySend(path, kTitle) &&
                      file.Open(path, files::OpenMode::ReadNoLink) && file.Size() <= UINT32_MAX;
  if (!opened) {
    CloseBox();
    return;
  }
  PortFile port(file);
  tm::Sender sender(port, static_cast<uint32_t>(file.Size()), HostFileName());
  DrawUpdates(sender);
  DrawProgressFrame();
  Drive(sender, true);
  file.Close();
  CloseBox();
}

void TmodemReceive() {
  OpenBox("T-MODEM/CRC16 FILE RECIEVE", kReceiveBoxBottom);
  const comms::HostName name = comms::CheckHostFileName(HostFileName());
  if (name.refusal != comms::NameRefusal::None) {
    ShowRefusal(RefusalText(name.refusal));
    CloseBox();
    return;
  }
  // Only a file of its own in the download directory: a link already there
  // under that name is not followed.
  const std::string path = DownloadDirectory() + name.name;
  files::File file;
  if (!file.Open(path, files::OpenMode::Create)) {
    ShowRefusal("CANNOT CREATE");
    CloseBox();
    return;
  }
  PortFile port(file);
  tm::Receiver receiver(port, name.name, platform::Ticks());
  DrawUpdates(receiver);
  DrawProgressFrame();
  Drive(receiver, false);
  file.Close();
  if (!receiver.KeepFile()) files::RemoveFile(path);
  CloseBox();
}

}  // namespace graphics

// The host's graphics protocol at a glance: every opcode, the parameters it
// reads (in order) and the routine that acts on them. Opcodes not listed here
// are ignored without reading anything.
#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include "graphics/drawing.h"
#include "graphics/font.h"
#include "graphics/host_reader.h"
#include "graphics/icons.h"
#include "graphics/interpreter.h"
#include "graphics/mouse.h"
#include "graphics/regions.h"
#include "graphics/session.h"
#include "graphics/state.h"
#include "graphics/tmodem.h"

namespace graphics {
namespace {

constexpr uint8_t kChecksumReply = 142;
constexpr std::string_view kNamePrompt = "Your FIRST & LAST name";
constexpr std::string_view kPasswordPrompt = "your system password";
constexpr char kCr = 13;

// ---- Routines of the table that work on the interpreter's own state ----

int16_t Signed(uint16_t w) {
  return static_cast<int16_t>(w);
}
void StorePoint(Tables& t, int16_t x, int16_t y) {
  t.pointIndex = NextRingIndex(t.pointIndex);
  t.pointTable[t.pointIndex] = Point{x, y};
}
void StoreFirst(Session& s) {
  StorePoint(s.tables, s.draw.X1, s.draw.Y1);
}
void StoreSecond(Session& s) {
  StorePoint(s.tables, s.draw.X2, s.draw.Y2);
}

void SetX1(Session& s, const Params& p) {
  s.draw.X1 = Signed(p.v[0]);
  StoreFirst(s);
}
void SetY1(Session& s, const Params& p) {
  s.draw.Y1 = Signed(p.v[0]);
  StoreFirst(s);
}
void SetX2(Session& s, const Params& p) {
  s.draw.X2 = Signed(p.v[0]);
  StoreSecond(s);
}
void SetY2(Session& s, const Params& p) {
  s.draw.Y2 = Signed(p.v[0]);
  StoreSecond(s);
}
void SetP(Session& s, const Params& p) {
  s.draw.P = p.v[0];
}
void SetColour(Session& s, const Params& p) {
  s.draw.Colour = static_cast<uint8_t>(p.v[0]);
}
void SetFillColour(Session& s, const Params& p) {
  s.draw.FillColour = static_cast<uint8_t>(p.v[0]);
}
void SetIconRecord(Session& s, const Params& p) {
  s.draw.IconRecord = static_cast<uint8_t>(p.v[0]);
}
void SetIconIndex(Session& s, const Params& p) {
  s.draw.IconIndex = p.v[0];
}

void SendLogin(Session& s, const std::string& value) {
  s.Reply(value);
  s.Reply(kCr);
}

// Opcode 8: the text, filed in the next slot, and the auto-login answers.
void ReceiveText(Session& s, const Params& p) {
  DrawState& d = s.draw;
  d.Text = p.text;
  Tables& t = s.tables;
  t.slotIndex = NextRingIndex(t.slotIndex);
  t.FileSlot(t.slotIndex, d.Text);
  AutoLogin& login = s.login;
  if (!login.NameSent && !login.LoginName.empty() &&
      d.Text.find(kNamePrompt) != std::string::npos) {
    SendLogin(s, login.LoginName);
    login.NameSent = true;
  }
  if (!login.PasswordSent && !login.LoginPassword.empty() &&
      d.Text.find(kPasswordPrompt) != std::string::npos) {
    SendLogin(s, login.LoginPassword);
    login.PasswordSent = true;
  }
}

void ReceiveFileName(Session& s, const Params& p) {
  s.hostFileName = p.text;
}

void SetBothPacked(Session& s, const Params& p) {
  DrawState& d = s.draw;
  d.X1 = Signed(p.v[0]);
  d.Y1 = Signed(p.v[1]);
  d.X2 = Signed(p.v[2]);
  d.Y2 = Signed(p.v[3]);
  StoreFirst(s);
  StoreSecond(s);
}
void SetFirstPacked(Session& s, const Params& p) {
  s.draw.X1 = Signed(p.v[0]);
  s.draw.Y1 = Signed(p.v[1]);
  StoreFirst(s);
}
void SetSecondPacked(Session& s, const Params& p) {
  s.draw.X2 = Signed(p.v[0]);
  s.draw.Y2 = Signed(p.v[1]);
  StoreSecond(s);
}

// Opcodes 20 to 22 with k = 0 name no entry (the tables start at 1): they are
// ignored rather than reading a slot that does not exist.
void RecallFirst(Session& s, const Params& p) {
  if (p.v[0] == 0) return;
  const Point pt = s.tables.pointTable[p.v[0]];
  s.draw.X1 = pt.x;
  s.draw.Y1 = pt.y;
}
void RecallSecond(Session& s, const Params& p) {
  if (p.v[0] == 0) return;
  const Point pt = s.tables.pointTable[p.v[0]];
  s.draw.X2 = pt.x;
  s.draw.Y2 = pt.y;
}
void RecallText(Session& s, const Params& p) {
  if (p.v[0] == 0) return;
  s.draw.Text = s.tables.Slot(p.v[0]);
}

void SendTableChecksum(Session& s, const Params&) {
  const uint16_t crc = TableChecksum();
  const char reply[] = {static_cast<char>(kChecksumReply), static_cast<char>(crc >> 8),
                        static_cast<char>(crc & 0xFF)};
  s.Reply(std::string_view(reply, sizeof reply));
}

void SetCursorShape(Session&, const Params& p) {
  MouseHide();
  std::array<uint16_t, 32> words{};
  std::copy_n(p.v.begin(), words.size(), words.begin());
  SetHostCursor(words);
}

void SaveRegionAtLevel() {
  const DrawState& d = Draw();
  SaveRegion(d.X1, d.Y1, d.X2, d.Y2);
}
// A level is put back once: restoring releases it.
void RestoreRegionAtLevel() {
  RestoreRegion(Draw().X1, Draw().Y1);
  ReleaseRegion();
}

template <void (*F)()>
void Run(Session&, const Params&) {
  F();
}

void Leave(Session& s, const Params&) {
  s.leaveRequested = true;
}

// Opcode 64: the answer, then the 16 values read after it.
void AnswerPalette(Session&, const Params&) {
  AnswerHostPalette();
}
void LoadPalette(Session&, const Params& p) {
  LoadHostPalette(std::span<const uint16_t>(p.v.data(), static_cast<size_t>(p.count)));
}

// Opcode 52: the status box and the answer, then the data read after it.
void AnswerDownload(Session&, const Params&) {
  BeginIconDownload();
}
void FinishDownload(Session&, const Params& p) {
  FinishIconDownload(std::span<const uint8_t>(p.data.data(), p.dataSize));
}

// ---- Icons ----

// Opcode 80: the frame count, the 12 frame records, then the icon is placed.
void DefineAndPlaceIcon(Session&, const Params& p) {
  std::array<uint8_t, kIconFrames> frames{};
  for (int k = 0; k < kIconFrames; ++k) frames[k] = static_cast<uint8_t>(p.v[1 + k]);
  SetIconFrames(static_cast<uint8_t>(p.v[0]), frames);
  PlaceIcon();
}
template <IconMove M>
void Move(Session&, const Params&) {
  MoveIcon(M);
}
void SendIconStoreChecksums(Session&, const Params& p) {
  SendIconChecksums(static_cast<uint8_t>(p.v[0]));
}

template <int Record, uint8_t Advance, uint8_t Height, bool UpperCase>
void Font(Session&, const Params&) {
  SelectFont(Record, Advance, Height, UpperCase);
}

constexpr ParamRun B{Kind::B};
constexpr ParamRun W{Kind::W};
constexpr ParamRun G{Kind::G};
constexpr ParamRun S{Kind::S};
constexpr ParamRun K3{Kind::K3};
constexpr ParamRun K5{Kind::K5};
constexpr ParamRun Answer{Kind::Answer};
constexpr ParamRun Counted{Kind::Counted};
constexpr ParamRun HandOver{Kind::HandOver};
constexpr ParamRun Words(uint8_t n) {
  return {Kind::W, n};
}
constexpr ParamRun Bytes(uint8_t n) {
  return {Kind::B, n};
}

// One row per opcode: opcode, parameters in wire order, routine.
// Rows of other modules go in opcode order: T-MODEM transfers (45, 46).
constexpr Command kCommands[] = {
    {1, {W}, SetX1},
    {2, {W}, SetY1},
    {3, {W}, SetX2},
    {4, {W}, SetY2},
    {5, {W}, SetP},
    {6, {B}, SetColour},
    {7, {B}, SetFillColour},
    {8, {S}, ReceiveText},
    {9, {B}, SetIconRecord},
    {10, {S}, ReceiveFileName},
    {11, {W}, SetIconIndex},
    {12, {K5}, SetBothPacked},
    {13, {K3}, SetFirstPacked},
    {14, {K3}, SetSecondPacked},
    {15, {B}, SetX1},
    {16, {B}, SetY1},
    {17, {B}, SetX2},
    {18, {B}, SetY2},
    {19, {B}, SetP},
    {20, {B}, RecallFirst},
    {21, {B}, RecallSecond},
    {22, {B}, RecallText},
    {24, {}, Run<SetDrawColour>},
    {25, {}, Run<DrawLine>},
    {26, {}, Run<DrawRectangle>},
    {27, {}, Run<DrawBar>},
    {28, {}, Run<DrawEllipse>},
    {29, {}, Run<DrawFilledEllipse>},
    {31, {}, Run<FloodFillArea>},
    {33, {}, Run<DrawArc>},
    {34, {}, Run<DrawText>},
    {35, {}, Font<2, 5, 5, true>},
    {36, {}, Font<0, 8, 14, false>},
    {37, {}, Font<4, 8, 14, false>},
    {38, {}, Font<1, 7, 14, false>},
    {39, {}, Font<3, 8, 14, false>},
    {40, {}, Font<5, 9, 20, true>},
    {42, {}, Run<DrawIconRecord>},
    {45, {G, HandOver}, Run<TmodemReceive>},
    {46, {G, HandOver}, Run<TmodemSend>},
    {47, {G}, Run<LoadIconFile>},
    {48, {}, Run<PlayTone>},
    {49, {}, Run<DrawXorLine>},
    {50, {}, Run<CaretOn>},
    {51, {}, Run<CaretOff>},
    {52, {G, Answer, Counted}, FinishDownload, AnswerDownload},
    {54, {}, Run<DrawWindowFrame>},
    {55, {}, Run<ClearTables>},
    {56, {G}, SendTableChecksum},
    {57, {G}, Run<SendMousePosition>},
    {58, {G}, Run<SaveRegionAtLevel>},
    {59, {G}, Run<RestoreRegionAtLevel>},
    {60, {}, Run<DrawPanel>},
    {63, {G, B}, SendIconStoreChecksums},
    {64, {Answer, Bytes(16)}, LoadPalette, AnswerPalette},
    {80, {G, B, Bytes(kIconFrames)}, DefineAndPlaceIcon},
    {81, {}, Move<IconMove::Up>},
    {82, {}, Move<IconMove::Down>},
    {83, {}, Move<IconMove::Left>},
    {84, {}, Move<IconMove::Right>},
    {85, {}, Run<RemoveIcon>},
    {86, {}, Run<ForbidMouse>},
    {87, {}, Run<AllowMouse>},
    {88, {G, Words(32)}, SetCursorShape},
    {254, {G}, Leave},
};

// Each command's values must fit in Params, and an opcode has one row. An
// answer step has its routine and reading to follow it, a counted parameter
// or a string comes at most once (Params keeps one), and a hand-over ends
// the command.
constexpr bool TableIsSound() {
  for (const Command& c : kCommands) {
    int values = 0, answers = 0, counted = 0, strings = 0;
    for (size_t r = 0; r < c.params.size(); ++r) {
      const ParamRun& run = c.params[r];
      const Kind next = r + 1 < c.params.size() ? c.params[r + 1].kind : Kind::None;
      switch (run.kind) {
        case Kind::B:
        case Kind::W:
          values += run.repeat;
          break;
        case Kind::K3:
          values += 2 * run.repeat;
          break;
        case Kind::K5:
          values += 4 * run.repeat;
          break;
        case Kind::Answer:
          if (run.repeat != 1 || next == Kind::None || next == Kind::HandOver) return false;
          ++answers;
          break;
        case Kind::Counted:
          counted += run.repeat;
          break;
        case Kind::S:
          strings += run.repeat;
          break;
        case Kind::HandOver:
          if (next != Kind::None) return false;
          break;
        case Kind::G:
        case Kind::None:
          break;
      }
    }
    if (answers != (c.answer ? 1 : 0) || counted > 1 || strings > 1) return false;
    if (values > kMaxValues || c.opcode == 0) return false;
    for (const Command& other : kCommands)
      if (&other != &c && other.opcode == c.opcode) return false;
  }
  return true;
}
static_assert(TableIsSound());

// The table reads exactly what the shared encoding says, opcode by opcode:
// the board and the scene generator write what the interpreter reads.
constexpr bool TableMatchesTheEncoding() {
  if (std::size(kCommands) != kEncoding.size()) return false;
  for (const Command& c : kCommands) {
    const Encoding* e = EncodingOf(c.opcode);
    if (!e || e->params != c.params) return false;
  }
  return true;
}
static_assert(TableMatchesTheEncoding());

}  // namespace

std::span<const Command> CommandTable() {
  return kCommands;
}

}  // namespace graphics

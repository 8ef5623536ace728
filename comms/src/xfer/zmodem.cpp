// ZMODEM engines. The wire format is Forsberg's: hex headers for the
// receiver's short answers, binary headers (CRC-32 when the receiver can)
// before data, and data in subpackets ended by ZDLE and a frame-end byte.
#include "comms/xfer/zmodem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comms/xfer/crc.h"

namespace comms::xfer::zmodem {
namespace {

// Turns files into ZMODEM frames and back, for both ends of a transfer. The Encoder escapes and
// checks outgoing headers and subpackets; the Reader takes bytes one at a time and reports a
// finished header, subpacket or cancel. Receiver and Sender are state machines on top: Receive
// passes bytes through the Reader to the handlers, which answer and move state_, and Poll deals
// with waits that ran out. Start comes first. When a header has data behind it, ExpectData must be
// called before the next byte is fed.
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kXon = 0x11, kXoff = 0x13;
// Counted on raw bytes in Feed. File data cannot trigger it, because a 0x18 in a file travels as
// ZDLE 0x58 and so two 0x18 never stand side by side in a subpacket from the Encoder.
constexpr int kCancelCans = 5;

// Waits and limits (ms and counts).
constexpr uint64_t kInitRepeatMs = 5000;      // ZRINIT again while nothing comes
constexpr uint64_t kDataWaitMs = 10000;       // no data this long: ask again
constexpr uint64_t kAnswerWaitMs = 10000;     // a header's answer
constexpr uint64_t kOoWaitMs = 1000;          // "OO" after our ZFIN (often lost)
constexpr uint64_t kFinWaitMs = 3000;         // the receiver's ZFIN
constexpr int kInitTries = 12;                // about a minute of ZRINIT or ZRQINIT
constexpr uint64_t kNoFrameGiveUpMs = 30000;  // a receiver without a valid frame: the sender left
// Used by both ends: Receiver::Error compares errorsInRow_ with it, Sender::Retry compares tries_.
// Twenty are tolerated, the 21st cancels.
constexpr int kMaxErrorsInRow = 20;
constexpr int kFinTries = 3;
constexpr size_t kOutputTarget = 8192;  // the sender keeps about this much queued
constexpr size_t kMinBlock = 256, kMaxBlock = 1024;
// Shrinking is fast and growing slow: a ZRPOS in mid-file halves blockLen_ at once, say from 1024
// to 512, and it takes 32 blocks without another to double it again.
constexpr int kCleanBlocksToGrow = 32;
// A ZRINIT that arrives sooner than this after our ZFILE does not make the sender repeat the
// ZFILE.
constexpr uint64_t kEchoMs = 2000;

// These bytes have bits 5 and 6 both set, so after a ZDLE they cannot be confused with an escaped
// control byte, which has bit 6 set and bit 5 clear.
bool IsFrameEnd(uint8_t c) {
  return c == ZCRCE || c == ZCRCG || c == ZCRCQ || c == ZCRCW;
}

int HexValue(uint8_t c) {
  // Bit 7 is dropped so that a line which sets it as parity still delivers readable digits.
  c &= 0x7F;
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The low byte goes first: 0x00012345 becomes 45 23 01 00. HeaderPos is the inverse, and both are
// limited to 32 bits, so callers with 64-bit offsets cast first.
Header PosHeader(uint32_t pos) {
  return {static_cast<uint8_t>(pos), static_cast<uint8_t>(pos >> 8),
          static_cast<uint8_t>(pos >> 16), static_cast<uint8_t>(pos >> 24)};
}

uint32_t HeaderPos(const Header& h) {
  return h[ZP0] | (uint32_t{h[ZP1]} << 8) | (uint32_t{h[ZP2]} << 16) | (uint32_t{h[ZP3]} << 24);
}

// ---- Encoder ------------------------------------------------------------

bool Encoder::MustEscape(uint8_t c) const {
  // All bytes named here, and those the default case can pick, have bits 5 and 6 clear. Data
  // relies on that to bypass this function, so a new case outside that range would need a change
  // there too.
  switch (c) {
    case ZDLE:
    case 0x10:
    case 0x90:
    case kXon:
    case kXon | 0x80:
    case kXoff:
    case kXoff | 0x80:
      return true;
    case 0x0D:
    case 0x8D:
      // "@" CR would be a telnet or rlogin escape on some networks.
      return escapeCtl_ || (last_ & 0x7F) == '@';
    default:
      return escapeCtl_ && (c & 0x60) == 0;
  }
}

// last_ keeps the byte as it went over the line, after the XOR, because the '@' CR rule is about
// what the network sees. For example 0x11 goes out as ZDLE 0x51, and last_ is then 0x51.
void Encoder::Put(std::string& out, uint8_t c) {
  if (MustEscape(c)) {
    out.push_back(static_cast<char>(ZDLE));
    c ^= 0x40;
  }
  out.push_back(static_cast<char>(c));
  last_ = c;
}

std::string Encoder::Hex(uint8_t type, const Header& h) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s = {static_cast<char>(ZPAD), static_cast<char>(ZPAD), static_cast<char>(ZDLE),
                   static_cast<char>(ZHEX)};
  uint8_t raw[7] = {type, h[0], h[1], h[2], h[3], 0, 0};
  // The CRC covers the type and the four header bytes and is sent high byte first. In that order
  // the other side can run the CRC over all seven bytes and expect 0.
  const uint16_t crc = Crc16(raw, 5);
  raw[5] = static_cast<uint8_t>(crc >> 8);
  raw[6] = static_cast<uint8_t>(crc);
  for (uint8_t b : raw) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  s.push_back('\r');
  s.push_back(static_cast<char>(0x8A));
  // The XON frees a sender that an XOFF in line noise stopped.
  if (type != ZFIN && type != ZACK) s.push_back(static_cast<char>(kXon));
  // Hex headers bypass Put, so last_ is stale here; clearing it keeps an '@' from before the
  // header from affecting a later CR.
  last_ = 0;
  return s;
}

std::string Encoder::Binary(uint8_t type, const Header& h, bool crc32) {
  std::string s = {static_cast<char>(ZPAD), static_cast<char>(ZDLE),
                   static_cast<char>(crc32 ? ZBIN32 : ZBIN)};
  const uint8_t raw[5] = {type, h[0], h[1], h[2], h[3]};
  for (uint8_t b : raw) Put(s, b);
  if (crc32) {
    // CRC-32 is sent complemented and low byte first: a value of 0x12345678 goes out as 78 56 34
    // 12. The check bytes pass through Put as well, since they may need escaping like any others.
    const uint32_t crc = ~Crc32(raw, 5);
    for (int i = 0; i < 4; ++i) Put(s, static_cast<uint8_t>(crc >> (8 * i)));
  } else {
    const uint16_t crc = Crc16(raw, 5);
    Put(s, static_cast<uint8_t>(crc >> 8));
    Put(s, static_cast<uint8_t>(crc));
  }
  return s;
}

// Appends one whole subpacket to out: escaped payload, ZDLE, frame-end byte, check. n may be 0,
// which gives an empty subpacket that still carries its frame end.
void Encoder::Data(std::string& out, const uint8_t* p, size_t n, uint8_t frameEnd, bool crc32) {
  // The payload is escaped straight into room for the worst case; a byte
  // with bit 5 or 6 set never needs escaping, so most skip the rules.
  const size_t at = out.size();
  out.resize(at + 2 * n);
  char* d = out.data() + at;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
    if ((c & 0x60) == 0 && MustEscape(c)) {
      *d++ = static_cast<char>(ZDLE);
      c ^= 0x40;
    }
    *d++ = static_cast<char>(c);
    last_ = c;
  }
  // Cuts off the unused room: n bytes of which k were escaped fill n + k of the 2n reserved.
  out.resize(static_cast<size_t>(d - out.data()));
  out.push_back(static_cast<char>(ZDLE));
  out.push_back(static_cast<char>(frameEnd));
  last_ = frameEnd;
  if (crc32) {
    // The check covers the unescaped payload and the frame-end byte, but not the ZDLE between
    // them. The Reader's DataCrc state computes it over the same bytes.
    const uint32_t crc = ~Crc32Step(Crc32(p, n), frameEnd);
    for (int i = 0; i < 4; ++i) Put(out, static_cast<uint8_t>(crc >> (8 * i)));
  } else {
    const uint16_t crc = Crc16Step(Crc16(p, n), frameEnd);
    Put(out, static_cast<uint8_t>(crc >> 8));
    Put(out, static_cast<uint8_t>(crc));
  }
}

// ---- Reader -------------------------------------------------------------

void Reader::ExpectData(bool crc32) {
  // Right after a hex header its line ending is still to come.
  if (mode_ == Mode::HexTail) {
    // Switching to Data at once would take the header's CR LF as the first two payload bytes, so
    // the change is left for Step to make when the ending is over.
    afterTail_ = Mode::Data;
  } else {
    mode_ = Mode::Data;
  }
  dataCrc32_ = crc32;
  escaped_ = false;
  newSubpacket_ = false;
  data.clear();
}

// Also abandons a subpacket in progress. In Idle bytes are skipped until a ZPAD, which is how data
// still on its way after a ZRPOS gets thrown away.
void Reader::ExpectHeader() {
  if (mode_ == Mode::HexTail) {
    afterTail_ = Mode::Idle;
  } else {
    mode_ = Mode::Idle;
  }
  escaped_ = false;
}

// Returns a plain byte as 0 to 0xFF, a frame end as 0x100 plus the byte, -1 when there is nothing
// to deliver yet, and -2 for an invalid escape. Callers test for -1 first, since it is no error.
int Reader::Unescape(uint8_t c) {
  if (!escaped_) {
    if (c == ZDLE) {
      escaped_ = true;
      return -1;
    }
    // Flow-control bytes are the line's, never data: data carries them escaped.
    if ((c & 0x7F) == kXon || (c & 0x7F) == kXoff) return -1;
    return c;
  }
  if (c == ZDLE) return -1;  // part of a run of CANs; still escaped
  // Flow control may be inserted between a ZDLE and its partner; escaped_ stays set so that the
  // pair still comes together.
  if ((c & 0x7F) == kXon || (c & 0x7F) == kXoff) return -1;
  escaped_ = false;
  if (IsFrameEnd(c)) return 0x100 | c;
  if (c == ZRUB0) return 0x7F;
  if (c == ZRUB1) return 0xFF;
  // Undoes the Encoder's XOR: ZDLE 0x58 gives 0x18, ZDLE 0xD1 gives 0x91.
  if ((c & 0x60) == 0x40) return c ^ 0x40;
  return -2;
}

// type and header are replaced only when the CRC held, so after a BadHeader they still describe
// the previous good one. buf_ starts with the type, followed by the four header bytes.
Reader::Event Reader::HeaderDone(bool ok) {
  mode_ = Mode::Idle;
  if (!ok) return Event::BadHeader;
  type = buf_[0];
  std::copy(buf_.begin() + 1, buf_.begin() + 5, header.begin());
  return Event::GotHeader;
}

Reader::Event Reader::Feed(uint8_t c) {
  // Five CANs in a row end the session from any state.
  cans_ = c == kCan ? cans_ + 1 : 0;
  // The first four CANs have already gone through Step as ZDLEs, so the mode and the pending
  // escape are reset along with the count.
  if (cans_ >= kCancelCans) {
    cans_ = 0;
    mode_ = Mode::Idle;
    escaped_ = false;
    return Event::Cancel;
  }
  return Step(c);
}

Reader::Event Reader::Step(uint8_t c) {
  switch (mode_) {
    case Mode::Idle:
      if ((c & 0x7F) == ZPAD) mode_ = Mode::Pad;
      return Event::None;
    case Mode::Pad:
      // Repeated pads are absorbed, so the two before a hex header and the single one before a
      // binary header take the same path.
      if ((c & 0x7F) == ZPAD) return Event::None;
      mode_ = c == ZDLE ? Mode::PadZdle : Mode::Idle;
      return Event::None;
    case Mode::PadZdle:
      have_ = 0;
      escaped_ = false;
      switch (c & 0x7F) {
        case ZHEX:
          mode_ = Mode::Hex;
          hexHalf_ = false;
          headerCrc32 = false;
          break;
        case ZBIN:
        case ZBIN32:
          mode_ = Mode::Bin;
          binCrc32_ = (c & 0x7F) == ZBIN32;
          headerCrc32 = binCrc32_;
          // The type and four header bytes make five, plus four bytes of CRC-32 or two of CRC-16.
          want_ = binCrc32_ ? 9 : 7;
          break;
        default:
          mode_ = (c & 0x7F) == ZPAD ? Mode::Pad : Mode::Idle;
          break;
      }
      return Event::None;
    case Mode::Hex: {
      const int v = HexValue(c);
      if (v < 0) {
        mode_ = Mode::Idle;
        return Event::BadHeader;
      }
      if (!hexHalf_) {
        hexHigh_ = static_cast<uint8_t>(v);
        hexHalf_ = true;
        return Event::None;
      }
      hexHalf_ = false;
      // Digits come high half first: '1' then '8' gives 0x18. Seven such pairs make the type, four
      // header bytes and CRC.
      buf_[have_++] = static_cast<uint8_t>(hexHigh_ << 4 | v);
      if (have_ < 7) return Event::None;
      const bool ok = Crc16(buf_.data(), 7) == 0;
      Event e = HeaderDone(ok);
      // Replaces the Idle that HeaderDone set, for a bad header too. It must be in place before
      // the event is returned, because the caller may call ExpectData in response, and that looks
      // for HexTail to set afterTail_.
      mode_ = Mode::HexTail;
      afterTail_ = Mode::Idle;
      tailCr_ = false;
      return e;
    }
    case Mode::HexTail:
      // A hex header ends in CR LF, either with its high bit set, or in LF
      // alone; what follows may be data, so the ending is taken off here.
      if (!tailCr_ && (c & 0x7F) == '\r') {
        tailCr_ = true;
        return Event::None;
      }
      // The mode changes before the byte is looked at again. A byte that is not LF already belongs
      // to what follows, and as afterTail_ is Idle or Data, the nested Step cannot come back to
      // this case.
      mode_ = afterTail_;
      if ((c & 0x7F) == '\n') return Event::None;
      return Step(c);
    case Mode::Bin: {
      const int v = Unescape(c);
      if (v == -1) return Event::None;
      // A frame end has no place inside a header, so it counts as damage just like an invalid
      // escape.
      if (v < 0 || v > 0xFF) {
        mode_ = Mode::Idle;
        escaped_ = false;
        return Event::BadHeader;
      }
      buf_[have_++] = static_cast<uint8_t>(v);
      if (have_ < want_) return Event::None;
      const bool ok =
          binCrc32_ ? Crc32(buf_.data(), 9) == kCrc32Residue : Crc16(buf_.data(), 7) == 0;
      return HeaderDone(ok);
    }
    case Mode::Data: {
      // The old payload is cleared with the first byte of the next subpacket rather than on
      // GotData, so the caller can still read data after the event.
      if (newSubpacket_) {
        data.clear();
        newSubpacket_ = false;
      }
      const int v = Unescape(c);
      if (v == -1) return Event::None;
      if (v == -2) {
        mode_ = Mode::Idle;
        return Event::BadData;
      }
      if (v > 0xFF) {
        // The cast drops the 0x100 mark that Unescape added and leaves the frame-end byte itself.
        frameEnd = static_cast<uint8_t>(v);
        mode_ = Mode::DataCrc;
        have_ = 0;
        want_ = dataCrc32_ ? 4 : 2;
        return Event::None;
      }
      // Bounds memory when noise has destroyed a frame end and the payload would otherwise go on
      // growing.
      if (data.size() >= kMaxSubpacket) {
        mode_ = Mode::Idle;
        escaped_ = false;
        return Event::BadData;
      }
      data.push_back(static_cast<uint8_t>(v));
      return Event::None;
    }
    case Mode::DataCrc: {
      const int v = Unescape(c);
      if (v == -1) return Event::None;
      if (v < 0 || v > 0xFF) {
        mode_ = Mode::Idle;
        escaped_ = false;
        return Event::BadData;
      }
      buf_[have_++] = static_cast<uint8_t>(v);
      if (have_ < want_) return Event::None;
      bool ok;
      if (dataCrc32_) {
        // Same order as in Encoder::Data: payload, frame end, then the received check bytes. With
        // those included, a good CRC-32 ends at a fixed residue and a good CRC-16 at 0.
        uint32_t crc = Crc32Step(Crc32(data.data(), data.size()), frameEnd);
        ok = Crc32(buf_.data(), 4, crc) == kCrc32Residue;
      } else {
        uint16_t crc = Crc16Step(Crc16(data.data(), data.size()), frameEnd);
        ok = Crc16(buf_.data(), 2, crc) == 0;
      }
      if (!ok) {
        mode_ = Mode::Idle;
        return Event::BadData;
      }
      // A frame goes on after ZCRCG and ZCRCQ; a header follows the others.
      if (frameEnd == ZCRCG || frameEnd == ZCRCQ) {
        mode_ = Mode::Data;
        newSubpacket_ = true;
      } else {
        mode_ = Mode::Idle;
      }
      return Event::GotData;
    }
  }
  return Event::None;
}

// ---- ZFILE information --------------------------------------------------

namespace {

struct FileInfo {
  std::string name;
  // Tells a file of size 0 from one whose sender gave no size.
  bool sizeKnown = false;
  uint64_t size = 0;
  int64_t mtime = 0;
};

// "name NUL size mtime(octal) mode(octal) serial files-left bytes-left NUL"
FileInfo ParseFileInfo(const std::vector<uint8_t>& d) {
  FileInfo info;
  size_t i = 0;
  while (i < d.size() && d[i] != 0) info.name.push_back(static_cast<char>(d[i++]));
  ++i;
  // The fields after the name are optional. Without a NUL behind the name, i is past the end by
  // now, rest stays empty and the size remains unknown. The 200 limit bounds what is copied.
  std::string rest;
  while (i < d.size() && d[i] != 0 && rest.size() < 200) rest.push_back(static_cast<char>(d[i++]));
  const char* p = rest.c_str();
  char* end = nullptr;
  const unsigned long long size = std::strtoull(p, &end, 10);
  if (end != p) {
    info.sizeKnown = true;
    info.size = size;
    p = end;
    // The time is octal, so "1750" means 1000. A missing, zero or negative value leaves mtime at
    // 0.
    const long long mtime = std::strtoll(p, &end, 8);
    if (end != p && mtime > 0) info.mtime = mtime;
  }
  return info;
}

// Builds the payload of a ZFILE in the layout ParseFileInfo reads. The std::string holds the NULs
// as ordinary bytes, so use its size() and not a C string length.
std::string FileInfoBytes(const OutgoingFile& f, int filesLeft) {
  std::string s = f.name;
  s.push_back('\0');
  char tail[96];
  // Three full 64-bit and 32-bit numbers with the fixed text stay below 96 characters, so the tail
  // is not cut short.
  std::snprintf(tail, sizeof tail, "%llu %llo 100644 0 %d %llu",
                static_cast<unsigned long long>(f.size),
                static_cast<unsigned long long>(f.mtime > 0 ? f.mtime : 0), filesLeft,
                static_cast<unsigned long long>(f.size));
  s += tail;
  s.push_back('\0');
  return s;
}

}  // namespace

// ---- Receiver -----------------------------------------------------------

Receiver::Receiver(FileStore& store, ReceiveOptions options) : store_(store), opt_(options) {
  progress_.check = BlockCheck::Crc32;
}

void Receiver::Hex(uint8_t type, const Header& h) {
  Send(enc_.Hex(type, h));
}

// The two buffer length bytes stay 0, which together with CANOVIO tells the sender that it may
// stream without waiting for acknowledgements.
void Receiver::SendInit() {
  Header h{};
  h[ZF0] = CANFDX | CANOVIO | CANFC32 | (opt_.escapeControls ? ESCCTL : 0);
  Hex(ZRINIT, h);
}

void Receiver::Start(uint64_t nowMs) {
  enc_.SetEscapeControls(opt_.escapeControls);
  SendInit();
  state_ = State::WaitFile;
  tries_ = 1;
  lastFrameMs_ = nowMs;
  SetWait(nowMs, kInitRepeatMs);
  KeepGiveUpTime();
}

// Whatever the state waits for, the engine looks again when the sender has
// been silent (or sent only noise) for the give-up time.
void Receiver::KeepGiveUpTime() {
  // Must run after the handlers, since their SetWait calls replace deadline_. A deadline_ of 0
  // means no wait is running, so it is given the give-up time too. WaitOO is left out because its
  // short wait is meant to end the session normally.
  if (Finished() || state_ == State::WaitOO) return;
  const uint64_t giveUp = lastFrameMs_ + kNoFrameGiveUpMs;
  if (deadline_ == 0 || deadline_ > giveUp) deadline_ = giveUp;
}

// The one way to start, resume or repair a file: the sender is told the offset we have, and
// whatever arrives before its next header is skipped. A sender already streaming answers with a
// new ZDATA at that offset.
void Receiver::AskPosition(uint64_t nowMs) {
  Hex(ZRPOS, PosHeader(static_cast<uint32_t>(offset_)));
  state_ = State::WaitData;
  rd_.ExpectHeader();
  SetWait(nowMs, kDataWaitMs);
}

// Recovers from the point last known good: with a file open that is offset_, otherwise the
// invitation for a file. errorsInRow_ goes back to 0 with a good data subpacket or a newly offered
// file, so only an unbroken run of errors cancels.
void Receiver::Error(uint64_t nowMs, int status) {
  ++progress_.errors;
  progress_.status = status;
  if (++errorsInRow_ > kMaxErrorsInRow) {
    Cancel(kXferTooManyErrors);
    return;
  }
  if (fileOpen_) {
    AskPosition(nowMs);
  } else {
    SendInit();
    state_ = State::WaitFile;
    rd_.ExpectHeader();
    SetWait(nowMs, kInitRepeatMs);
  }
}

// Does nothing when no file is open, so paths that may overlap can all call it. offset_ tells the
// store how many bytes were received.
void Receiver::CloseFile(bool complete) {
  if (!fileOpen_) return;
  fileOpen_ = false;
  store_.CloseIncoming(complete, offset_);
  if (complete) {
    ++filesDone_;
  }
}

void Receiver::OnCancel() {
  CloseFile(false);
}

// A ZFIN while a file is still open means its ZEOF never came, so the file is closed as incomplete
// and the session is marked failed. The ZFIN is answered either way so that the sender can leave,
// and Finish waits for "OO" or the timeout.
void Receiver::EndSession(uint64_t nowMs) {
  const bool hadOpenFile = fileOpen_;
  CloseFile(false);
  Hex(ZFIN, Header{});
  state_ = State::WaitOO;
  oCount_ = 0;
  if (hadOpenFile) {
    failed_ = true;
    failStatus_ = kXferProtocolError;
  }
  SetWait(nowMs, kOoWaitMs);
}

// Decides on the file described by the subpacket just read. A refusal is answered with ZSKIP,
// which lets the batch go on with the next file; an accepted file is answered with ZRPOS at the
// offset the store chose.
void Receiver::OfferFile(uint64_t nowMs) {
  const FileInfo info = ParseFileInfo(rd_.data);
  IncomingFile f;
  const HostName checked = CheckHostFileName(info.name);
  f.name = checked.name;
  f.refusal = checked.refusal;
  f.sizeKnown = info.sizeKnown;
  f.size = info.size;
  f.mtime = info.mtime;
  f.resumeAsked = fileConv_ == ZCRESUM;
  const int senderManage = fileManage_ & ZMMASK;
  // The local setting wins when it is told to override or when the sender asked for nothing in
  // particular; otherwise the sender's request is passed on.
  f.management = opt_.overrideSender || senderManage == 0 ? opt_.management : senderManage;
  progress_.fileName = f.name.empty() ? info.name.substr(0, 64) : f.name;
  progress_.fileSize = info.size;
  progress_.bytesDone = 0;
  progress_.fileStartMs = nowMs;
  errorsInRow_ = 0;
  if (f.name.empty()) {
    // failed_ stays set for the rest of the session, so the batch ends as failed even if later
    // files arrive whole. A Skip from the store, in contrast, leaves it alone.
    failStatus_ = f.refusal == NameRefusal::ProgramFile ? kXferProgramFile : kXferBadName;
    progress_.status = failStatus_;
    failed_ = true;
    Hex(ZSKIP, Header{});
    state_ = State::WaitFile;
    SetWait(nowMs, kAnswerWaitMs);
    return;
  }
  uint64_t startAt = 0;
  switch (store_.OpenIncoming(f, startAt)) {
    case FileStore::Decision::Write:
      break;
    case FileStore::Decision::Skip:
      progress_.status = kXferSkipped;
      Hex(ZSKIP, Header{});
      state_ = State::WaitFile;
      SetWait(nowMs, kAnswerWaitMs);
      return;
    case FileStore::Decision::Fail:
      progress_.status = kXferCannotCreate;
      failed_ = true;
      failStatus_ = kXferCannotCreate;
      Hex(ZSKIP, Header{});
      state_ = State::WaitFile;
      SetWait(nowMs, kAnswerWaitMs);
      return;
  }
  fileOpen_ = true;
  offset_ = startAt;
  progress_.bytesDone = startAt;
  // For a store that already holds 4096 bytes, startAt is 4096, the status shows a resume and the
  // ZRPOS below asks for byte 4096 onward.
  progress_.status = startAt > 0 ? kXferResuming : 0;
  staleData_ = 0;
  AskPosition(nowMs);
}

// Handles a header whose CRC was good. Where data follows, ExpectData is given headerCrc32,
// because the subpackets use the same kind of check as the header before them, and state_ records
// what OnData is to do with them.
void Receiver::OnHeader(uint64_t nowMs) {
  const uint8_t type = rd_.type;
  const Header& h = rd_.header;
  switch (type) {
    case ZRQINIT:
      // A ZRQINIT means the sender has started over, so a file left from before cannot be
      // completed.
      if (fileOpen_) CloseFile(false);
      SendInit();
      state_ = State::WaitFile;
      SetWait(nowMs, kInitRepeatMs);
      return;
    case ZSINIT:
      if (h[ZF0] & TESCCTL) enc_.SetEscapeControls(true);
      rd_.ExpectData(rd_.headerCrc32);
      state_ = State::Sinit;
      return;
    case ZFILE:
      // Kept until the subpacket with the name arrives, when OfferFile needs them; by then
      // rd_.header may no longer be relied on.
      fileConv_ = h[ZF0];
      fileManage_ = h[ZF1];
      rd_.ExpectData(rd_.headerCrc32);
      // With a file open this ZFILE is taken as a repeat, and OnData answers it with our position
      // instead of opening the file again.
      state_ = fileOpen_ ? State::FileInfoAgain : State::FileInfo;
      return;
    case ZCOMMAND:
      rd_.ExpectData(rd_.headerCrc32);
      state_ = State::Command;
      return;
    case ZFREECNT:
      Hex(ZACK, Header{});
      return;
    case ZCHALLENGE:
      Hex(ZACK, h);
      return;
    case ZFIN:
      EndSession(nowMs);
      return;
    case ZABORT:
    case ZFERR:
      failed_ = true;
      failStatus_ = kXferCancelledByPeer;
      EndSession(nowMs);
      return;
    case ZDATA: {
      if (!fileOpen_) {
        Error(nowMs, kXferProtocolError);
        return;
      }
      const uint32_t pos = HeaderPos(h);
      // The header carries 32 bits, so the low half of offset_ is compared.
      if (pos == static_cast<uint32_t>(offset_)) {
        rd_.ExpectData(rd_.headerCrc32);
        state_ = State::Data;
        SetWait(nowMs, kDataWaitMs);
        return;
      }
      // Behind us: a frame sent before our last ZRPOS reached the sender,
      // ignored. Ahead of us: the sender missed our ZRPOS.
      if (pos > offset_ || ++staleData_ > 4) {
        // Four frames from behind are let pass, and the fifth asks again in case the sender really
        // is stuck there. Good data sets the count back to 0.
        staleData_ = 0;
        Error(nowMs, kXferBadBlock);
      }
      return;
    }
    case ZEOF:
      if (!fileOpen_) {
        SendInit();  // our answer to that ZEOF was lost
        return;
      }
      // An end at another place is one sent before our ZRPOS: ignored.
      if (HeaderPos(h) != static_cast<uint32_t>(offset_)) return;
      // Reached only when the sender's end equals our offset, so each byte before it was written.
      // The ZRINIT that follows is both the acknowledgement and the request for the next file.
      CloseFile(true);
      progress_.status = kXferComplete;
      SendInit();
      state_ = State::WaitFile;
      tries_ = 1;
      SetWait(nowMs, kInitRepeatMs);
      return;
    case ZNAK:
      if (fileOpen_) {
        // A ZNAK asks for our last answer again: the position while a file is open, otherwise the
        // invitation.
        AskPosition(nowMs);
      } else {
        SendInit();
      }
      return;
    default:
      return;
  }
}

// Acts on the end of a subpacket according to the state OnHeader chose. Damaged file data is asked
// for again by position, while damage to the others is answered with ZNAK so that the sender
// repeats header and data.
void Receiver::OnData(bool ok, uint64_t nowMs) {
  const State was = state_;
  if (!ok) {
    if (was == State::Data) {
      Error(nowMs, kXferBadBlock);
    } else if (was == State::FileInfo || was == State::Sinit || was == State::Command) {
      ++progress_.errors;
      Hex(ZNAK, Header{});
      state_ = State::WaitFile;
      SetWait(nowMs, kAnswerWaitMs);
    } else {
      AskPosition(nowMs);
    }
    return;
  }
  switch (was) {
    case State::FileInfo:
      OfferFile(nowMs);
      return;
    case State::FileInfoAgain:
      AskPosition(nowMs);  // the sender missed our ZRPOS
      return;
    case State::Sinit:
      Hex(ZACK, Header{});
      state_ = State::WaitFile;
      return;
    case State::Command:
      // Commands from the other side are never run.
      {
        Header h{};
        h[ZP0] = 1;
        Hex(ZCOMPL, h);
      }
      state_ = State::WaitFile;
      return;
    case State::Data:
      break;
    default:
      return;
  }
  // The write comes before offset_ moves and before any ZACK, so a position we acknowledge has
  // been accepted by the store. An empty subpacket skips the write but still has its frame end
  // handled.
  if (!rd_.data.empty() && !store_.WriteIncoming(rd_.data.data(), rd_.data.size())) {
    Cancel(kXferWriteFailed);
    return;
  }
  offset_ += rd_.data.size();
  progress_.bytesDone = offset_;
  errorsInRow_ = 0;
  staleData_ = 0;
  // Good data ends the trouble being shown; other statuses, such as a resume, stay.
  if (progress_.status == kXferBadBlock || progress_.status == kXferRetrying) progress_.status = 0;
  SetWait(nowMs, kDataWaitMs);
  // ZCRCQ and ZCRCW both want an acknowledgement, but after ZCRCW the frame is over and a new
  // header must come. ZCRCE ends the frame silently, and ZCRCG needs nothing.
  switch (rd_.frameEnd) {
    case ZCRCQ:
      Hex(ZACK, PosHeader(static_cast<uint32_t>(offset_)));
      break;
    case ZCRCW:
      Hex(ZACK, PosHeader(static_cast<uint32_t>(offset_)));
      state_ = State::WaitData;
      break;
    case ZCRCE:
      state_ = State::WaitData;
      break;
    default:
      break;
  }
}

// Finished() is tested for each byte, since a handler may end the session in the middle of a
// buffer; the rest is then left unread.
void Receiver::Receive(const uint8_t* data, size_t n, uint64_t nowMs) {
  for (size_t i = 0; i < n && !Finished(); ++i) {
    const uint8_t c = data[i];
    if (state_ == State::WaitOO) {
      // Other bytes between the two O's are passed over and do not reset the count.
      if (c == 'O' && ++oCount_ >= 2) {
        Finish(!failed_, failed_ ? failStatus_ : 0);
        return;
      }
      continue;
    }
    switch (rd_.Feed(c)) {
      case Reader::Event::None:
        break;
      case Reader::Event::GotHeader:
        lastFrameMs_ = nowMs;
        OnHeader(nowMs);
        break;
      case Reader::Event::BadHeader:
        if (fileOpen_ || state_ == State::WaitFile) Error(nowMs, kXferBadBlock);
        break;
      case Reader::Event::GotData:
        lastFrameMs_ = nowMs;
        OnData(true, nowMs);
        break;
      case Reader::Event::BadData:
        OnData(false, nowMs);
        break;
      case Reader::Event::Cancel:
        CancelledByPeer();
        return;
    }
  }
  KeepGiveUpTime();
}

void Receiver::Poll(uint64_t nowMs) {
  if (Finished()) return;
  // lastFrameMs_ moves on good headers and subpackets alone, so a line that delivers nothing but
  // noise still times out.
  if (state_ != State::WaitOO && nowMs >= lastFrameMs_ + kNoFrameGiveUpMs) {
    Cancel(kXferTimedOut);
    return;
  }
  if (deadline_ == 0 || nowMs < deadline_) return;
  PollDue(nowMs);
  KeepGiveUpTime();
}

void Receiver::PollDue(uint64_t nowMs) {
  switch (state_) {
    case State::WaitOO:
      // lrzsz flushes the line as it exits, so the "OO" may never come.
      Finish(!failed_, failed_ ? failStatus_ : 0);
      return;
    case State::WaitFile:
      if (++tries_ > kInitTries) {
        Cancel(kXferTimedOut);
        return;
      }
      ++progress_.errors;
      SendInit();
      rd_.ExpectHeader();
      SetWait(nowMs, kInitRepeatMs);
      return;
    default:
      // Data or a header is overdue: Error repeats the ZRPOS or ZRINIT and counts it toward the
      // limit.
      Error(nowMs, kXferRetrying);
      return;
  }
}

// ---- Sender -------------------------------------------------------------

Sender::Sender(FileStore& store, SendOptions options) : FileSender(store), opt_(options) {
  progress_.check = BlockCheck::Crc32;
}

void Sender::Start(uint64_t nowMs) {
  // "rz" CR starts a receiver on a host's command line or a terminal's auto-download.
  Send("rz\r");
  Send(enc_.Hex(ZRQINIT, Header{}));
  state_ = State::WaitInit;
  tries_ = 1;
  SetWait(nowMs, kAnswerWaitMs);
}

// Moves the batch on after the opening, a finished file or a skipped one. tries_ counts afresh for
// each file and for the closing ZFIN.
void Sender::NextFile(uint64_t nowMs) {
  if (!OpenNextOutgoing()) {
    // The batch is over.
    Send(enc_.Hex(ZFIN, Header{}));
    state_ = State::WaitFin;
    tries_ = 1;
    SetWait(nowMs, kFinWaitMs);
    return;
  }
  progress_.fileStartMs = nowMs;
  tries_ = 0;
  SendFileHeader(nowMs);
}

void Sender::SendFileHeader(uint64_t nowMs) {
  Header h{};
  h[ZF0] = opt_.resume ? ZCRESUM : ZCBIN;
  h[ZF1] = static_cast<uint8_t>((opt_.management & ZMMASK) | (opt_.skipNoLocal ? ZMSKNOLOC : 0));
  Send(enc_.Binary(ZFILE, h, crc32_));
  const std::string info = FileInfoBytes(file_, 1);
  // ZCRCW closes the frame and makes the receiver answer; that answer, such as ZRPOS, ZSKIP or
  // ZCRC, is handled in WaitPos.
  enc_.Data(out_, reinterpret_cast<const uint8_t*>(info.data()), info.size(), ZCRCW, crc32_);
  state_ = State::WaitPos;
  fileHeaderMs_ = nowMs;
  SetWait(nowMs, kAnswerWaitMs);
}

void Sender::StartData(uint32_t pos, uint64_t nowMs) {
  // A position past the end is pulled back to the file size. With nothing left to send, as for an
  // empty file or a complete copy, ZEOF goes out without a ZDATA before it.
  readOffset_ = std::min<uint64_t>(pos, file_.size);
  sinceAck_ = 0;
  progress_.bytesDone = readOffset_;
  if (readOffset_ >= file_.size) {
    SendEof(nowMs);
    return;
  }
  Send(enc_.Binary(ZDATA, PosHeader(static_cast<uint32_t>(readOffset_)), crc32_));
  state_ = State::Streaming;
  SetWait(nowMs, 0);
  Generate(nowMs);
}

void Sender::SendEof(uint64_t nowMs) {
  Send(enc_.Binary(ZEOF, PosHeader(static_cast<uint32_t>(file_.size)), crc32_));
  state_ = State::WaitEofAck;
  SetWait(nowMs, kAnswerWaitMs);
}

void Sender::Generate(uint64_t nowMs) {
  // Runs until enough is queued, so a slow line does not make the whole file pile up in memory;
  // Receive and Poll call it again to refill. In other states it does nothing.
  while (state_ == State::Streaming && out_.size() < kOutputTarget) {
    // Blocks are cut to fit the receiver's window. With rxBufLen_ 1024, sinceAck_ 768 and
    // blockLen_ 512, want is 256, the window is exactly full and the block ends in ZCRCW.
    const size_t want =
        rxBufLen_ != 0 ? std::min<uint64_t>(blockLen_, std::max<uint64_t>(rxBufLen_ - sinceAck_, 1))
                       : blockLen_;
    block_.resize(want);
    const int64_t got = store_.ReadOutgoing(readOffset_, block_.data(), want);
    if (got < 0) {
      Cancel(kXferCannotRead);
      return;
    }
    readOffset_ += static_cast<uint64_t>(got);
    sinceAck_ += static_cast<uint64_t>(got);
    // A short read alone is not the end; reading nothing is, even before the announced size.
    const bool atEnd = got == 0 || readOffset_ >= file_.size;
    uint8_t end = ZCRCG;
    if (atEnd) {
      end = ZCRCE;
    } else if (rxBufLen_ != 0 && sinceAck_ >= rxBufLen_) {
      end = ZCRCW;
    }
    enc_.Data(out_, block_.data(), static_cast<size_t>(got), end, crc32_);
    if (++cleanBlocks_ >= kCleanBlocksToGrow && blockLen_ < kMaxBlock) {
      blockLen_ *= 2;
      cleanBlocks_ = 0;
    }
    if (atEnd) {
      if (readOffset_ < file_.size) file_.size = readOffset_;  // the file shrank while we sent it
      SendEof(nowMs);
      return;
    }
    if (end == ZCRCW) {
      state_ = State::WaitAck;
      SetWait(nowMs, kAnswerWaitMs);
      return;
    }
  }
}

// May cancel the session, so callers test Finished() before they send anything more.
void Sender::Retry(uint64_t nowMs, int status) {
  ++progress_.errors;
  progress_.status = status;
  if (++tries_ > kMaxErrorsInRow) Cancel(kXferTooManyErrors);
}

void Sender::OnHeader(uint64_t nowMs) {
  const uint8_t type = rd_.type;
  const Header& h = rd_.header;
  switch (type) {
    case ZRINIT:
      if (state_ == State::WaitInit) {
        crc32_ = (h[ZF0] & CANFC32) != 0;
        progress_.check = crc32_ ? BlockCheck::Crc32 : BlockCheck::Crc16;
        enc_.SetEscapeControls((h[ZF0] & ESCCTL) != 0);
        // The receiver's buffer length; 0 lets us stream without a window. A receiver that cannot
        // take data while it writes and names no length gets a window of kMaxBlock instead.
        rxBufLen_ = h[ZP0] | (uint32_t{h[ZP1]} << 8);
        if (!(h[ZF0] & CANOVIO) && rxBufLen_ == 0) rxBufLen_ = kMaxBlock;
        NextFile(nowMs);
      } else if (state_ == State::WaitEofAck) {
        // In this state the ZRINIT acknowledges our ZEOF, and only now does the file count as
        // done.
        ++filesDone_;
        progress_.bytesDone = file_.size;
        progress_.status = kXferComplete;
        NextFile(nowMs);
      } else if (state_ == State::WaitPos && nowMs - fileHeaderMs_ >= kEchoMs) {
        // The receiver missed the ZFILE. (A ZRINIT right after it is the
        // receiver's second answer to our opening, not a request.)
        Retry(nowMs, kXferRetrying);
        if (!Finished()) SendFileHeader(nowMs);
      }
      return;
    case ZRPOS: {
      if (!fileOpen_ || state_ == State::WaitInit || state_ == State::WaitFin) return;
      const uint32_t pos = HeaderPos(h);
      if (state_ == State::WaitPos) {
        progress_.status = pos > 0 ? kXferResuming : 0;
      } else {
        // Everything still queued is from the wrong place.
        out_.clear();
        purge_ = true;
        // The same position twice means nothing got through in between and counts as a retry. A
        // different one shows that the transfer moved, so the count starts again.
        if (pos == lastRpos_) {
          Retry(nowMs, kXferBadBlock);
          if (Finished()) return;
        } else {
          ++progress_.errors;
          progress_.status = kXferBadBlock;
          tries_ = 0;
        }
        blockLen_ = std::max(kMinBlock, blockLen_ / 2);
        cleanBlocks_ = 0;
      }
      lastRpos_ = pos;
      StartData(pos, nowMs);
      return;
    }
    case ZACK:
      if (state_ == State::WaitAck) {
        // ZCRCW ended the frame, so the next window needs a ZDATA header of its own before more
        // subpackets.
        sinceAck_ = 0;
        Send(enc_.Binary(ZDATA, PosHeader(static_cast<uint32_t>(readOffset_)), crc32_));
        state_ = State::Streaming;
        SetWait(nowMs, 0);
        Generate(nowMs);
      }
      return;
    case ZSKIP:
      if (state_ == State::WaitPos || state_ == State::Streaming || state_ == State::WaitAck ||
          state_ == State::WaitEofAck) {
        out_.clear();
        purge_ = true;
        progress_.status = kXferSkipped;
        NextFile(nowMs);
      }
      return;
    case ZNAK:
      if (state_ == State::WaitPos) {
        Retry(nowMs, kXferRetrying);
        if (!Finished()) SendFileHeader(nowMs);
      } else if (state_ == State::WaitEofAck) {
        SendEof(nowMs);
      } else if (state_ == State::WaitInit) {
        Send(enc_.Hex(ZRQINIT, Header{}));
      }
      return;
    case ZCRC: {
      if (state_ != State::WaitPos) return;
      // The receiver checks its partial copy against ours.
      uint64_t len = HeaderPos(h);
      // A length of 0, or one beyond our file, means the whole file.
      if (len == 0 || len > file_.size) len = file_.size;
      uint32_t crc = kCrc32Start;
      uint8_t buf[4096];
      for (uint64_t at = 0; at < len;) {
        const int64_t got = store_.ReadOutgoing(at, buf, std::min<uint64_t>(sizeof buf, len - at));
        if (got <= 0) break;
        crc = Crc32(buf, static_cast<size_t>(got), crc);
        at += static_cast<uint64_t>(got);
      }
      // The state stays WaitPos: the receiver compares the value with its copy and then says where
      // to start.
      Send(enc_.Hex(ZCRC, PosHeader(~crc)));
      SetWait(nowMs, kAnswerWaitMs);
      return;
    }
    case ZCHALLENGE:
      Send(enc_.Hex(ZACK, h));
      return;
    case ZFIN:
      if (state_ == State::WaitFin) {
        Send("OO");
        FinishBatch();
      }
      return;
    case ZABORT:
    case ZFERR:
      Cancel(kXferCancelledByPeer);
      return;
    default:
      return;
  }
}

void Sender::Receive(const uint8_t* data, size_t n, uint64_t nowMs) {
  for (size_t i = 0; i < n && !Finished(); ++i) {
    switch (rd_.Feed(data[i])) {
      case Reader::Event::GotHeader:
        OnHeader(nowMs);
        break;
      case Reader::Event::Cancel:
        CancelledByPeer();
        return;
      case Reader::Event::GotData:
      case Reader::Event::BadData:
        // A receiver sends no data we want (a ZCOMMAND's answer, say).
        rd_.ExpectHeader();
        break;
      default:
        break;
    }
  }
  if (!Finished()) Generate(nowMs);
}

void Sender::Poll(uint64_t nowMs) {
  if (Finished()) return;
  if (state_ == State::Streaming) {
    // While streaming the sender sets no time limit of its own; it goes on until the end, a full
    // window or a header from the receiver.
    Generate(nowMs);
    return;
  }
  if (deadline_ == 0 || nowMs < deadline_) return;
  switch (state_) {
    case State::WaitInit:
      if (++tries_ > kInitTries) {
        Cancel(kXferTimedOut);
        return;
      }
      ++progress_.errors;
      Send(enc_.Hex(ZRQINIT, Header{}));
      SetWait(nowMs, kAnswerWaitMs);
      return;
    case State::WaitPos:
      Retry(nowMs, kXferRetrying);
      if (!Finished()) SendFileHeader(nowMs);
      return;
    case State::WaitAck:
      Retry(nowMs, kXferRetrying);
      if (!Finished()) {
        // Ask where the receiver stands by starting the window again.
        readOffset_ -= std::min<uint64_t>(readOffset_, sinceAck_);
        StartData(static_cast<uint32_t>(readOffset_), nowMs);
      }
      return;
    case State::WaitEofAck:
      Retry(nowMs, kXferRetrying);
      if (!Finished()) SendEof(nowMs);
      return;
    case State::WaitFin:
      // Every file was taken; an answer lost as the receiver left changes nothing.
      if (++tries_ > kFinTries) {
        FinishBatch();
        return;
      }
      Send(enc_.Hex(ZFIN, Header{}));
      SetWait(nowMs, kFinWaitMs);
      return;
    default:
      return;
  }
}

}  // namespace comms::xfer::zmodem

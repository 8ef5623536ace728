// ZMODEM, both directions, as pure engines (see engine.h).
//
// Peers we live with: subpackets up to 8 KiB; hex headers ending in 0A, 8A,
// 0D 0A or 0D 8A; XON after hex headers; a missing or late "OO" after ZFIN
// (lrzsz flushes the line when it exits); ZRQINIT and ZRINIT split across
// reads. A ZCOMMAND is never run: it is answered as failed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "comms/xfer/engine.h"

namespace comms::xfer::zmodem {

// Frame types.
enum : uint8_t {
  ZRQINIT = 0,
  ZRINIT = 1,
  ZSINIT = 2,
  ZACK = 3,
  ZFILE = 4,
  ZSKIP = 5,
  ZNAK = 6,
  ZABORT = 7,
  ZFIN = 8,
  ZRPOS = 9,
  ZDATA = 10,
  ZEOF = 11,
  ZFERR = 12,
  ZCRC = 13,
  ZCHALLENGE = 14,
  ZCOMPL = 15,
  ZCAN = 16,
  ZFREECNT = 17,
  ZCOMMAND = 18,
  ZSTDERR = 19,
};
// Wire bytes.
inline constexpr uint8_t ZPAD = '*', ZDLE = 0x18, ZBIN = 'A', ZHEX = 'B', ZBIN32 = 'C';
inline constexpr uint8_t ZCRCE = 'h', ZCRCG = 'i', ZCRCQ = 'j', ZCRCW = 'k', ZRUB0 = 'l',
                         ZRUB1 = 'm';
// ZRINIT capabilities (ZF0).
inline constexpr uint8_t CANFDX = 0x01, CANOVIO = 0x02, CANBRK = 0x04, CANFC32 = 0x20,
                         ESCCTL = 0x40, ESC8 = 0x80;
// ZSINIT flags (ZF0).
inline constexpr uint8_t TESCCTL = 0x40;
// ZFILE conversion (ZF0) and management (ZF1).
inline constexpr uint8_t ZCBIN = 1, ZCRESUM = 3;
inline constexpr uint8_t ZMNEWL = 1, ZMCRC = 2, ZMAPND = 3, ZMCLOB = 4, ZMNEW = 5, ZMDIFF = 6,
                         ZMPROT = 7, ZMSKNOLOC = 0x80, ZMMASK = 0x1F;
// Header byte positions: position is ZP0..ZP3 (low first); flags ZF3..ZF0.
inline constexpr int ZP0 = 0, ZP1 = 1, ZP2 = 2, ZP3 = 3, ZF0 = 3, ZF1 = 2, ZF2 = 1, ZF3 = 0;

inline constexpr size_t kMaxSubpacket = 8192;

using Header = std::array<uint8_t, 4>;
Header PosHeader(uint32_t pos);
uint32_t HeaderPos(const Header& h);

// Builds frames with ZDLE escaping as the receiver asked.
class Encoder {
 public:
  void SetEscapeControls(bool on) { escapeCtl_ = on; }
  std::string Hex(uint8_t type, const Header& h);
  std::string Binary(uint8_t type, const Header& h, bool crc32);
  // Appends one data subpacket ending with frameEnd.
  void Data(std::string& out, const uint8_t* p, size_t n, uint8_t frameEnd, bool crc32);

 private:
  bool MustEscape(uint8_t c) const;
  void Put(std::string& out, uint8_t c);
  bool escapeCtl_ = false;
  uint8_t last_ = 0;
};

// Takes the line byte by byte and reports whole headers and subpackets.
class Reader {
 public:
  enum class Event { None, GotHeader, BadHeader, GotData, BadData, Cancel };

  // The next thing on the line is a data subpacket (after ZFILE, ZDATA,
  // ZSINIT, ZCOMMAND); otherwise headers are hunted for.
  void ExpectData(bool crc32);
  void ExpectHeader();
  bool InData() const { return mode_ == Mode::Data || mode_ == Mode::DataCrc; }
  Event Feed(uint8_t c);

  uint8_t type = 0;
  Header header{};
  bool headerCrc32 = false;
  std::vector<uint8_t> data;  // the last subpacket, until the next one starts
  uint8_t frameEnd = 0;

 private:
  enum class Mode { Idle, Pad, PadZdle, Hex, HexTail, Bin, Data, DataCrc };
  // Undoes ZDLE escaping. Returns -1 while more is needed, -2 on a bad
  // escape, 0x100 | c for a frame end, else the byte.
  int Unescape(uint8_t c);
  Event HeaderDone(bool ok);
  Event Step(uint8_t c);

  Mode mode_ = Mode::Idle;
  Mode afterTail_ = Mode::Idle;
  bool escaped_ = false;
  bool newSubpacket_ = false;  // the next data byte starts a fresh subpacket
  int cans_ = 0;
  bool dataCrc32_ = false;
  bool binCrc32_ = false;
  std::array<uint8_t, 16> buf_{};
  size_t have_ = 0;
  size_t want_ = 0;
  uint8_t hexHigh_ = 0;
  bool hexHalf_ = false;
  bool tailCr_ = false;
};

struct ReceiveOptions {
  bool escapeControls = false;  // ask the sender to escape every control character
  int management = ZMNEWL;      // local management option used when the sender gives none
  bool overrideSender = false;  // the local option wins over the sender's
  bool skipNoLocal = false;     // only files that exist here are taken
};

class Receiver : public Engine {
 public:
  Receiver(FileStore& store, ReceiveOptions options);
  void Start(uint64_t nowMs) override;
  void Receive(const uint8_t* data, size_t n, uint64_t nowMs) override;
  void Poll(uint64_t nowMs) override;

 private:
  enum class State { WaitFile, FileInfo, FileInfoAgain, Sinit, Command, WaitData, Data, WaitOO };
  void OnCancel() override;
  bool NothingLeft() const override { return state_ == State::WaitOO && !failed_; }
  void Hex(uint8_t type, const Header& h);
  void SendInit();
  void AskPosition(uint64_t nowMs);
  void OnHeader(uint64_t nowMs);
  void OnData(bool ok, uint64_t nowMs);
  void OfferFile(uint64_t nowMs);
  void Error(uint64_t nowMs, int status);
  void CloseFile(bool complete);
  void EndSession(uint64_t nowMs);
  void PollDue(uint64_t nowMs);
  void KeepGiveUpTime();

  FileStore& store_;
  ReceiveOptions opt_;
  Encoder enc_;
  Reader rd_;
  State state_ = State::WaitFile;
  bool fileOpen_ = false;
  uint64_t offset_ = 0;
  uint8_t fileConv_ = 0, fileManage_ = 0;
  int tries_ = 0;
  int errorsInRow_ = 0;
  int staleData_ = 0;
  int oCount_ = 0;
  bool failed_ = false;
  int failStatus_ = 0;
  uint64_t lastFrameMs_ = 0;  // a valid header or data frame came then
};

struct SendOptions {
  int management = ZMNEWL;
  bool skipNoLocal = false;
  bool resume = false;  // ask the receiver to resume partial files
};

class Sender : public FileSender {
 public:
  Sender(FileStore& store, SendOptions options);
  void Start(uint64_t nowMs) override;
  void Receive(const uint8_t* data, size_t n, uint64_t nowMs) override;
  void Poll(uint64_t nowMs) override;

 private:
  enum class State { WaitInit, WaitPos, Streaming, WaitAck, WaitEofAck, WaitFin };
  bool NothingLeft() const override { return state_ == State::WaitFin && !failed_; }
  void OnHeader(uint64_t nowMs);
  void NextFile(uint64_t nowMs);
  void SendFileHeader(uint64_t nowMs);
  void StartData(uint32_t pos, uint64_t nowMs);
  void Generate(uint64_t nowMs);
  void SendEof(uint64_t nowMs);
  void Retry(uint64_t nowMs, int status);

  SendOptions opt_;
  Encoder enc_;
  Reader rd_;
  State state_ = State::WaitInit;
  bool crc32_ = false;
  uint32_t rxBufLen_ = 0;
  uint64_t readOffset_ = 0;
  uint64_t sinceAck_ = 0;
  size_t blockLen_ = 1024;
  int cleanBlocks_ = 0;
  int tries_ = 0;
  uint32_t lastRpos_ = UINT32_MAX;
  uint64_t fileHeaderMs_ = 0;
  std::vector<uint8_t> block_;
};

}  // namespace comms::xfer::zmodem

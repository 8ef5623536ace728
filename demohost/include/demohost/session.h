// One caller's visit to the board, from the welcome page to the goodbye, as a
// state machine without I/O: the server hands it the caller's bytes and the
// time, and sends what it writes. File transfers that run as programs of
// their own (ZMODEM) are asked of the server.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comms/tmodem.h"
#include "demohost/commands.h"
#include "demohost/replies.h"
#include "demohost/scenes.h"

namespace demohost {

struct SessionOptions {
  int callNumber = 1;
  // The welcome page waits for the caller's first byte, or this long: a
  // terminal dialling from its directory reads the line itself for a moment
  // after CONNECT (and ends that with a CR), and what came meanwhile is lost.
  int answerMs = 2000;
  // How long the welcome page stays before the graphics request.
  int welcomePauseMs = 2000;
  // How long a terminal has to answer the graphics request.
  int graphicsAnswerMs = 5000;
  // How long the board waits for an answer it asked for (a checksum).
  int replyTimeoutMs = 10000;
  // A caller who does nothing for this long is sent away.
  int idleLimitMs = 10 * 60 * 1000;
  // How long the graphics goodbye screen stays before the board hangs up.
  int goodbyeMs = 3000;
  // Logs every key the caller sends ("key N"), for tests that check that
  // only what the caller typed reaches the board.
  bool logKeys = false;
};

enum class Stage : uint8_t {
  Answering,
  Welcome,
  AwaitGraphics,
  LoginName,
  LoginPassword,
  IconSync,  // waiting for the icon store's checksums
  Main,
  Popup,
  Transfer,  // T-MODEM
  TextMenu,
  Zmodem,
  Goodbye,  // the graphics goodbye screen shows; the board hangs up after goodbyeMs
  Closed,   // the board has said goodbye and hangs up once its bytes are out
};
std::string_view StageName(Stage stage);

class Session {
 public:
  Session(SessionOptions options, uint64_t nowMs);
  ~Session();

  void Receive(std::string_view bytes, uint64_t nowMs);
  // Acts on time-outs; call it at Deadline() (or any time).
  void Tick(uint64_t nowMs);
  uint64_t Deadline() const;

  // Bytes for the caller, in order.
  std::string TakeOutput();
  Stage CurrentStage() const { return stage_; }
  bool Closed() const { return stage_ == Stage::Closed; }
  // One line per step, for the host's console.
  std::vector<std::string> TakeLog();
  // Protocol faults seen on the terminal's side (wrong checksums, missing answers).
  const std::vector<std::string>& Problems() const { return problems_; }
  const std::string& UserName() const { return name_; }

  // ZMODEM: when set, the server runs the sender for this file and reports the end.
  std::optional<std::string> TakeZmodemRequest();
  void ZmodemFinished(bool ok, uint64_t nowMs);

 private:
  void Enter(Stage stage, uint64_t nowMs);
  void Log(std::string line);
  void Problem(std::string line);
  void Flush();
  void Welcome(uint64_t nowMs);
  void RequestGraphics(uint64_t nowMs);
  void OnGraphicsAnswer(uint64_t nowMs);
  void ShowMain(uint64_t nowMs);
  void OnReply(const Reply& r, uint64_t nowMs);
  void OnLoginKey(uint8_t key, uint64_t nowMs);
  void RedrawMain();
  void OnMainCommand(Command c, uint64_t nowMs);
  void OnTextKey(uint8_t key, uint64_t nowMs);
  void SayGoodbye(bool inGraphics, uint64_t nowMs);
  void CheckTables(uint16_t crc);
  void EnterMain(uint64_t nowMs);
  void OnIconChecksums(const std::vector<uint16_t>& crcs, uint64_t nowMs);
  void StartTransfer(bool download, uint64_t nowMs);
  void TransferBytes(std::string_view bytes, uint64_t nowMs);
  void PumpTransfer(uint64_t nowMs);
  void FinishTransfer(uint64_t nowMs);
  void ReportTransfer(comms::tmodem::Outcome outcome, uint64_t nowMs);

  SessionOptions options_;
  Stage stage_ = Stage::Welcome;
  uint64_t stageSince_ = 0;
  uint64_t lastInput_ = 0;
  CommandStream stream_;
  std::string output_;
  ReplyParser replies_;
  std::vector<std::string> log_;
  std::vector<std::string> problems_;
  std::string name_;
  std::string field_;  // what is being typed
  int16_t fieldX_ = 0;
  bool loggedIn_ = false;
  bool tableCheckOpen_ = false;
  uint16_t expectedTableCrc_ = 0;
  uint64_t tableCheckSince_ = 0;
  std::optional<std::string> zmodemRequest_;
  bool iconsSynced_ = false;
  // T-MODEM: the file in memory (sent, or received) and the engine.
  class MemoryFile;
  std::unique_ptr<MemoryFile> file_;
  std::unique_ptr<comms::tmodem::Engine> engine_;
  bool downloading_ = false;
  bool downloaded_ = false;
  uint64_t waitSince_ = 0;
  std::string heldBytes_;        // bytes that came during the engine's pause
  bool answerTimedOut_ = false;  // the engine's last event was a time-out
  // A download whose end byte did not come within the engine's answer wait:
  // the next byte from the caller decides (see FinishTransfer).
  bool awaitingLateEnd_ = false;
};

// The table checksum a terminal reports for a known table content: entries
// 1..pointIndex and slots 1..slotIndex, as the host wrote them.
uint16_t TableChecksum(std::span<const std::pair<int16_t, int16_t>> points,
                       std::span<const std::string> slots);

}  // namespace demohost

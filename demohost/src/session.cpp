#include "demohost/session.h"

#include <algorithm>
#include <cstring>

#include "comms/crc16.h"
#include "demohost/icons.h"
#include "platform/system.h"

namespace demohost {
namespace {

constexpr uint8_t kGraphicsAnswer = 255;
constexpr int kFieldAdvance = 8;
// What the host stores just before it asks for the table checksum.
constexpr int16_t kCheckX = 12, kCheckY = 34;
constexpr std::string_view kCheckText = "TAVO";

bool Printable(uint8_t key) {
  return key >= 32 && key < 127;
}

bool InGraphics(Stage s) {
  return s == Stage::LoginName || s == Stage::LoginPassword || s == Stage::IconSync ||
         s == Stage::Main || s == Stage::Popup || s == Stage::Transfer;
}

// The name the terminal gives the file it sends back.
constexpr std::string_view kUploadName = "UPLOAD.TXT";

const char* OutcomeName(comms::tmodem::Outcome o) {
  switch (o) {
    case comms::tmodem::Outcome::Running:
      return "running";
    case comms::tmodem::Outcome::NotStarted:
      return "not started";
    case comms::tmodem::Outcome::Completed:
      return "completed";
    case comms::tmodem::Outcome::Unconfirmed:
      return "not confirmed";
    case comms::tmodem::Outcome::Aborted:
      return "aborted";
  }
  return "?";
}

}  // namespace

std::string_view StageName(Stage stage) {
  switch (stage) {
    case Stage::Answering:
      return "answering";
    case Stage::Welcome:
      return "welcome";
    case Stage::AwaitGraphics:
      return "graphics request";
    case Stage::LoginName:
      return "login name";
    case Stage::LoginPassword:
      return "login password";
    case Stage::IconSync:
      return "icon check";
    case Stage::Main:
      return "main screen";
    case Stage::Transfer:
      return "t-modem";
    case Stage::Popup:
      return "pop-up";
    case Stage::TextMenu:
      return "text menu";
    case Stage::Zmodem:
      return "zmodem";
    case Stage::Goodbye:
      return "goodbye";
    case Stage::Closed:
      return "hung up";
  }
  return "?";
}

uint16_t TableChecksum(std::span<const std::pair<int16_t, int16_t>> points,
                       std::span<const std::string> slots) {
  uint16_t crc = 0;
  for (auto [x, y] : points)
    for (int v : {x >> 8, x & 0xFF, y >> 8, y & 0xFF})
      crc = comms::Crc16Update(static_cast<uint8_t>(v), crc);
  for (const std::string& s : slots)
    for (char c : s) crc = comms::Crc16Update(static_cast<uint8_t>(c), crc);
  return crc;
}

class Session::MemoryFile : public comms::tmodem::TransferFile {
 public:
  explicit MemoryFile(std::string data) : data_(std::move(data)) {}
  int64_t ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    if (offset > data_.size()) return 0;
    const size_t n = std::min<size_t>(out.size(), data_.size() - offset);
    std::memcpy(out.data(), data_.data() + offset, n);
    return static_cast<int64_t>(n);
  }
  bool WriteAt(uint64_t offset, std::span<const uint8_t> data) override {
    // A terminal cannot make the board keep more than the file it offers.
    if (offset + data.size() > kMaxUpload) return false;
    if (data_.size() < offset + data.size()) data_.resize(offset + data.size());
    std::memcpy(data_.data() + offset, data.data(), data.size());
    return true;
  }
  const std::string& Data() const { return data_; }

 private:
  static constexpr size_t kMaxUpload = 1 << 20;
  std::string data_;
};

Session::~Session() = default;

Session::Session(SessionOptions options, uint64_t nowMs) : options_(options) {
  lastInput_ = nowMs;
  Enter(Stage::Answering, nowMs);
}

void Session::Welcome(uint64_t nowMs) {
  output_ += WelcomePage();
  Enter(Stage::Welcome, nowMs);
}

void Session::Enter(Stage stage, uint64_t nowMs) {
  stage_ = stage;
  stageSince_ = nowMs;
  Log("screen: " + std::string(StageName(stage)));
}

void Session::Log(std::string line) {
  log_.push_back(std::move(line));
}

void Session::Problem(std::string line) {
  log_.push_back("error: " + line);
  problems_.push_back(std::move(line));
}

void Session::Flush() {
  replies_.Expect(stream_.Questions());
  output_ += stream_.Take();
}

std::string Session::TakeOutput() {
  Flush();
  return std::move(output_);
}

std::vector<std::string> Session::TakeLog() {
  return std::move(log_);
}

std::optional<std::string> Session::TakeZmodemRequest() {
  auto r = std::move(zmodemRequest_);
  zmodemRequest_.reset();
  return r;
}

uint64_t Session::Deadline() const {
  uint64_t d = lastInput_ + options_.idleLimitMs;
  if (stage_ == Stage::Answering) d = std::min<uint64_t>(d, stageSince_ + options_.answerMs);
  if (stage_ == Stage::Welcome) d = std::min<uint64_t>(d, stageSince_ + options_.welcomePauseMs);
  if (stage_ == Stage::AwaitGraphics)
    d = std::min<uint64_t>(d, stageSince_ + options_.graphicsAnswerMs);
  if (stage_ == Stage::Goodbye) d = stageSince_ + options_.goodbyeMs;
  if (tableCheckOpen_) d = std::min<uint64_t>(d, tableCheckSince_ + options_.replyTimeoutMs);
  if (stage_ == Stage::IconSync) d = std::min<uint64_t>(d, stageSince_ + options_.replyTimeoutMs);
  if (stage_ == Stage::Transfer && engine_) {
    const auto wait = engine_->NextWait();
    if (wait.kind != comms::tmodem::Wait::None)
      d = waitSince_ + static_cast<uint64_t>(wait.seconds * 1000);
  }
  return d;
}

void Session::Tick(uint64_t nowMs) {
  if (stage_ == Stage::Closed) return;
  if (stage_ == Stage::Goodbye) {
    if (nowMs >= stageSince_ + options_.goodbyeMs) stage_ = Stage::Closed;
    return;
  }
  if (tableCheckOpen_ && nowMs >= tableCheckSince_ + options_.replyTimeoutMs) {
    tableCheckOpen_ = false;
    Problem("no table checksum from the terminal");
  }
  if (stage_ == Stage::Transfer) {
    if (awaitingLateEnd_ && nowMs >= lastInput_ + options_.idleLimitMs) {
      awaitingLateEnd_ = false;
      ReportTransfer(comms::tmodem::Outcome::Unconfirmed, nowMs);
      return;
    }
    if (engine_ && nowMs >= Deadline()) {
      const uint32_t ticks = platform::MsToTicks(nowMs);
      if (engine_->NextWait().kind == comms::tmodem::Wait::Delay) {
        engine_->OnDelayDone(ticks);
        waitSince_ = nowMs;
        const std::string held = std::move(heldBytes_);
        heldBytes_.clear();
        TransferBytes(held, nowMs);
      } else {
        answerTimedOut_ = true;
        engine_->OnTimeout(ticks);
        waitSince_ = nowMs;
      }
      PumpTransfer(nowMs);
    }
    return;
  }
  if (stage_ == Stage::IconSync && nowMs >= stageSince_ + options_.replyTimeoutMs) {
    Problem("no icon checksums from the terminal");
    iconsSynced_ = true;
    ShowMain(nowMs);
    return;
  }
  if (stage_ == Stage::Answering && nowMs >= stageSince_ + options_.answerMs) {
    Welcome(nowMs);
  } else if (stage_ == Stage::Welcome && nowMs >= stageSince_ + options_.welcomePauseMs) {
    RequestGraphics(nowMs);
  } else if (stage_ == Stage::AwaitGraphics && nowMs >= stageSince_ + options_.graphicsAnswerMs) {
    Log("the terminal did not answer the graphics request");
    output_ += NoGraphicsPage() + TextMenuPage(name_);
    Enter(Stage::TextMenu, nowMs);
  } else if (stage_ != Stage::Zmodem && nowMs >= lastInput_ + options_.idleLimitMs) {
    Log("caller idle too long");
    SayGoodbye(InGraphics(stage_), nowMs);
  }
}

void Session::RequestGraphics(uint64_t nowMs) {
  output_ += kGraphicsRequest;
  Enter(Stage::AwaitGraphics, nowMs);
}

void Session::Receive(std::string_view bytes, uint64_t nowMs) {
  if (bytes.empty()) return;
  lastInput_ = nowMs;
  while (!bytes.empty() && stage_ != Stage::Closed) {
    switch (stage_) {
      case Stage::Answering:
        // The caller's first bytes (the dialler's CR) only say it is listening.
        Welcome(nowMs);
        Flush();
        return;
      case Stage::Welcome:
        // Keys typed while the welcome page shows mean nothing yet.
        return;
      case Stage::AwaitGraphics: {
        const size_t at = bytes.find(static_cast<char>(kGraphicsAnswer));
        if (at == std::string_view::npos) return;
        bytes.remove_prefix(at + 1);
        OnGraphicsAnswer(nowMs);
        break;
      }
      case Stage::TextMenu:
        OnTextKey(static_cast<uint8_t>(bytes.front()), nowMs);
        bytes.remove_prefix(1);
        break;
      case Stage::Zmodem:
        // The transfer program owns the line meanwhile.
        return;
      case Stage::Goodbye:
        // Keys pressed while the goodbye shows change nothing.
        return;
      case Stage::Transfer:
        TransferBytes(bytes, nowMs);
        PumpTransfer(nowMs);
        Flush();
        return;
      default: {
        std::vector<Reply> replies;
        // Feed one byte at a time: a reply can change the stage (leaving
        // graphics), after which the rest is read as text-mode keys.
        replies_.Feed(bytes.substr(0, 1), replies);
        bytes.remove_prefix(1);
        for (const Reply& r : replies) OnReply(r, nowMs);
      }
    }
  }
  Flush();
}

void Session::OnGraphicsAnswer(uint64_t nowMs) {
  Log("the terminal is in graphics mode");
  replies_.Reset();
  if (loggedIn_) {
    EnterMain(nowMs);
    return;
  }
  LoginScreen(stream_);
  field_.clear();
  fieldX_ = kFieldTextX;
  Enter(Stage::LoginName, nowMs);
  Flush();
}

// Once a call, before the main screen: the terminal loads its icon file and
// reports what its store holds; only the records that differ are sent.
void Session::EnterMain(uint64_t nowMs) {
  if (iconsSynced_) {
    ShowMain(nowMs);
    return;
  }
  stream_.HostFileName(kIconFileName).Guarded(Op::LoadIconFile).IconChecksums(kIconCount);
  Enter(Stage::IconSync, nowMs);
  Flush();
}

void Session::OnIconChecksums(const std::vector<uint16_t>& crcs, uint64_t nowMs) {
  int sent = 0;
  for (uint8_t r = 1; r <= kIconCount; ++r) {
    if (r <= crcs.size() && crcs[r - 1] == IconChecksum(BoardIcon(r))) continue;
    stream_.DownloadIcon(r, IconDownloadData(r));
    ++sent;
  }
  Log("icons: " + std::to_string(sent) + " of " + std::to_string(kIconCount) + " sent");
  iconsSynced_ = true;
  ShowMain(nowMs);
}

void Session::ShowMain(uint64_t nowMs) {
  // Ask the terminal to prove it holds what was stored, from a known start.
  stream_.Do(Op::ClearTables).Point1(kCheckX, kCheckY).Text(kCheckText).Guarded(Op::TableChecksum);
  const std::pair<int16_t, int16_t> points[] = {{0, 0}, {kCheckX, kCheckY}};
  const std::string slots[] = {"", std::string(kCheckText)};
  expectedTableCrc_ = TableChecksum(points, slots);
  tableCheckOpen_ = true;
  tableCheckSince_ = nowMs;
  MainScreen(stream_, name_, options_.callNumber);
  Enter(Stage::Main, nowMs);
  Flush();
}

void Session::CheckTables(uint16_t crc) {
  if (!tableCheckOpen_) {
    Problem("a table checksum nobody asked for");
    return;
  }
  tableCheckOpen_ = false;
  if (crc == expectedTableCrc_) {
    Log("table checksum matches");
  } else {
    Problem("table checksum " + std::to_string(crc) + ", expected " +
            std::to_string(expectedTableCrc_));
  }
}

void Session::OnReply(const Reply& r, uint64_t nowMs) {
  switch (r.kind) {
    case Reply::Kind::TableChecksum:
      CheckTables(r.crc);
      return;
    case Reply::Kind::IconChecksums:
      if (stage_ == Stage::IconSync) OnIconChecksums(r.crcs, nowMs);
      return;
    case Reply::Kind::Acknowledge:
    case Reply::Kind::Position:
      return;
    case Reply::Kind::Click:
      Log("click at " + std::to_string(r.x) + "," + std::to_string(r.y));
      if (stage_ == Stage::Popup) {
        CloseAboutPopup(stream_);
        Enter(Stage::Main, nowMs);
      } else if (stage_ == Stage::Main) {
        if (auto c = ButtonAt(r.x, r.y)) OnMainCommand(*c, nowMs);
      }
      return;
    case Reply::Kind::Key:
      break;
  }
  if (options_.logKeys) Log("key " + std::to_string(r.key));
  switch (stage_) {
    case Stage::LoginName:
    case Stage::LoginPassword:
      OnLoginKey(r.key, nowMs);
      break;
    case Stage::Popup:
      CloseAboutPopup(stream_);
      Enter(Stage::Main, nowMs);
      if (r.key == keys::kShellReturn) RedrawMain();
      break;
    case Stage::Main:
      if (r.key == keys::kShellReturn) {
        RedrawMain();
      } else if (auto c = ButtonForKey(r.key)) {
        OnMainCommand(*c, nowMs);
      }
      break;
    default:
      break;
  }
}

// The caller is back from a shell and sees the main screen in the terminal's
// shell-return colours: draw it again in the board's own.
void Session::RedrawMain() {
  MainScreen(stream_, name_, options_.callNumber);
  Log("main screen redrawn after the caller's shell");
}

void Session::OnLoginKey(uint8_t key, uint64_t nowMs) {
  const bool isName = stage_ == Stage::LoginName;
  const int16_t y = isName ? kNameFieldY : kPasswordFieldY;
  if (key == keys::kBackspace) {
    if (field_.empty()) return;
    field_.pop_back();
    FieldEcho(stream_, fieldX_, y, '\b');
    fieldX_ = static_cast<int16_t>(fieldX_ - kFieldAdvance);
    return;
  }
  if (key == keys::kEnter) {
    if (field_.empty()) return;
    if (isName) {
      name_ = field_;
      Log("caller: " + name_);
      field_.clear();
      fieldX_ = kFieldTextX;
      PasswordPrompt(stream_);
      Enter(Stage::LoginPassword, nowMs);
    } else {
      // Any password opens the demonstration board; it is never shown or kept.
      field_.clear();
      loggedIn_ = true;
      Log("logged in");
      EnterMain(nowMs);
    }
    return;
  }
  if (!Printable(key) || field_.size() >= kMaxInput) return;
  field_.push_back(static_cast<char>(key));
  FieldEcho(stream_, fieldX_, y, isName ? static_cast<char>(key) : '*');
  fieldX_ = static_cast<int16_t>(fieldX_ + kFieldAdvance);
}

void Session::OnMainCommand(Command c, uint64_t nowMs) {
  switch (c) {
    case Command::About:
      AboutPopup(stream_);
      Enter(Stage::Popup, nowMs);
      break;
    case Command::Animate:
      BirdFlight(stream_);
      Log("animation");
      break;
    case Command::Download:
      StartTransfer(true, nowMs);
      break;
    case Command::Upload:
      if (!downloaded_) {
        StatusLine(stream_, "Download the file first, then send it back.");
        break;
      }
      StartTransfer(false, nowMs);
      break;
    case Command::TextMode:
      stream_.LeaveGraphics();
      replies_.Reset();
      tableCheckOpen_ = false;
      Flush();
      output_ += TextMenuPage(name_);
      Enter(Stage::TextMenu, nowMs);
      break;
    case Command::Goodbye:
      SayGoodbye(true, nowMs);
      break;
  }
}

// Download: the terminal receives (opcode 45) and the board runs the sending
// engine; upload: the terminal sends the file it received back (46).
void Session::StartTransfer(bool download, uint64_t nowMs) {
  namespace tm = comms::tmodem;
  downloading_ = download;
  heldBytes_.clear();
  const uint32_t ticks = platform::MsToTicks(nowMs);
  if (download) {
    file_ = std::make_unique<MemoryFile>(DemoFileContents());
    stream_.HostFileName(kTmodemFileName).Guarded(Op::TmodemReceive);
    engine_ = std::make_unique<tm::Sender>(*file_, static_cast<uint32_t>(file_->Data().size()),
                                           std::string(kTmodemFileName));
  } else {
    // The terminal's own path of the file: where its downloads go by default.
    file_ = std::make_unique<MemoryFile>("");
    stream_.Text(kTmodemFileName).HostFileName(kUploadName).Guarded(Op::TmodemSend);
    engine_ = std::make_unique<tm::Receiver>(*file_, std::string(kUploadName), ticks);
  }
  Flush();
  Log(download ? "t-modem download started" : "t-modem upload started");
  Enter(Stage::Transfer, nowMs);
  waitSince_ = nowMs;
  PumpTransfer(nowMs);
}

void Session::TransferBytes(std::string_view bytes, uint64_t nowMs) {
  const uint32_t ticks = platform::MsToTicks(nowMs);
  if (awaitingLateEnd_) {
    awaitingLateEnd_ = false;
    const bool ended = static_cast<uint8_t>(bytes.front()) == comms::tmodem::kEnd;
    ReportTransfer(ended ? comms::tmodem::Outcome::Completed : comms::tmodem::Outcome::Unconfirmed,
                   nowMs);
    // Anything after the answer belongs to the graphics side again.
    if (ended) bytes.remove_prefix(1);
    if (!bytes.empty()) Receive(bytes, nowMs);
    return;
  }
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (!engine_ || engine_->Finished()) {
      // Bytes after the end belong to the graphics side again.
      if (stage_ == Stage::Main) Receive(bytes.substr(i), nowMs);
      return;
    }
    if (engine_->NextWait().kind == comms::tmodem::Wait::Delay) {
      heldBytes_.append(bytes.substr(i));
      return;
    }
    answerTimedOut_ = false;
    engine_->OnByte(static_cast<uint8_t>(bytes[i]), ticks);
    waitSince_ = nowMs;
    PumpTransfer(nowMs);
  }
}

void Session::PumpTransfer(uint64_t nowMs) {
  if (!engine_) return;
  const uint32_t ticks = platform::MsToTicks(nowMs);
  for (auto out = engine_->Output(); !out.empty(); out = engine_->Output()) {
    output_.append(reinterpret_cast<const char*>(out.data()), out.size());
    engine_->Sent(out.size(), ticks);
  }
  // What has gone to the line cannot be called back; the receiver's drain
  // and resume offset cover it.
  engine_->TakeFlushRequest();
  engine_->TakeBoxUpdates();
  if (engine_->Finished()) FinishTransfer(nowMs);
}

void Session::FinishTransfer(uint64_t nowMs) {
  const auto outcome = engine_->outcome();
  engine_.reset();
  // The engine counts its answer wait from when the last block was handed to
  // the socket, but the caller's line may be slower than that (a paced modem
  // at 2400 baud takes most of a minute for the file): the board cannot wait
  // for its output to leave the caller's modem as a terminal's sender does.
  // The caller's end byte, when it comes, still says the file arrived whole.
  if (downloading_ && outcome == comms::tmodem::Outcome::Unconfirmed && answerTimedOut_) {
    awaitingLateEnd_ = true;
    Log("t-modem download: all sent, waiting for the caller's end byte");
    return;
  }
  ReportTransfer(outcome, nowMs);
}

void Session::ReportTransfer(comms::tmodem::Outcome outcome, uint64_t nowMs) {
  const bool ok = outcome == comms::tmodem::Outcome::Completed;
  std::string status;
  if (downloading_) {
    if (ok) {
      downloaded_ = true;
      Log("t-modem download done: " + std::to_string(file_->Data().size()) + " bytes");
      status = "Sent " + std::string(kTmodemFileName) + ". Press U to send it back.";
    } else {
      Problem(std::string("t-modem download ") + OutcomeName(outcome));
      status = "The download did not finish.";
    }
  } else if (ok && file_->Data() == DemoFileContents()) {
    Log("t-modem upload done: the file came back unchanged");
    status = "Your upload matches the file sent, byte for byte.";
  } else {
    Problem(std::string("t-modem upload ") + OutcomeName(outcome) +
            (ok ? ", but the file differs" : ""));
    status = "The upload did not arrive whole.";
  }
  Enter(Stage::Main, nowMs);
  StatusLine(stream_, status);
  Flush();
}

void Session::OnTextKey(uint8_t key, uint64_t nowMs) {
  if (options_.logKeys) Log("key " + std::to_string(key));
  switch (key) {
    case 'z':
    case 'Z':
      output_ += "Z\r\n\r\nStarting the ZMODEM download...\r\n";
      zmodemRequest_ = std::string(kZmodemFileName);
      Enter(Stage::Zmodem, nowMs);
      break;
    case 'g':
    case 'G':
      output_ += "G\r\n";
      RequestGraphics(nowMs);
      break;
    case 'q':
    case 'Q':
      SayGoodbye(false, nowMs);
      break;
    default:
      break;
  }
}

void Session::ZmodemFinished(bool ok, uint64_t nowMs) {
  if (stage_ != Stage::Zmodem) return;
  if (ok) {
    Log("zmodem download done");
  } else {
    Problem("the zmodem download failed");
  }
  lastInput_ = nowMs;
  output_ += TextMenuPage(name_);
  Enter(Stage::TextMenu, nowMs);
}

// In graphics the goodbye screen is the last thing drawn: the board stays a
// moment so that the caller sees it, then hangs up, and the terminal goes
// back to text mode as the carrier drops. In text mode the page is the end.
void Session::SayGoodbye(bool inGraphics, uint64_t nowMs) {
  if (inGraphics) {
    GoodbyeScreen(stream_, name_);
    Flush();
    Enter(Stage::Goodbye, nowMs);
    return;
  }
  Flush();
  output_ += GoodbyePage(name_);
  stage_ = Stage::Closed;
  Log("screen: goodbye");
}

}  // namespace demohost

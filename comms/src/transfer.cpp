// The kit's transfers: the files on disk for the engines, and the driver
// that runs an engine over the port, the status hook and the wait hook.
#include "comms/transfer.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "comms/kit.h"
#include "comms/xfer/engine.h"
#include "comms/xfer/xymodem.h"
#include "comms/xfer/zmodem.h"
#include "platform/files.h"
#include "platform/system.h"

namespace comms {
namespace {

namespace files = platform::files;
using xfer::FileStore;

constexpr size_t kSendNameMax = 79;
constexpr size_t kDirectoryMax = 67;
constexpr uint64_t kStatusEveryMs = 250;
constexpr int kLongestWaitMs = 100;  // the wait hook is asked at least this often
constexpr uint32_t kDrainTicks = 182;
constexpr uint64_t kQuietAfterAbortMs = 500;
constexpr uint64_t kLongestCleanUpMs = 3000;

// The disk under the engines: the files to send, and received files made by
// plain name inside the receive directory, never through a link.
class DiskStore : public FileStore {
 public:
  std::vector<std::string> sendNames;
  // Index of the next name to hand out. It moves on before the open is tried, so after a failure
  // the name in question is at nextSend - 1, where RecordingStore looks for it.
  size_t nextSend = 0;
  std::string directory;
  std::string receiveName;
  int existingAction = kExistingOverwrite;
  bool keepPartial = false;  // ZMODEM: a broken file stays for a later resume
  bool skipNoLocal = false;
  std::string skipRule;  // why the last offered file was skipped, for the user

  // Returns false in two cases that cannotOpen tells apart: the list is used up (false) or the
  // next file would not open (true). A name that fails is used up as well, so another call goes on
  // to the one after it.
  bool NextOutgoing(xfer::OutgoingFile& out, bool& cannotOpen) override {
    cannotOpen = false;
    if (nextSend >= sendNames.size()) return false;
    const std::string& path = sendNames[nextSend++];
    const files::FileFacts facts = files::LookAt(path);
    if (!reading_.Open(path, files::OpenMode::Read)) {
      cannotOpen = true;
      return false;
    }
    const size_t cut = path.find_last_of('/');
    // The folders of the path stay out of the announced name: for "/home/up/a.txt" the cut is at 8
    // and PlainFileName gets "a.txt".
    out.name = xfer::PlainFileName(cut == std::string::npos ? path : path.substr(cut + 1));
    // A negative size becomes 0 here; cast to unsigned as it is, it would turn into an enormous
    // length.
    out.size = static_cast<uint64_t>(std::max<int64_t>(reading_.Size(), 0));
    out.mtime = facts.modified;
    readAt_ = 0;
    return true;
  }
  // Reads that follow one another need no seek, because readAt_ holds the place where the last one
  // ended. An engine that goes back to resend a block, or jumps ahead for a resume, passes a
  // different offset and so causes one.
  int64_t ReadOutgoing(uint64_t offset, uint8_t* buf, size_t n) override {
    if (offset != readAt_ && !reading_.Seek(offset)) return -1;
    const int64_t got = reading_.Read(std::span<uint8_t>(buf, n));
    // A read of 512 bytes at 1024 leaves 1536 here. After an error or an empty read the position
    // is treated as unknown, and UINT64_MAX makes the next read seek first.
    readAt_ = got > 0 ? offset + static_cast<uint64_t>(got) : UINT64_MAX;
    return got;
  }
  void CloseOutgoing() override { reading_.Close(); }

  // Decides what becomes of an offered file before a byte of it is written. startAt stays 0 unless
  // a resume is chosen; then it is the length of the copy here, and the engine has to continue
  // from that byte.
  Decision OpenIncoming(const xfer::IncomingFile& f, uint64_t& startAt) override {
    startAt = 0;
    // The name comes from the other side. One with a slash could lead out of the receive
    // directory, so it is refused before any path is built from it.
    if (f.name.empty() || f.name.find('/') != std::string::npos || IsProgramFileName(f.name))
      return Decision::Fail;
    const std::string path = PathOf(f.name);
    const files::FileFacts here = files::LookAt(path);
    if (here.exists && !here.regular) return Decision::Fail;  // a link, a directory
    bool keep = false;
    if (here.exists) {
      switch (Choose(f, here)) {
        case Choice::Skip:
          skipRule = SkipRule(f);
          return Decision::Skip;
        case Choice::Resume:
          keep = true;
          // With 3000 bytes here of a file announced as 10000, the transfer starts at byte 3000
          // and 7000 are left to come.
          startAt = here.size;
          break;
        case Choice::Append:
          keep = true;
          break;
        case Choice::Overwrite:
          break;
      }
    } else if (skipNoLocal) {
      skipRule = "\"only files already here\": there is no copy here";
      return Decision::Skip;
    }
    // For a kept file SeekEnd puts the first write behind the bytes already there. A seek that
    // fails counts as a failed open, and for that reason the file is closed again below.
    if (!writing_.Open(path, keep ? files::OpenMode::Keep : files::OpenMode::Create) ||
        !writing_.SeekEnd()) {
      writing_.Close();
      return Decision::Fail;
    }
    // CloseIncoming is told neither the path nor the date, so both are remembered here for
    // removing or dating the file.
    writingPath_ = path;
    writingMtime_ = f.mtime;
    return Decision::Write;
  }
  bool WriteIncoming(const uint8_t* data, size_t n) override {
    return writing_.Write(std::span<const uint8_t>(data, n));
  }
  void CloseIncoming(bool complete, uint64_t length) override {
    // Nothing is open after a skip or a refusal, so closing then must not touch writingPath_,
    // which may still name an earlier file.
    if (!writing_.IsOpen()) return;
    if (complete) {
      writing_.Truncate(length);
      // The date is set after the last change to the file, since writing or truncating would
      // replace it with the present time.
      writing_.SetModifiedTime(writingMtime_);
      writing_.Close();
      return;
    }
    writing_.Close();
    // A broken XMODEM or YMODEM file cannot be picked up again: it goes, so
    // that nothing half-received looks like a whole file.
    if (!keepPartial) files::RemoveFile(writingPath_);
  }

 private:
  enum class Choice { Skip, Resume, Append, Overwrite };

  // An empty directory leaves the bare name, relative to the current directory. Otherwise exactly
  // one slash is made sure of: "in" and "in/" both give "in/a.txt".
  std::string PathOf(const std::string& name) const {
    if (directory.empty()) return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
  }

  // The rule behind a Choose that gave Skip, in the user's words.
  std::string SkipRule(const xfer::IncomingFile& f) const {
    namespace z = xfer::zmodem;
    // The tests stand in the same order as in Choose, so that the text names the rule that really
    // decided. Append and ZMCLOB have no text because Choose does not skip for them; a change to
    // one function needs the same change in the other.
    if (f.resumeAsked && f.sizeKnown) return "\"resume\": the copy here is already whole";
    switch (f.management) {
      case z::ZMNEWL:
        return "\"newer or longer\": the copy here is as new and as long";
      case z::ZMNEW:
        return "\"newer\": the copy here is as new";
      case z::ZMCRC:
      case z::ZMDIFF:
        return "\"different\": the copy here has the same date and length";
      case z::ZMPROT:
        return "\"protect\": a file of that name is here";
      default:
        return "\"keep existing files\": a file of that name is here";
    }
  }

  // Picks the action for a name that already exists as a regular file. A resume request with a
  // known size comes before the management rule; with an unknown size there is nothing to compare
  // the copy with, and the rule decides after all.
  Choice Choose(const xfer::IncomingFile& f, const files::FileFacts& here) const {
    namespace z = xfer::zmodem;
    if (f.resumeAsked && f.sizeKnown) {
      // Crash recovery: a shorter copy here is the beginning of the file.
      return here.size < f.size ? Choice::Resume : Choice::Skip;
    }
    switch (f.management) {
      case z::ZMNEWL:
        // Either condition is enough: an older file that is longer still replaces the copy.
        // Without a known size only the date counts.
        return f.mtime > here.modified || (f.sizeKnown && f.size > here.size) ? Choice::Overwrite
                                                                              : Choice::Skip;
      case z::ZMNEW:
        return f.mtime > here.modified ? Choice::Overwrite : Choice::Skip;
      case z::ZMCRC:
      case z::ZMDIFF:
        return f.mtime != here.modified || f.size != here.size ? Choice::Overwrite : Choice::Skip;
      case z::ZMAPND:
        return Choice::Append;
      case z::ZMPROT:
        return Choice::Skip;
      case z::ZMCLOB:
        return Choice::Overwrite;
      default:
        // Reached when no rule listed above applies. Any action other than kExistingOverwrite
        // keeps the copy here.
        return existingAction == kExistingOverwrite ? Choice::Overwrite : Choice::Skip;
    }
  }

  files::File reading_;
  uint64_t readAt_ = UINT64_MAX;
  files::File writing_;
  std::string writingPath_;
  int64_t writingMtime_ = 0;
};

// Stands between the engines and the disk and notes what became of each
// file, so that the user can be told in a line once the transfer is over.
class RecordingStore : public FileStore {
 public:
  // Open is the file now being moved. Closed is a passing state for sent files, until Settle turns
  // it into Done, Skipped or Failed; received files go straight to their final state, because the
  // engine says at closing whether they are complete.
  enum class End { Open, Closed, Done, Failed, Skipped };
  struct FileNote {
    std::string name;
    bool incoming = false;
    End end = End::Open;
    uint64_t size = 0;       // as announced; 0 unknown
    uint64_t bytes = 0;      // moved in this transfer
    uint64_t resumedAt = 0;  // a resumed download began here
    uint64_t startMs = 0, endMs = 0;
    std::string why;  // a failure's reason, a skip's rule
  };

  explicit RecordingStore(DiskStore& disk) : disk_(disk) {}
  // Not owned. It is set after construction because the engine itself needs this store to be
  // built; until then Settle does nothing.
  const xfer::Engine* engine = nullptr;
  std::vector<FileNote> notes;

  bool NextOutgoing(xfer::OutgoingFile& out, bool& cannotOpen) override {
    // The previous file is judged before the next one gets its note, while the engine's count and
    // status still speak of it.
    Settle();
    const bool opened = disk_.NextOutgoing(out, cannotOpen);
    if (opened) {
      FileNote& n = Add(out.name, false);
      n.size = out.size;
    } else if (cannotOpen && disk_.nextSend > 0) {
      // out is not filled in when the open fails, so the note takes the path as the user gave it.
      FileNote& n = Add(disk_.sendNames[disk_.nextSend - 1], false);
      n.end = End::Failed;
      n.why = StatusText(xfer::kXferCannotRead);
    }
    return opened;
  }
  int64_t ReadOutgoing(uint64_t offset, uint8_t* buf, size_t n) override {
    return disk_.ReadOutgoing(offset, buf, n);
  }
  void CloseOutgoing() override {
    disk_.CloseOutgoing();
    // There is no current note when the last one is already closed or failed, so a repeated close
    // changes nothing.
    if (FileNote* n = Current(false)) {
      n->end = End::Closed;  // whole, skipped or broken: the engine's count tells (Settle)
      n->endMs = platform::NowMs();
    }
  }

  Decision OpenIncoming(const xfer::IncomingFile& f, uint64_t& startAt) override {
    const Decision d = disk_.OpenIncoming(f, startAt);
    FileNote& n = Add(f.name, true);
    n.size = f.sizeKnown ? f.size : 0;
    if (d == Decision::Write) {
      n.resumedAt = startAt;
    } else {
      n.end = d == Decision::Skip ? End::Skipped : End::Failed;
      n.why = d == Decision::Skip ? disk_.skipRule : StatusText(xfer::kXferCannotCreate);
    }
    return d;
  }
  bool WriteIncoming(const uint8_t* data, size_t n) override {
    // A running count, which is what the summary shows for a broken file. For a complete one
    // CloseIncoming replaces it.
    if (FileNote* note = Current(true)) note->bytes += n;
    return disk_.WriteIncoming(data, n);
  }
  void CloseIncoming(bool complete, uint64_t length) override {
    disk_.CloseIncoming(complete, length);
    FileNote* n = Current(true);
    if (!n) return;
    n->end = complete ? End::Done : End::Failed;
    // length covers the whole file, but only this transfer's share is noted: 10000 with a resume
    // at 3000 gives 7000. The comparison keeps the unsigned difference from wrapping below zero.
    if (complete) n->bytes = length > n->resumedAt ? length - n->resumedAt : 0;
    n->endMs = platform::NowMs();
  }

  // Decides the sent files that closed: the engine counts the whole ones.
  void Settle() {
    if (!engine) return;
    for (FileNote& n : notes) {
      if (n.incoming || n.end != End::Closed) continue;
      // sentWhole_ is the number of whole files already credited to a note. If the engine counts 2
      // and 1 is credited, this file was the second; if both are 2, it did not arrive whole, and
      // the status tells a skip from a failure.
      if (engine->FilesDone() > sentWhole_) {
        ++sentWhole_;
        n.end = End::Done;
        n.bytes = n.size;
      } else if (engine->Status().status == xfer::kXferSkipped) {
        n.end = End::Skipped;
      } else {
        n.end = End::Failed;
        n.bytes = engine->Status().bytesDone;
      }
    }
  }

 private:
  // The reference points into the vector and holds only until the next Add, which may move the
  // notes.
  FileNote& Add(const std::string& name, bool incoming) {
    FileNote& n = notes.emplace_back();
    n.name = name;
    n.incoming = incoming;
    // Both times start out equal, so a file that is never closed shows a duration of zero and the
    // subtraction in the summary cannot wrap.
    n.startMs = n.endMs = platform::NowMs();
    return n;
  }
  // Only the newest note can be current, and only while it is Open and of the right direction.
  // Thus late calls from the engine cannot alter a file that is already decided.
  FileNote* Current(bool incoming) {
    if (notes.empty() || notes.back().incoming != incoming || notes.back().end != End::Open)
      return nullptr;
    return &notes.back();
  }

  DiskStore& disk_;
  int sentWhole_ = 0;
};

}  // namespace

// Everything one transfer needs, from its settings to its result. The order of the members
// matters: notes refers to store and the engine uses notes, so they are built in that order and
// the engine is destroyed first. The object must stay where it was made, since a moved one would
// have notes still pointing at the old store.
struct Transfer {
  int type = kZmodem;
  PortHandle port = kNoPort;
  bool oneK = false;
  bool streaming = false;
  TransferStatusHookFn hook;
  DiskStore store;
  RecordingStore notes{store};
  xfer::zmodem::ReceiveOptions zReceive;
  xfer::zmodem::SendOptions zSend;
  std::unique_ptr<xfer::Engine> engine;
  // The last snapshot Report took from the engine. The query functions read this copy, so they
  // also work before the engine exists and after the run.
  xfer::Progress progress;
  uint64_t nowMs = 0;
  bool succeeded = false;
  int filesDone = 0;
  bool ran = false;
  bool sending = false;
};

namespace {

Transfer* Make(int type, PortHandle port, bool oneK, bool streaming) {
  auto* t = new Transfer;
  t->type = type;
  t->port = port;
  t->oneK = oneK;
  t->streaming = streaming;
  // Set in advance so that TransferBlockCheck has an answer before the first report replaces the
  // snapshot.
  t->progress.check = type == kZmodem ? xfer::BlockCheck::Crc32 : xfer::BlockCheck::Crc16;
  return t;
}

std::unique_ptr<xfer::Engine> MakeEngine(Transfer& t, bool send) {
  if (t.type == kZmodem) {
    t.store.keepPartial = true;
    if (send) return std::make_unique<xfer::zmodem::Sender>(t.notes, t.zSend);
    return std::make_unique<xfer::zmodem::Receiver>(t.notes, t.zReceive);
  }
  xfer::xymodem::Options o;
  o.ymodem = t.type == kYmodem || t.type == kYmodemG;
  o.oneK = t.oneK;
  o.streaming = t.streaming;
  o.crc = true;
  // XMODEM sends no file name, so the receiver must be given one by the caller.
  o.receiveName = t.store.receiveName;
  if (send) return std::make_unique<xfer::xymodem::Sender>(t.notes, o);
  return std::make_unique<xfer::xymodem::Receiver>(t.notes, o);
}

// The snapshot and the kit's status are renewed before the hook is called, because the hook learns
// the state through the query functions.
void Report(Transfer& t, bool starting, bool ending) {
  t.progress = t.engine->Status();
  KitStatus() = t.progress.status;
  if (t.hook) t.hook(t, starting, ending);
}

// After an abort the other side may still be sending: what comes is read
// and dropped until the line is quiet, so none of it reaches the screen.
void DrainAfterAbort(PortHandle port) {
  uint8_t junk[512];
  const uint64_t end = platform::NowMs() + kLongestCleanUpMs;
  uint64_t quietFrom = platform::NowMs();
  for (;;) {
    const uint64_t now = platform::NowMs();
    if (ReadBytes(port, junk, sizeof junk) > 0) quietFrom = now;
    if (now - quietFrom >= kQuietAfterAbortMs || now >= end) return;
    // The check above has returned if 500 ms of quiet had passed, so the wait computed here is
    // above zero.
    WaitForLine(port, static_cast<int>(kQuietAfterAbortMs - (now - quietFrom)));
  }
}

// Runs the whole transfer and returns when it is over. Each round feeds received bytes to the
// engine, lets it act on the time, passes its output to the port, and then tests for the end,
// reports, asks the wait hook and sleeps if there was nothing to do.
void Run(Transfer* t, bool send) {
  if (!t) return;
  t->engine = MakeEngine(*t, send);
  t->sending = send;
  t->ran = true;
  // Must be in place before Start, as the engine may ask for its first file there and NextOutgoing
  // calls Settle.
  t->notes.engine = t->engine.get();
  xfer::Engine& e = *t->engine;
  const PortHandle port = t->port;
  uint64_t now = platform::NowMs();
  e.Start(now);
  Report(*t, true, false);
  uint64_t lastReport = now;
  bool stopped = false;
  std::vector<uint8_t> buf(4096);
  size_t sentFront = 0;  // bytes of e.Output() already handed to the port
  for (;;) {
    now = platform::NowMs();
    bool busy = false;
    // At most 16 reads of 4096 bytes, 64 KB, in one round, so that a steady stream of input cannot
    // hold up the output, the reports or the Esc key.
    for (int i = 0; i < 16; ++i) {
      const size_t n = ReadBytes(port, buf.data(), buf.size());
      if (n == 0) break;
      busy = true;
      e.Receive(buf.data(), n, now);
    }
    e.Poll(now);
    std::string& out = e.Output();
    if (e.TakePurge()) {
      // The engine dropped its queue; what the kit still holds goes too.
      sentFront = 0;
      DiscardOutput(port);
    }
    // The engine may have shortened its queue itself; an index past the end no longer means
    // anything.
    if (sentFront > out.size()) sentFront = 0;
    if (sentFront < out.size()) {
      const size_t put = WriteBytes(port, reinterpret_cast<const uint8_t*>(out.data()) + sentFront,
                                    out.size() - sentFront);
      if (put > 0) busy = true;
      // The port may take only part: if 300 of 1000 bytes go, the next round continues at byte
      // 300. The front is erased only when all of it is out or 65536 bytes have gathered, because
      // each erase moves the remaining bytes down.
      sentFront += put;
      if (sentFront == out.size() || sentFront >= 65536) {
        out.erase(0, sentFront);
        sentFront = 0;
      }
    }
    const bool outputPending = sentFront < out.size() || !TransmitterIdle(port);
    // The other side cannot answer what has not reached it yet, so the engine's waiting time must
    // not run out while bytes are still leaving.
    if (outputPending) e.HoldTimer(now);
    // A normal end waits until the last bytes have left. After a cancel the loop does not wait for
    // that, since a blocked line might never take them.
    if (e.Finished() && !outputPending) break;
    if (e.Finished() && stopped) break;
    if (now - lastReport >= kStatusEveryMs) {
      Report(*t, false, false);
      lastReport = now;
    }
    if (!busy || now - lastReport >= kLongestWaitMs) {
      if (!stopped && PollWaitHook(port)) {
        // Esc or a lost carrier: the cancel sequence still goes out.
        stopped = true;
        e.Cancel(xfer::kXferCancelled);
        // Starts a new round at once, so that the cancel sequence is written before any sleep.
        continue;
      }
    }
    // Without a carrier the pending output may never drain, so a finished engine is enough to
    // leave.
    if (!CarrierPresent(port) && e.Finished()) break;
    if (!busy) {
      int wait = kLongestWaitMs;
      // A deadline of 0 means none is set. One 30 ms away shortens the wait to 30; one already
      // past gives 0, and the loop goes straight back to Poll.
      if (e.Deadline() != 0) {
        const uint64_t until = e.Deadline() > now ? e.Deadline() - now : 0;
        wait = static_cast<int>(std::min<uint64_t>(until, kLongestWaitMs));
      }
      if (wait > 0) WaitForLine(port, wait);
    }
  }
  // Bytes can be left here after a cancel or a lost carrier; they get one last try, without a loop
  // that could hang.
  if (!e.Output().empty()) {
    const std::string& out = e.Output();
    WriteBytes(port, reinterpret_cast<const uint8_t*>(out.data()) + sentFront,
               out.size() - sentFront);
  }
  DrainOutput(port, kDrainTicks);
  t->succeeded = e.Result() == xfer::Outcome::Succeeded;
  t->filesDone = e.FilesDone();
  if (!t->succeeded && CarrierPresent(port)) DrainAfterAbort(port);
  t->nowMs = platform::NowMs();
  // No further NextOutgoing will come to judge the last file sent, so it is done here, before the
  // final report lets the hook read the result.
  t->notes.Settle();
  Report(*t, false, true);
  // Report has just stored the engine's status, which need not be 0 after a success; callers of
  // the kit see 0 then, while the snapshot keeps the original.
  KitStatus() = t->succeeded ? 0 : t->progress.status;
}

}  // namespace

Transfer* NewXmodem(PortHandle port, bool oneK, bool streaming) {
  // Streaming outranks oneK: with streaming set the type is kXmodem1KG and long blocks are turned
  // on, whatever oneK says.
  const int type = streaming ? kXmodem1KG : oneK ? kXmodem1K : kXmodem;
  return Make(type, port, oneK || streaming, streaming);
}

Transfer* NewYmodem(PortHandle port, bool oneK, bool streaming) {
  return Make(streaming ? kYmodemG : kYmodem, port, oneK, streaming);
}

Transfer* NewZmodem(PortHandle port) {
  return Make(kZmodem, port, true, true);
}

// Takes the caller's pointer by reference and clears it, so that a second call deletes null, which
// does nothing.
void FreeTransfer(Transfer*& transfer) {
  delete transfer;
  transfer = nullptr;
}

void SetStatusHook(Transfer* t, TransferStatusHookFn hook) {
  if (t) t->hook = std::move(hook);
}

void SetSendName(Transfer* t, std::string_view pathAndName) {
  if (!t) return;
  t->store.sendNames.clear();
  AddSendName(t, pathAndName);
}

void AddSendName(Transfer* t, std::string_view pathAndName) {
  if (t) t->store.sendNames.emplace_back(pathAndName.substr(0, kSendNameMax));
}

void SetReceiveDirectory(Transfer* t, std::string_view directory) {
  if (t) t->store.directory = std::string(directory.substr(0, kDirectoryMax));
}

void SetReceiveName(Transfer* t, std::string_view name) {
  if (t) t->store.receiveName = std::string(name);
}

void SetExistingFileAction(Transfer* t, int action) {
  if (t) t->store.existingAction = action;
}

// The settings are needed in three places: the receiver's options, the sender's options, and the
// store, which applies skipNoLocal itself when a file is offered.
void SetZmodemFileOptions(Transfer* t, bool overrideSender, bool skipNoLocal, int option) {
  if (!t) return;
  t->zReceive.overrideSender = overrideSender;
  t->zReceive.skipNoLocal = skipNoLocal;
  t->zReceive.management = option;
  t->store.skipNoLocal = skipNoLocal;
  t->zSend.management = option;
  t->zSend.skipNoLocal = skipNoLocal;
}

void SetZmodemResume(Transfer* t, bool on) {
  if (t) t->zSend.resume = on;
}

void RunSend(Transfer* t) {
  Run(t, true);
}

void RunReceive(Transfer* t) {
  Run(t, false);
}

std::string TransferFileName(const Transfer& t) {
  return t.progress.fileName;
}
uint32_t TransferFileSize(const Transfer& t) {
  return static_cast<uint32_t>(t.progress.fileSize);
}
uint32_t TransferBytesDone(const Transfer& t) {
  return static_cast<uint32_t>(t.progress.bytesDone);
}
uint32_t TransferElapsedTicks(const Transfer& t) {
  if (t.progress.fileStartMs == 0 && t.progress.bytesDone == 0) return 0;
  // While the engine runs the clock is read afresh; once the run is over the time noted at its end
  // is used, so the figure stops growing.
  const uint64_t now = t.engine && !t.engine->Finished() ? platform::NowMs() : t.nowMs;
  const uint64_t ms = now > t.progress.fileStartMs ? now - t.progress.fileStartMs : 0;
  return platform::SecondsToTicks(static_cast<double>(ms) / 1000.0);
}
uint32_t TransferErrors(const Transfer& t) {
  return t.progress.errors;
}
int TransferKind(const Transfer& t) {
  return t.type;
}
int TransferBlockCheck(const Transfer& t) {
  return static_cast<int>(t.progress.check);
}
// Filled in when the run loop has ended, so the hook sees the count in the closing report, not
// during the transfer.
int TransferFilesDone(const Transfer& t) {
  return t.filesDone;
}
bool TransferSucceeded(const Transfer& t) {
  return t.succeeded;
}

namespace {

// "1234 bytes in 2.5 s (494 bytes/s)", or "in 40 ms" under a second.
std::string Amount(uint64_t bytes, uint64_t ms) {
  char buf[96];
  // A file that took less than a millisecond counts as 1 ms, to avoid dividing by zero. The
  // division drops fractions: 5000 bytes in 3000 ms give 1666.
  const uint64_t rate = bytes * 1000 / std::max<uint64_t>(ms, 1);
  char time[32];
  if (ms < 1000) {
    std::snprintf(time, sizeof time, "%llu ms", static_cast<unsigned long long>(ms));
  } else {
    std::snprintf(time, sizeof time, "%.1f s", static_cast<double>(ms) / 1000.0);
  }
  std::snprintf(buf, sizeof buf, "%llu bytes in %s (%llu bytes/s)",
                static_cast<unsigned long long>(bytes), time,
                static_cast<unsigned long long>(rate));
  return buf;
}

}  // namespace

// Gives one line for each file noted, in the order they came up, and a line for the transfer as a
// whole only where the files leave something unsaid. It is empty if the transfer was never run.
std::vector<std::string> TransferSummary(const Transfer& t) {
  std::vector<std::string> lines;
  if (!t.ran) return lines;
  using End = RecordingStore::End;
  // A transfer can fail with the engine's status still 0; the protocol error then serves as the
  // reason, so that the user does not read a failure with a success text.
  const std::string failure =
      StatusText(t.progress.status != 0 ? t.progress.status : xfer::kXferProtocolError);
  bool failureTold = false;
  for (const RecordingStore::FileNote& n : t.notes.notes) {
    const std::string verb = n.incoming ? "received" : "sent";
    switch (n.end) {
      case End::Done: {
        std::string line = n.name + " " + verb + ": " + Amount(n.bytes, n.endMs - n.startMs);
        if (n.resumedAt > 0) line += ", resumed at byte " + std::to_string(n.resumedAt);
        lines.push_back(line);
        break;
      }
      case End::Skipped:
        lines.push_back(n.name + " skipped" +
                        (n.incoming ? " by the rule " + n.why : " by the receiver"));
        break;
      // Takes failed files and also any still Open because the engine ended without closing them.
      // The file's own reason comes before the general one.
      default: {
        failureTold = true;
        std::string line = n.name + " not " + verb + ": " + (n.why.empty() ? failure : n.why);
        // With 3000 of 10000 bytes received by ZMODEM the line ends in "after 3000 of 10000 bytes
        // (kept for a resume)"; with an unknown size the "of" part is left out.
        if (n.bytes > 0) {
          line += " after " + std::to_string(n.bytes);
          if (n.size > 0) line += " of " + std::to_string(n.size);
          line += " bytes";
          if (n.incoming && t.store.keepPartial) line += " (kept for a resume)";
        }
        lines.push_back(line);
        break;
      }
    }
  }
  const std::string what =
      std::string(TransferTypeName(t.type)) + (t.sending ? " upload" : " download");
  // Covers a failure before or between files, which no line above has mentioned.
  if (!t.succeeded && !failureTold) lines.push_back(what + " failed: " + failure);
  if (t.succeeded && lines.empty()) lines.push_back(what + ": no files");
  return lines;
}

const char* TransferTypeName(int type) {
  // Indexed by the type constants, so the order must match theirs, and a new type up to kZmodem
  // needs its entry here.
  static constexpr const char* kNames[] = {"Xmodem", "XmodemCRC", "Xmodem1K", "Xmodem1KG",
                                           "Ymodem", "YmodemG",   "Zmodem"};
  if (type < 0 || type > kZmodem) return "";
  return kNames[type];
}

}  // namespace comms

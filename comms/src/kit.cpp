// The serial kit over the machine's lines. There is no UART interrupt here:
// the rings are filled from and emptied to the line whenever the kit is called
// or waits, and while the port is open the kit is a poll source, so every wait
// of the program (Delay, WaitEvent) moves bytes as the interrupt would have.
#include "comms/kit.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "comms/xfer/engine.h"
#include "platform/serial.h"
#include "platform/system.h"

namespace comms {
namespace {

namespace serial = platform::serial;

constexpr int kPortCount = 4;
constexpr size_t kBufferSize = 4096;

class Ring {
 public:
  size_t Size() const { return count_; }
  size_t Room() const { return kBufferSize - count_; }
  bool Empty() const { return count_ == 0; }
  void Clear() { head_ = count_ = carried_ = 0; }
  // Queued bytes that the line delivered while its carrier was up: the host
  // sent them before any hang-up, so the carrier counts as up until they
  // have been taken.
  size_t Carried() const { return carried_; }
  void MarkCarried(size_t n) { carried_ = std::min(count_, carried_ + n); }

  void Push(uint8_t b) {
    data_[(head_ + count_) % kBufferSize] = b;
    ++count_;
  }
  uint8_t Pop() {
    uint8_t b = data_[head_];
    head_ = (head_ + 1) % kBufferSize;
    --count_;
    if (carried_ > 0) --carried_;
    return b;
  }
  // The contiguous stretch of queued bytes from the head.
  const uint8_t* FrontSpan(size_t& n) const {
    n = std::min(count_, kBufferSize - head_);
    return &data_[head_];
  }
  void Consume(size_t n) {
    head_ = (head_ + n) % kBufferSize;
    count_ -= n;
    carried_ -= std::min(carried_, n);
  }
  // The contiguous free stretch after the tail.
  uint8_t* BackSpan(size_t& n) {
    size_t tail = (head_ + count_) % kBufferSize;
    n = std::min(Room(), kBufferSize - tail);
    return &data_[tail];
  }
  void Commit(size_t n) { count_ += n; }

 private:
  std::array<uint8_t, kBufferSize> data_{};
  size_t head_ = 0;
  size_t count_ = 0;
  size_t carried_ = 0;
};

struct Port;
void Pump(Port& p, bool serviceLine = true);

// Lets every wait of the program service an open port.
class PortSource : public platform::PollSource {
 public:
  explicit PortSource(int index) : index_(index) {}
  void AddPollFds(std::vector<pollfd>& fds) override;
  int NextTimeoutMs() override;
  void Service() override;

 private:
  int index_;
};

struct Port {
  explicit Port(int i) : index(i), source(i) {}
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  const int index;
  bool open = false;
  // The line the port was opened on; a line replaced behind the kit's back
  // counts as closed rather than being used through a stale pointer.
  serial::Line* line = nullptr;
  Ring in;
  Ring out;
  // The line whose bytes the input ring still holds after a close: they are
  // the program's when the port opens on that line again (a call outlives
  // the port), and dropped when it opens on another.
  serial::Line* inFrom = nullptr;
  bool ctsRequired = false;
  std::function<bool()> waitHook;
  PortResources resources;
  PortSource source;

  serial::Line* LiveLine() {
    if (!open) return nullptr;
    serial::Line* now = serial::ComLine(index + 1);
    return now == line ? now : nullptr;
  }
};

std::array<Port, kPortCount> g_ports = {Port(0), Port(1), Port(2), Port(3)};
int g_status = 0;

// A line that is a poll source of its own (most are: they keep working while
// the port is closed) has its descriptors watched and its work done by the
// wait already; the kit then only moves bytes between it and the rings, so an
// open port is serviced once per poll. A line that is not (a replay) is
// watched and serviced through the kit.
void PortSource::AddPollFds(std::vector<pollfd>& fds) {
  serial::Line* line = g_ports[index_].LiveLine();
  if (line && !platform::PollSourceRegistered(line)) line->AddPollFds(fds);
}

int PortSource::NextTimeoutMs() {
  serial::Line* line = g_ports[index_].LiveLine();
  return line && !platform::PollSourceRegistered(line) ? line->NextTimeoutMs() : -1;
}

void PortSource::Service() {
  Port& p = g_ports[index_];
  serial::Line* line = p.LiveLine();
  Pump(p, line && !platform::PollSourceRegistered(line));
}

void Pump(Port& p, bool serviceLine) {
  serial::Line* line = p.LiveLine();
  if (!line) return;
  if (serviceLine) line->Service();
  // What the ring cannot take stays in the line, which holds the sender back;
  // the input ring therefore never overflows.
  // The carrier is looked at before the read: a line keeps it up until the
  // host's last byte has been read, so bytes read while it was up are the
  // host's, and what comes after the drop (a modem's NO CARRIER) is not.
  bool dcd = false, dcdRead = false;
  for (;;) {
    size_t room = 0;
    uint8_t* dst = p.in.BackSpan(room);
    if (room == 0) break;
    if (!dcdRead) {
      dcd = line->Dcd();
      dcdRead = true;
    }
    size_t got = line->Read(dst, room);
    p.in.Commit(got);
    if (dcd) p.in.MarkCarried(got);
    if (got < room) break;
  }
  while (!p.out.Empty()) {
    if (p.ctsRequired && !line->Cts()) break;
    size_t n = 0;
    const uint8_t* src = p.out.FrontSpan(n);
    size_t sent = line->Write(src, n);
    p.out.Consume(sent);
    if (sent < n) break;
  }
}

// The port behind a handle, or nullptr (with the status set) when the handle
// is invalid or the port is not open.
Port* OpenPortOf(PortHandle port) {
  if (port < 0 || port >= kPortCount) {
    g_status = kKitBadPort;
    return nullptr;
  }
  Port& p = g_ports[port];
  if (!p.LiveLine()) {
    g_status = kKitNotOpen;
    return nullptr;
  }
  return &p;
}

// Blocks up to ms for something to happen. A key left queued makes WaitEvent
// return at once, so while one waits unread the wait falls back to short
// sleeps that still service the lines.
void Block(uint64_t ms) {
  if (ms == 0) return;
  if (platform::KeyPressed()) {
    platform::Delay(static_cast<uint32_t>(std::min<uint64_t>(ms, 10)));
  } else {
    platform::WaitEvent(static_cast<int>(std::min<uint64_t>(ms, 1 << 30)));
  }
}

enum class WaitEnd { Done, TimedOut, Stopped };

// Waits until done() holds, the time passes or the hook stops the wait. The
// port is pumped before every test; the hook is polled on each pass that
// actually has to wait.
template <typename Done>
WaitEnd WaitUntil(Port& p, uint64_t timeoutMs, Done done) {
  const uint64_t deadline = platform::NowMs() + timeoutMs;
  for (;;) {
    Pump(p);
    if (done()) return WaitEnd::Done;
    if (p.waitHook && p.waitHook()) return WaitEnd::Stopped;
    const uint64_t now = platform::NowMs();
    if (now >= deadline) return WaitEnd::TimedOut;
    Block(deadline - now);
    if (!p.LiveLine()) return WaitEnd::TimedOut;
  }
}

int StatusOf(WaitEnd end) {
  switch (end) {
    case WaitEnd::Done:
      return 0;
    case WaitEnd::Stopped:
      return kKitWaitStopped;
    case WaitEnd::TimedOut:
      break;
  }
  return kKitTimeout;
}

void ClosePortInternal(Port& p) {
  if (!p.open) return;
  // One last hand-over of what is queued; unsent bytes are lost with the
  // port, received ones wait for it to open again.
  Pump(p);
  p.inFrom = p.LiveLine();
  if (p.inFrom) p.inFrom->Close();
  platform::UnregisterPollSource(&p.source);
  p.open = false;
  p.line = nullptr;
  if (!p.inFrom) p.in.Clear();
  p.out.Clear();
  p.ctsRequired = false;
}

}  // namespace

int& KitStatus() {
  return g_status;
}

void InitKit() {
  for (Port& p : g_ports) {
    ClosePortInternal(p);
    p.in.Clear();
    p.inFrom = nullptr;
    p.waitHook = nullptr;
    p.resources = PortResources{};
  }
  g_status = 0;
}

void SetPortResources(int index, uint16_t base, int irq, int vector) {
  if (index < 0 || index >= kPortCount) {
    g_status = kKitBadPort;
    return;
  }
  g_ports[index].resources = PortResources{base, irq, vector};
  g_status = 0;
}

PortResources GetPortResources(int index) {
  if (index < 0 || index >= kPortCount) return PortResources{};
  return g_ports[index].resources;
}

PortHandle OpenPort(int index, uint32_t baud) {
  if (index < 0 || index >= kPortCount || baud == 0) {
    g_status = kKitBadPort;
    return kNoPort;
  }
  Port& p = g_ports[index];
  ClosePortInternal(p);
  serial::Line* line = serial::ComLine(index + 1);
  if (!line) {
    g_status = kKitBadPort;
    return kNoPort;
  }
  if (line != p.inFrom) p.in.Clear();
  p.inFrom = nullptr;
  if (!line->Open(baud)) {
    g_status = kKitOpenFailed;
    return kNoPort;
  }
  p.line = line;
  p.open = true;
  platform::RegisterPollSource(&p.source);
  g_status = 0;
  return index;
}

void ClosePort(PortHandle port) {
  if (port < 0 || port >= kPortCount) {
    g_status = kKitBadPort;
    return;
  }
  g_status = g_ports[port].open ? 0 : kKitNotOpen;
  ClosePortInternal(g_ports[port]);
}

void EnableCtsFlow(PortHandle port, int highMark, int lowMark, bool requireCts) {
  // The marks would drive RTS for the receive side; here the line itself
  // holds back what the input ring cannot take, so only CTS matters.
  Port* p = OpenPortOf(port);
  if (!p) return;
  p->ctsRequired = requireCts;
  g_status = 0;
}

void SetDtrLine(PortHandle port, bool on) {
  Port* p = OpenPortOf(port);
  if (!p) return;
  p->line->SetDtr(on);
  g_status = 0;
}

void SetRtsLine(PortHandle port, bool on) {
  Port* p = OpenPortOf(port);
  if (!p) return;
  p->line->SetRts(on);
  g_status = 0;
}

void WriteByteWait(PortHandle port, uint8_t byte, uint32_t timeoutTicks) {
  WriteTextWait(port, std::string_view(reinterpret_cast<const char*>(&byte), 1), timeoutTicks);
}

void WriteTextWait(PortHandle port, std::string_view text, uint32_t timeoutTicks) {
  Port* p = OpenPortOf(port);
  if (!p) return;
  // Bytes go in as room appears, so a long string is not held back by a
  // buffer that could take most of it; the time limit covers the whole text.
  size_t next = 0;
  auto queue = [&] {
    while (next < text.size() && p->out.Room() > 0) p->out.Push(static_cast<uint8_t>(text[next++]));
    return next == text.size();
  };
  WaitEnd end = WaitUntil(*p, platform::TicksToMs(timeoutTicks), queue);
  Pump(*p);
  g_status = StatusOf(end);
}

uint8_t ReadByte(PortHandle port) {
  Port* p = OpenPortOf(port);
  if (!p) return 255;
  // Bytes already in the ring need no trip to the line: the line is serviced
  // when the ring runs dry, by every wait, and by every write.
  if (p->in.Empty()) Pump(*p);
  if (p->in.Empty()) {
    g_status = kKitNothingWaiting;
    return 255;
  }
  g_status = 0;
  return p->in.Pop();
}

uint32_t BytesWaiting(PortHandle port) {
  Port* p = OpenPortOf(port);
  if (!p) return 0;
  Pump(*p);
  g_status = 0;
  return static_cast<uint32_t>(p->in.Size());
}

uint32_t BytesBuffered(PortHandle port) {
  Port* p = OpenPortOf(port);
  return p ? static_cast<uint32_t>(p->in.Size()) : 0;
}

const uint8_t* PeekInput(PortHandle port, size_t& count) {
  count = 0;
  Port* p = OpenPortOf(port);
  if (!p) return nullptr;
  if (p->in.Empty()) Pump(*p);
  g_status = 0;
  return p->in.FrontSpan(count);
}

const uint8_t* PeekInputWithCarrier(PortHandle port, size_t& count, bool askCarrier,
                                    bool& carrier) {
  count = 0;
  carrier = false;
  Port* p = OpenPortOf(port);
  if (!p) return nullptr;
  g_status = 0;
  carrier = true;
  if (askCarrier && p->in.Carried() == 0) {
    Pump(*p);
    carrier = p->line->Dcd() || p->in.Carried() > 0;
    if (!carrier) return nullptr;
  }
  if (p->in.Empty()) Pump(*p);
  return p->in.FrontSpan(count);
}

void ConsumeInput(PortHandle port, size_t count) {
  if (port < 0 || port >= kPortCount) {
    g_status = kKitBadPort;
    return;
  }
  Port& p = g_ports[port];
  if (!p.open) {
    g_status = kKitNotOpen;
    return;
  }
  p.in.Consume(std::min(count, p.in.Size()));
  g_status = 0;
}

bool TransmitterIdle(PortHandle port) {
  Port* p = OpenPortOf(port);
  if (!p) return true;  // nothing can be in flight on a closed port
  Pump(*p);
  g_status = 0;
  return p->out.Empty() && p->line->OutputQueued() == 0;
}

bool CarrierPresent(PortHandle port) {
  Port* p = OpenPortOf(port);
  if (!p) return false;
  g_status = 0;
  // Bytes the host sent before hanging up are the program's before the
  // carrier is seen to drop, whatever the kind of line.
  if (p->in.Carried() > 0) return true;
  Pump(*p);
  return p->line->Dcd() || p->in.Carried() > 0;
}

void DiscardInput(PortHandle port) {
  Port* p = OpenPortOf(port);
  if (!p) return;
  Pump(*p);
  p->in.Clear();
  g_status = 0;
}

void DiscardOutput(PortHandle port) {
  Port* p = OpenPortOf(port);
  if (!p) return;
  p->out.Clear();
  Pump(*p);
  g_status = 0;
}

void DrainOutput(PortHandle port, uint32_t timeoutTicks) {
  Port* p = OpenPortOf(port);
  if (!p) return;
  WaitEnd end = WaitUntil(*p, platform::TicksToMs(timeoutTicks),
                          [p] { return p->out.Empty() && p->line->OutputQueued() == 0; });
  g_status = StatusOf(end);
}

void SetWaitHook(PortHandle port, std::function<bool()> hook) {
  // Kept per port across closing and reopening: the session installs it once.
  if (port < 0 || port >= kPortCount) {
    g_status = kKitBadPort;
    return;
  }
  g_ports[port].waitHook = std::move(hook);
  g_status = 0;
}

std::function<bool()> GetWaitHook(PortHandle port) {
  if (port < 0 || port >= kPortCount) return {};
  return g_ports[port].waitHook;
}

void WaitForInput(PortHandle port, int timeoutMs) {
  Port* p = OpenPortOf(port);
  if (!p) {
    Block(static_cast<uint64_t>(std::max(timeoutMs, 0)));
    return;
  }
  const uint64_t deadline = platform::NowMs() + static_cast<uint64_t>(std::max(timeoutMs, 0));
  for (;;) {
    Pump(*p);
    if (!p->in.Empty()) break;
    const uint64_t now = platform::NowMs();
    if (now >= deadline) break;
    Block(deadline - now);
    if (!p->LiveLine()) break;
  }
  g_status = 0;
}

size_t ReadBytes(PortHandle port, uint8_t* buf, size_t max) {
  Port* p = OpenPortOf(port);
  if (!p) return 0;
  if (p->in.Empty()) Pump(*p);
  size_t n = 0;
  while (n < max && !p->in.Empty()) {
    size_t span = 0;
    const uint8_t* src = p->in.FrontSpan(span);
    span = std::min(span, max - n);
    std::copy(src, src + span, buf + n);
    p->in.Consume(span);
    n += span;
  }
  g_status = n != 0 ? 0 : kKitNothingWaiting;
  return n;
}

size_t WriteBytes(PortHandle port, const uint8_t* data, size_t n) {
  Port* p = OpenPortOf(port);
  if (!p) return 0;
  size_t put = 0;
  for (;;) {
    while (put < n && p->out.Room() > 0) {
      size_t room = 0;
      uint8_t* dst = p->out.BackSpan(room);
      room = std::min(room, n - put);
      std::copy(data + put, data + put + room, dst);
      p->out.Commit(room);
      put += room;
    }
    const size_t before = p->out.Size();
    Pump(*p);
    // Go round again while the line takes what the ring held.
    if (put == n || p->out.Size() == before) break;
  }
  g_status = 0;
  return put;
}

void WaitForLine(PortHandle port, int timeoutMs) {
  Port* p = OpenPortOf(port);
  if (!p) {
    Block(static_cast<uint64_t>(std::max(timeoutMs, 0)));
    return;
  }
  Pump(*p);
  if (!p->in.Empty()) return;
  Block(static_cast<uint64_t>(std::max(timeoutMs, 0)));
  Pump(*p);
  g_status = 0;
}

bool PollWaitHook(PortHandle port) {
  if (port < 0 || port >= kPortCount) return false;
  Port& p = g_ports[port];
  return p.waitHook && p.waitHook();
}

uint16_t PortBaseAddress(PortHandle port) {
  if (port < 0 || port >= kPortCount) {
    g_status = kKitBadPort;
    return 0;
  }
  g_status = 0;
  const uint16_t given = g_ports[port].resources.base;
  return given != 0 ? given : serial::StandardBase(port + 1);
}

namespace {
// The line at a UART base address, or nullptr.
serial::Line* LineAt(uint16_t base) {
  if (base == 0) return nullptr;
  for (int i = 0; i < kPortCount; ++i) {
    if (PortBaseAddress(i) == base) return serial::ComLine(i + 1);
  }
  return nullptr;
}
}  // namespace

int UartTypeAt(uint16_t base) {
  serial::Line* line = LineAt(base);
  g_status = 0;
  return line ? static_cast<int>(line->Uart()) : 0;
}

const char* UartTypeName(int type) {
  if (type < 0 || type > static_cast<int>(serial::UartType::U16550A)) type = 0;
  return serial::UartName(static_cast<serial::UartType>(type));
}

bool FifosActive(uint16_t base) {
  serial::Line* line = LineAt(base);
  g_status = line ? 0 : kKitBadPort;
  return line && line->FifosOn();
}

void SetFifos(uint16_t base, bool on, int level) {
  serial::Line* line = LineAt(base);
  if (!line) {
    g_status = kKitBadPort;
    return;
  }
  line->SetFifos(on, level);
  g_status = 0;
}

bool BiosListsPort(uint16_t ioAddress) {
  if (ioAddress == 0) return false;
  for (int i = 0; i < kPortCount; ++i) {
    if (serial::BiosComWord(i) == ioAddress) return true;
  }
  return false;
}

std::string StatusText(int code) {
  struct Entry {
    int code;
    const char* text;
  };
  static constexpr Entry kTexts[] = {
      {0, "Ok"},
      {kKitBadPort % 10000, "Bad port number or no line for the port"},
      {kKitOpenFailed % 10000, "The line could not be opened"},
      {kKitNotOpen % 10000, "Port not open"},
      {kKitNothingWaiting % 10000, "No character waiting"},
      {kKitTimeout % 10000, "Timed out"},
      {kKitWaitStopped % 10000, "Stopped by the user"},
      {xfer::kXferCancelledByPeer, "Cancelled by the other side"},
      {xfer::kXferTooManyErrors, "Too many errors"},
      {xfer::kXferCannotRead, "Cannot read the file"},
      {xfer::kXferCannotCreate, "Cannot create the file"},
      {xfer::kXferWriteFailed, "Disk write failed"},
      {xfer::kXferBadName, "Unusable file name refused"},
      {xfer::kXferSkipped, "File skipped"},
      {xfer::kXferBadBlock, "Bad block, sent again"},
      {xfer::kXferRetrying, "No answer, trying again"},
      {xfer::kXferResuming, "Resuming a partial file"},
      {xfer::kXferTimedOut, "No answer, gave up"},
      {xfer::kXferCancelled, "Transfer aborted"},
      {xfer::kXferProtocolError, "Protocol error"},
      {xfer::kXferComplete, "File complete"},
      {xfer::kXferNoFileGiven, "No file name"},
      {xfer::kXferProgramFile, "Program's own file refused"},
  };
  const int key = code % 10000;
  for (const Entry& e : kTexts) {
    if (e.code == key) return e.text;
  }
  return "Unknown status " + std::to_string(code);
}

}  // namespace comms

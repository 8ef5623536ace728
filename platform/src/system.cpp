// Clock, waits, keyboard queue, speaker state and the program's end.
#include "platform/system.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>

#include "platform/desktop.h"
#include "platform/machine.h"
#include "platform/terminal_input.h"
#include "platform/video.h"

namespace platform {
namespace {

const auto kStart = std::chrono::steady_clock::now();

std::mutex g_exitMutex;
std::vector<std::function<void()>> g_exitProcs;
bool g_exitProcsRan = false;
std::vector<std::string> g_finalMessages;

// Never destroyed: lines that live until exit unregister themselves from
// their destructors, which may run after this file's statics are gone.
std::vector<PollSource*>& g_sources = *new std::vector<PollSource*>;

int WakeFd() {
  static int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

std::mutex g_keyMutex;
std::deque<uint16_t> g_keys;
int g_pendingScan = -1;  // second code of an extended key already half-read
bool g_lastShifted = false;
// Whether a key waits, kept beside the queue under its lock: the program's
// loops look at it on every pass without taking the lock.
std::atomic<bool> g_keyWaiting{false};

// After every change to the queue, under the key lock.
void NoteKeysLocked() {
  g_keyWaiting.store(!g_keys.empty() || g_pendingScan >= 0, std::memory_order_release);
}

// A key leaving the buffer: a shifted cursor key becomes its plain key.
uint16_t TakeKeyLocked() {
  const uint16_t k = g_keys.front();
  g_keys.pop_front();
  const auto ch = static_cast<uint8_t>(k & 0xFF);
  const auto scan = static_cast<uint8_t>(k >> 8);
  g_lastShifted = ch == 0 && key::Unshifted(scan) != scan;
  return g_lastShifted ? static_cast<uint16_t>(key::Unshifted(scan) << 8) : k;
}
constexpr size_t kKeyQueueMax = 64;

std::atomic<bool> g_testClock{false};
std::atomic<uint64_t> g_testClockMs{0};

// When the sounding bell or tone ends (NowMs); 0 when none sounds.
std::atomic<uint64_t> g_bellEndsMs{0};
// Tones waiting to sound after the one sounding now (program thread only).
struct Note {
  uint32_t hz;
  uint32_t ms;
};
std::deque<Note> g_notes;
constexpr size_t kNotesMax = 64;

std::atomic<uint64_t> g_idleSince{0};  // NowMs()+1 when blocked idle, else 0
std::atomic<bool> g_quitRequested{false};

bool KeysQueued() {
  return g_keyWaiting.load(std::memory_order_acquire);
}

void DrainWake() {
  uint64_t v;
  while (read(WakeFd(), &v, sizeof v) == sizeof v) {
  }
}

// A closed window ends the program where it waits. The request is taken once,
// so waits inside the exit procedures run normally.
void TakeQuitRequest() {
  // Looked at on every pass: a plain load first, the exchange only when set.
  if (g_quitRequested.load(std::memory_order_relaxed) && g_quitRequested.exchange(false)) Halt(0);
}

void SetSpeaker(uint32_t hz) {
  if (machine::speakerHz.exchange(hz) == hz) return;
  if (void (*hook)() = machine::speakerHook.load()) hook();
}

// Once the sounding bell or tone is over, starts the next tone or silences
// the speaker; the milliseconds the speaker still sounds, or -1 when silent.
// A tone starts where the one before it ended, so a tune keeps its rhythm
// even when the program looks late; tones whose time has all passed are
// skipped.
int ServiceBell() {
  uint64_t end = g_bellEndsMs.load();
  if (end == 0) return -1;
  const uint64_t now = NowMs();
  if (now < end) return static_cast<int>(end - now);
  while (!g_notes.empty()) {
    const Note note = g_notes.front();
    g_notes.pop_front();
    end += note.ms;
    if (end > now) {
      g_bellEndsMs.store(end);
      SetSpeaker(note.hz);
      return static_cast<int>(end - now);
    }
  }
  if (g_bellEndsMs.exchange(0) != 0) SetSpeaker(0);
  return -1;
}

// One poll over the wake descriptor and every source; returns true when
// something happened: a descriptor was ready or a source's own timer ran out
// (false when only the caller's time-out passed).
bool PollOnce(int timeoutMs) {
  TakeQuitRequest();
  std::vector<pollfd> fds;
  fds.push_back({WakeFd(), POLLIN, 0});
  bool sourceTimer = false;
  // A sounding bell ends on time even while the program waits.
  const int bellMs = ServiceBell();
  if (bellMs >= 0 && (timeoutMs < 0 || bellMs < timeoutMs)) {
    timeoutMs = bellMs;
    sourceTimer = true;
  }
  for (PollSource* s : g_sources) {
    s->AddPollFds(fds);
    int t = s->NextTimeoutMs();
    if (t >= 0 && (timeoutMs < 0 || t < timeoutMs)) {
      timeoutMs = t;
      sourceTimer = true;
    }
  }
  // Under the test clock a wait looks without sleeping and lets the time pass.
  const bool virtualTime = g_testClock.load() && timeoutMs >= 0;
  int n = poll(fds.data(), fds.size(), virtualTime ? 0 : timeoutMs);
  if (virtualTime && n == 0) g_testClockMs.fetch_add(static_cast<uint64_t>(timeoutMs));
  bool woke = n > 0 && (fds[0].revents & POLLIN);
  if (woke) DrainWake();
  // A source may unregister itself while serviced: walk a copy.
  std::vector<PollSource*> sources = g_sources;
  for (PollSource* s : sources) s->Service();
  ServiceBell();
  TakeQuitRequest();
  return n != 0 || sourceTimer;
}

}  // namespace

namespace machine {
std::atomic<uint32_t> speakerHz{0};
std::atomic<void (*)()> speakerHook{nullptr};
std::function<void(int)> onProgramEnd;
}  // namespace machine

void AddExitProcedure(std::function<void()> proc) {
  std::lock_guard<std::mutex> lock(g_exitMutex);
  g_exitProcs.push_back(std::move(proc));
}

void AddFinalMessage(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_exitMutex);
  g_finalMessages.push_back(line);
}

std::vector<std::string> machine::TakeFinalMessages() {
  std::lock_guard<std::mutex> lock(g_exitMutex);
  return std::move(g_finalMessages);
}

void RunExitProcedures() {
  std::vector<std::function<void()>> procs;
  {
    std::lock_guard<std::mutex> lock(g_exitMutex);
    if (g_exitProcsRan) return;
    g_exitProcsRan = true;
    procs = g_exitProcs;
  }
  for (auto it = procs.rbegin(); it != procs.rend(); ++it) (*it)();
}

void machine::RequestQuit() {
  g_quitRequested.store(true);
  Wake();
}

void machine::ClearQuitRequest() {
  g_quitRequested.store(false);
}

bool machine::KeyQueueFull() {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  return g_keys.size() >= kKeyQueueMax;
}

void machine::ResetExitProceduresForTest() {
  std::lock_guard<std::mutex> lock(g_exitMutex);
  g_exitProcs.clear();
  g_exitProcsRan = false;
  g_finalMessages.clear();
}

void ResetExitProceduresForTest() {
  machine::ResetExitProceduresForTest();
}

std::vector<std::string> TakeFinalMessagesForTest() {
  return machine::TakeFinalMessages();
}

[[noreturn]] void Halt(int exitCode) {
  NoSound();
  RunExitProcedures();
  throw ProgramEnded{exitCode};
}

uint64_t RealNowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - kStart)
                                   .count());
}

uint64_t NowMs() {
  return g_testClock.load() ? g_testClockMs.load() : RealNowMs();
}

uint32_t Ticks() {
  return MsToTicks(NowMs());
}

void EnableTestClock() {
  if (g_testClock.load()) return;
  g_testClockMs.store(RealNowMs());
  g_testClock.store(true);
}

void DisableTestClock() {
  g_testClock.store(false);
}

void AdvanceTestClockMs(uint64_t ms) {
  g_testClockMs.fetch_add(ms);
  Wake();  // a wait without a time-out looks at its deadlines again
}

uint32_t SecondsToTicks(double seconds) {
  return static_cast<uint32_t>(std::lround(seconds * kTicksPerSecond));
}

namespace {

// The program stands still in a wait or a pause: what it has drawn is whole
// and the window shows it at once, even within a command.
class StandStill {
 public:
  StandStill() { TheVideo().EnterWait(); }
  ~StandStill() { TheVideo().LeaveWait(); }
  StandStill(const StandStill&) = delete;
  StandStill& operator=(const StandStill&) = delete;
};

}  // namespace

void Delay(uint32_t ms) {
  TheVideo().CommandDone();
  StandStill still;
  g_idleSince.store(0);  // a pause is not a wait for input
  const uint64_t end = NowMs() + ms;
  for (uint64_t now = NowMs(); now < end; now = NowMs()) {
    PollOnce(static_cast<int>(end - now));
  }
}

void RegisterPollSource(PollSource* source) {
  if (std::find(g_sources.begin(), g_sources.end(), source) == g_sources.end())
    g_sources.push_back(source);
}

bool PollSourceRegistered(const PollSource* source) {
  return std::find(g_sources.begin(), g_sources.end(), source) != g_sources.end();
}

void UnregisterPollSource(PollSource* source) {
  g_sources.erase(std::remove(g_sources.begin(), g_sources.end(), source), g_sources.end());
}

void WaitEvent(int timeoutMs) {
  TheVideo().CommandDone();
  if (KeysQueued() || timeoutMs == 0) {
    g_idleSince.store(0);
    PollOnce(0);
    return;
  }
  // Waits that end by their own time-out, one after the other, are one idle
  // stretch: a loop that wakes every second to look at the line is still idle.
  if (g_idleSince.load() == 0) g_idleSince.store(NowMs() + 1);
  StandStill still;
  if (PollOnce(timeoutMs)) g_idleSince.store(0);
}

void Wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(WakeFd(), &one, sizeof one);
}

uint64_t IdleForMs() {
  uint64_t since;
  {
    std::lock_guard<std::mutex> lock(g_keyMutex);
    if (!g_keys.empty() || g_pendingScan >= 0) return 0;
    since = g_idleSince.load();
  }
  if (since == 0) return 0;
  uint64_t now = NowMs() + 1;
  return now > since ? now - since : 0;
}

void PushKey(uint16_t biosKey) {
  {
    std::lock_guard<std::mutex> lock(g_keyMutex);
    if (g_keys.size() >= kKeyQueueMax) return;  // the BIOS buffer is full: the key is lost
    g_keys.push_back(biosKey);
    NoteKeysLocked();
  }
  Wake();
}

bool KeyWaiting(uint16_t biosKey) {
  if (!KeysQueued()) return false;
  std::lock_guard<std::mutex> lock(g_keyMutex);
  if ((biosKey & 0xFF) == 0 && g_pendingScan == (biosKey >> 8)) return true;
  return std::find(g_keys.begin(), g_keys.end(), biosKey) != g_keys.end();
}

bool KeyPressed() {
  // Every loop of the program looks at the keyboard on each pass, busy or
  // not: a closed window or a TERM ends it here, and a bell ends on time.
  TakeQuitRequest();
  ServiceBell();
  return KeysQueued();
}

uint8_t ReadKey() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(g_keyMutex);
      if (g_pendingScan >= 0) {
        uint8_t scan = static_cast<uint8_t>(g_pendingScan);
        g_pendingScan = -1;
        NoteKeysLocked();
        return scan;
      }
      if (!g_keys.empty()) {
        const uint16_t k = TakeKeyLocked();
        // The program has work again; under the key lock, so IdleForMs sees
        // either the key queued or the idle stretch ended.
        g_idleSince.store(0);
        uint8_t ch = k & 0xFF;
        if (ch == 0) g_pendingScan = k >> 8;
        NoteKeysLocked();
        return ch;
      }
    }
    WaitEvent(-1);
  }
}

uint16_t ReadKeyCode() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(g_keyMutex);
      if (g_pendingScan >= 0) {
        const auto scan = static_cast<uint16_t>(g_pendingScan << 8);
        g_pendingScan = -1;
        NoteKeysLocked();
        return scan;
      }
      if (!g_keys.empty()) {
        const uint16_t k = TakeKeyLocked();
        g_idleSince.store(0);
        NoteKeysLocked();
        return k;
      }
    }
    WaitEvent(-1);
  }
}

bool LastKeyShifted() {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  return g_lastShifted;
}

void ClearKeys() {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  g_keys.clear();
  g_pendingScan = -1;
  NoteKeysLocked();
}

void Sound(uint32_t hz) {
  g_bellEndsMs.store(0);  // the program's own sound replaces the bell and the tones
  g_notes.clear();
  SetSpeaker(hz);
}
void NoSound() {
  g_bellEndsMs.store(0);
  g_notes.clear();
  SetSpeaker(0);
}

void Tone(uint32_t hz, uint32_t ms) {
  if (g_bellEndsMs.load() == 0) {
    if (ms == 0) return;
    SetSpeaker(hz);
    g_bellEndsMs.store(std::max<uint64_t>(NowMs() + ms, 1));
    return;
  }
  // A host that sends tones faster than they sound cannot queue up hours of
  // them: past the limit a tone is dropped.
  if (g_notes.size() < kNotesMax) g_notes.push_back({hz, ms});
}

namespace {
std::atomic<bool> g_hostGraphics{false};
}
void MarkHostGraphics() {
  g_hostGraphics.store(true);
}
bool HostGraphicsBegun() {
  return g_hostGraphics.load();
}

void Beep(uint32_t hz, uint32_t ms) {
  // The bell sounds while the program goes on (a flood of bells cannot hold
  // up the keyboard); bells while one sounds merge into it.
  if (g_bellEndsMs.load() != 0) return;
  SetSpeaker(hz);
  g_bellEndsMs.store(std::max<uint64_t>(NowMs() + ms, 1));
}

namespace {

// The generated data files of an installed program (PREFIX/bin/tavoterm beside
// PREFIX/share/tavoterm), or of one run from the build tree (build/app beside
// build/home).
std::optional<std::filesystem::path> DataDirectory() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  for (const char* relative : {"../share/tavoterm", "../home"}) {
    const std::filesystem::path dir = exe.parent_path() / relative;
    if (std::filesystem::exists(dir / "MAINFONT.FNT", ec)) return dir;
  }
  return std::nullopt;
}

// A program started from the desktop menu has no folder of the user's to work
// in: it keeps its files in the user's data folder, made on first use with
// the data files copied in (a user's own copies are never replaced).
std::optional<std::string> EnterMenuHome() {
  std::string base = GetEnv("XDG_DATA_HOME");
  if (base.empty() || base[0] != '/') {
    const std::string user = GetEnv("HOME");
    if (user.empty()) return "started from the menu, but HOME is not set";
    base = user + "/.local/share";
  }
  const std::string home = base + "/tavoterm";
  std::error_code ec;
  std::filesystem::create_directories(home, ec);
  if (chdir(home.c_str()) != 0) return "cannot use " + home + ": " + std::strerror(errno);
  if (const auto data = DataDirectory()) {
    for (const char* name : {"MAINFONT.FNT", "TAVOTERM.LGO"}) {
      std::filesystem::copy_file(*data / name, name, std::filesystem::copy_options::skip_existing,
                                 ec);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> EnterHomeDirectory() {
  std::string home = GetEnv("TAVOTERM_HOME");
  if (home.empty() && GetEnv("TAVOTERM_FROM_MENU") == "1") return EnterMenuHome();
  if (home.empty()) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(home, ec);
  if (chdir(home.c_str()) != 0)
    return "cannot use TAVOTERM_HOME " + home + ": " + std::strerror(errno);
  return std::nullopt;
}

int64_t FreeDiskBytes() {
  struct statvfs st {};
  if (statvfs(".", &st) != 0) return -1;
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace platform

// The machine's services other than video: the program's end and its exit
// procedures, the clock, delays and the one blocking wait, the speaker, the
// keyboard queue and the working directory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct pollfd;

namespace platform {

// ---- Ending the program -------------------------------------------------
// Thrown by Halt to unwind the program thread; RunMachine (or a test) catches it.
struct ProgramEnded {
  int exitCode;
};
// Exit procedures run in reverse order of installation on every way out.
void AddExitProcedure(std::function<void()> proc);
// Ends the program with the code: runs the exit procedures, then unwinds the
// program thread (ProgramEnded) so the front end can close. Never returns.
[[noreturn]] void Halt(int exitCode);
// Lines printed on the host terminal's stdout when the program ends (the text
// screen vanishes with the window, so final messages are repeated there).
void AddFinalMessage(const std::string& line);
// Runs the installed exit procedures once (Halt does this; so does RunMachine
// when the program returns or fails).
void RunExitProcedures();
// For tests: forgets the installed exit procedures and final messages so the
// next test can install its own and end the program again.
void ResetExitProceduresForTest();
// For tests: the final messages added so far, removed from the list.
std::vector<std::string> TakeFinalMessagesForTest();

// ---- Clock ----------------------------------------------------------------
uint64_t NowMs();  // monotonic milliseconds since start
uint32_t Ticks();  // BIOS ticks, 18.2 a second
inline constexpr double kTicksPerSecond = 18.2;
// Seconds to ticks, rounded to the nearest tick.
uint32_t SecondsToTicks(double seconds);
// The one conversion between ticks and milliseconds (a tick lasts 10000/182
// ms). Milliseconds give the whole ticks they hold; ticks give the
// milliseconds they last, rounded up, so that waiting TicksToMs(n) lets Ticks()
// move on by n.
constexpr uint32_t MsToTicks(uint64_t ms) {
  return static_cast<uint32_t>(ms * 182 / 10000);
}
constexpr uint64_t TicksToMs(uint64_t ticks) {
  return (ticks * 10000 + 181) / 182;
}
// Sleeps; the serial lines keep being serviced meanwhile.
void Delay(uint32_t ms);

// For tests: while the test clock is on, NowMs() and Ticks() read a virtual
// counter. A wait with a time-out that finds nothing ready (after servicing
// the lines with a zero-time poll) moves the counter on by its whole time-out
// instead of sleeping; a wait without a time-out still blocks. The counter
// starts where the real clock stands.
void EnableTestClock();
void DisableTestClock();
void AdvanceTestClockMs(uint64_t ms);
// The host's monotonic clock, never the test clock: for the deadlines of
// system calls (a connect, a child's exit) that run in real time.
uint64_t RealNowMs();

// ---- Waiting --------------------------------------------------------------
// Something with descriptors to watch and work to do when they are ready
// (a serial line). Registered sources are serviced by every wait.
class PollSource {
 public:
  virtual ~PollSource() = default;
  virtual void AddPollFds(std::vector<pollfd>& fds) = 0;
  // Milliseconds until this source needs Service() for a timer of its own; -1 none.
  virtual int NextTimeoutMs() { return -1; }
  // Moves bytes between the descriptors and the source's buffers, runs timers.
  virtual void Service() = 0;
};
void RegisterPollSource(PollSource* source);
void UnregisterPollSource(PollSource* source);
bool PollSourceRegistered(const PollSource* source);

// The one blocking wait: returns when a key or mouse event arrives, a
// registered source has something ready, the time-out passes (ms; -1 none),
// or Wake() is called. Sources are serviced before returning. Never spins.
void WaitEvent(int timeoutMs);
// Wakes WaitEvent from another thread.
void Wake();

// ---- Keyboard (BIOS codes) ------------------------------------------------
// A key is (scan << 8) | character. Character keys give their CP437 code;
// extended keys give character 0 and their scan code.
void PushKey(uint16_t biosKey);  // front ends
// Also where every loop notices a request to end (a closed window, TERM,
// INT): it ends the program there, as a wait does.
bool KeyPressed();
// Blocks until a key is there. Returns its character, or 0 for an extended key,
// in which case the next call returns the scan code (as the BIOS/Crt did).
uint8_t ReadKey();
// The whole key, (scan << 8) | character, for a reader that needs to tell
// keys with the same character apart (Backspace and Ctrl-H). Blocks as ReadKey.
uint16_t ReadKeyCode();
void ClearKeys();
// Whether the key (scan << 8 | character) is among those queued, read or
// not: a wait can end for it while the keys before it stay queued in order.
bool KeyWaiting(uint16_t biosKey);

// Scan codes of the extended keys.
namespace key {
inline constexpr uint8_t F1 = 0x3B, F2 = 0x3C, F3 = 0x3D, F4 = 0x3E, F5 = 0x3F, F6 = 0x40,
                         F7 = 0x41, F8 = 0x42, F9 = 0x43, F10 = 0x44;
inline constexpr uint8_t Up = 0x48, Down = 0x50, Left = 0x4B, Right = 0x4D, Home = 0x47, End = 0x4F,
                         PgUp = 0x49, PgDn = 0x51, Ins = 0x52, Del = 0x53, ShiftTab = 0x0F;
inline constexpr uint8_t AltS = 0x1F, AltD = 0x20, AltH = 0x23, AltZ = 0x2C, AltX = 0x2D;
// Alt with the top row's digits: Alt-1 0x78 .. Alt-9 0x80, Alt-0 0x81.
inline constexpr uint8_t Alt1 = 0x78, Alt0 = 0x81;
}  // namespace key

// ---- Speaker --------------------------------------------------------------
void Sound(uint32_t hz);
void NoSound();
// A bell: the tone sounds while the program goes on (800 Hz for 150 ms is the
// text screen's BEL); a bell while one sounds merges into it.
void Beep(uint32_t hz = 800, uint32_t ms = 150);
// A tone of hz (0: a rest) for ms, sounding while the program goes on. Tones
// sound one after the other, each for its whole time, after the bell or tone
// sounding now; Sound and NoSound end them all.
void Tone(uint32_t hz, uint32_t ms);

// ---- Files ------------------------------------------------------------------
// Makes TAVOTERM_HOME (created when missing) the working directory; without
// it, a program started from the desktop menu (TAVOTERM_FROM_MENU=1) works in
// ~/.local/share/tavoterm, made with the data files copied in, and any other
// stays in the current directory. Returns an error text on failure.
std::optional<std::string> EnterHomeDirectory();
// Free bytes in the working directory's file system, or -1 when unknown.
int64_t FreeDiskBytes();
std::string GetEnv(const char* name);

// ---- Idle tracking (for tests that wait until the program settles) --------
// Milliseconds the program thread has been waiting for input with no key
// queued: in WaitEvent, or in waits of its own that ended only by their
// time-out (a loop that wakes each second to look at the line stays idle).
// 0 when busy: a key read, anything ready, a Delay or a zero wait ends it.
uint64_t IdleForMs();

}  // namespace platform

// Runs the program thread beside the chosen front end and the control socket.
#include "faces/frontend.h"

#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include "control_socket.h"
#include "faces/face.h"
#include "platform/machine.h"
#include "platform/mouse.h"
#include "platform/system.h"
#include "platform/video.h"

namespace platform {
namespace face {
namespace {

void QuitOnSignal(int) {
  machine::RequestQuit();
}

// No window: the machine runs with the same timing and nobody watching.
// Ctrl-C or a TERM ends the program as closing the window does (through its
// exit procedures, which hang up the line); a second one ends the process.
class Headless : public Face {
 public:
  Headless() {
    Wake();  // makes the wake-up descriptor before a signal handler may need it
    struct sigaction sa {};
    sa.sa_handler = &QuitOnSignal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt_);
    sigaction(SIGTERM, &sa, &oldTerm_);
    // A signal the caller chose to ignore (a background job's Ctrl-C) stays ignored.
    if (oldInt_.sa_handler == SIG_IGN) sigaction(SIGINT, &oldInt_, nullptr);
    if (oldTerm_.sa_handler == SIG_IGN) sigaction(SIGTERM, &oldTerm_, nullptr);
  }
  ~Headless() override {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
  }

  void Run(const std::atomic<bool>& programDone) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [&] { return programDone.load(); });
  }
  void ProgramEnded() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_.notify_all();
  }
  bool HasPointer() const override { return false; }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

}  // namespace

std::unique_ptr<Face> OpenHeadless() {
  return std::make_unique<Headless>();
}

}  // namespace face

namespace {

bool WantWindow() {
  const std::string video = GetEnv("TAVOTERM_VIDEO");
  if (video == "sdl") return true;
  if (video == "headless") return false;
  if (!video.empty())
    std::fprintf(stderr, "tavoterm: TAVOTERM_VIDEO=%s is neither sdl nor headless; ignored\n",
                 video.c_str());
  return !GetEnv("DISPLAY").empty() || !GetEnv("WAYLAND_DISPLAY").empty();
}

}  // namespace

int RunMachine(std::function<void()> program, face::WindowOpener openWindow) {
  machine::ClearQuitRequest();

  std::unique_ptr<face::Face> face;
  if (openWindow && WantWindow()) {
    std::string why;
    face = openWindow(why);
    if (!face) std::fprintf(stderr, "tavoterm: no window (%s); running headless\n", why.c_str());
  }
  if (!face) face = face::OpenHeadless();
  mouse::SetPresent(face->HasPointer());

  control::Server control;
  const std::string controlPath = GetEnv("TAVOTERM_CONTROL");
  bool controlled = false;
  if (!controlPath.empty()) {
    if (auto why = control.Start(controlPath, !face->HasPointer()))
      std::fprintf(stderr, "tavoterm: no control socket: %s\n", why->c_str());
    else
      controlled = true;
  }
  if (!face->HasPointer() && !controlled)
    std::fprintf(stderr,
                 "tavoterm: running headless with no window and no control socket: nothing "
                 "shows and no keys arrive. Set DISPLAY for a window, or TAVOTERM_CONTROL=PATH "
                 "to drive it; Ctrl-C ends it.\n");

  int exitCode = 0;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    try {
      program();
      RunExitProcedures();
    } catch (const ProgramEnded& end) {
      exitCode = end.exitCode;
    } catch (const std::exception& e) {
      RunExitProcedures();
      std::fprintf(stderr, "Runtime error: %s\n", e.what());
      exitCode = 2;
    } catch (...) {
      RunExitProcedures();
      std::fprintf(stderr, "Runtime error\n");
      exitCode = 2;
    }
    TheVideo().CommandDone();  // the last picture is whole
    NoSound();
    done.store(true);
    face->ProgramEnded();
  });
  face->Run(done);
  worker.join();

  control.Stop();
  face.reset();
  mouse::SetPresent(false);
  for (const std::string& line : machine::TakeFinalMessages()) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return exitCode;
}

}  // namespace platform

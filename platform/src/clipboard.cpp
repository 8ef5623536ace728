// The clipboard's hand-over between the program, the control socket and the window.
#include "platform/clipboard.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/system.h"

namespace platform::clipboard {
namespace {

// Hands text both ways between the program and a desktop window through one state guarded by a
// mutex. A copy is kept twice: once for the program to read again, once for the desktop to take a
// single time. A paste goes from RequestPaste through the hook to TakePasteRequest, then back
// through DeliverPaste to TakePaste; without a hook the last copy is delivered at once.
struct State {
  std::string copied;
  std::optional<std::string> forDesktop;
  bool pasteAsked = false;      // waiting for the desktop's answer
  bool requestPending = false;  // not yet taken by the desktop
  std::optional<std::string> delivered;
};

std::mutex g_mutex;
State g;
std::atomic<void (*)()> g_hook{nullptr};

}  // namespace

void Copy(std::string utf8) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g.copied = utf8;
    g.forDesktop = std::move(utf8);
  }
  // Called after the lock is released, because the mutex is not recursive and a hook may call back
  // into these functions.
  if (void (*hook)() = g_hook.load()) hook();
}

std::string Copied() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g.copied;
}

void RequestPaste() {
  void (*hook)() = g_hook.load();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!hook) {
      g.delivered = g.copied;
      return;
    }
    g.pasteAsked = true;
    g.requestPending = true;
  }
  hook();
}

void DeliverPaste(std::string utf8) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g.pasteAsked = false;
    g.delivered = std::move(utf8);
  }
  Wake();
}

std::optional<std::string> TakePaste() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::exchange(g.delivered, std::nullopt);
}

// Stays true after TakePasteRequest has cleared requestPending; DeliverPaste or Reset ends it.
bool PasteAwaited() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g.pasteAsked;
}

void SetDesktopHook(void (*hook)()) {
  g_hook.store(hook);
}

std::optional<std::string> TakeCopyForDesktop() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::exchange(g.forDesktop, std::nullopt);
}

bool TakePasteRequest() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::exchange(g.requestPending, false);
}

void Reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The installed hook is not part of State and survives this.
  g = State{};
}

}  // namespace platform::clipboard

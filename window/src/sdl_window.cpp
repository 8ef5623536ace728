// The window: shows video memory 4:3 with square-cornered pixels, feeds the
// keyboard and the mouse, and plays the speaker.
#include "window/sdl_window.h"

#include <SDL.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clipboard_sdl.h"
#include "faces/face.h"
#include "faces/keymap.h"
#include "faces/render.h"
#include "platform/clipboard.h"
#include "platform/cp437.h"
#include "platform/desktop.h"
#include "platform/machine.h"
#include "platform/mouse.h"
#include "platform/system.h"
#include "platform/terminal_input.h"
#include "platform/video.h"
#include "speaker_sdl.h"
#include "x11_connection.h"

namespace platform::face {
namespace {

constexpr int kDefaultWidth = 960;  // 640 x 350 shown 4:3, as on the monitor
constexpr int kDefaultHeight = 720;
// The EGA blinked text and the cursor every 16 frames of 60 Hz: about 1.9 Hz.
constexpr uint64_t kBlinkHalfPeriodMs = 267;
// The window sleeps until rung; this only bounds a sleep should a ring be missed.
constexpr int kLongestSleepMs = 1000;
constexpr const char* kTextTitle = "TAVO-TERM";
constexpr const char* kGraphicsTitle = "TAVO-TERM - graphics (F10: text screen)";
// While the program draws on, one frame a display refresh: more would only
// take the video lock from it. Once it waits, the last picture shows at once.
constexpr uint64_t kFrameMs = 16;

// Rung from any thread when the picture or the speaker changes, and when the
// program has ended; one ring is enough until the window has looked.
//
// On X11 the window never asks SDL to wake it from another thread: SDL would
// send the window a message through a second connection to the server, which
// may handle it after a later request on the first, so one sent just before
// the window goes ends the process with a BadWindow error. The window thread
// sleeps in poll() on the X connection and an eventfd instead. Other video
// drivers wake it with a pushed event. Either way, rings only go out while
// the door is open; closing it waits for one under way.
std::mutex g_doorMutex;
bool g_doorOpen = false;
int g_wakeFd = -1;           // the eventfd, X11 only
Uint32 g_doorbellEvent = 0;  // the pushed event otherwise
std::atomic<bool> g_rung{false};

void Wake() {
  std::lock_guard<std::mutex> lock(g_doorMutex);
  if (!g_doorOpen) return;
  if (g_wakeFd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(g_wakeFd, &one, sizeof one);
    return;
  }
  SDL_Event ev{};
  ev.type = g_doorbellEvent;
  SDL_PushEvent(&ev);
}

void SetDoorOpen(bool open) {
  std::lock_guard<std::mutex> lock(g_doorMutex);
  g_doorOpen = open;
}

void RingDoorbell() {
  if (g_rung.exchange(true)) return;
  Wake();
}

struct SdlKeyName {
  SDL_Keycode sym;
  const char* name;
};
// The window's keys for the names of the shared key table.
constexpr std::array<SdlKeyName, 26> kSdlKeys = {{
    {SDLK_F1, "F1"},        {SDLK_F2, "F2"},
    {SDLK_F3, "F3"},        {SDLK_F4, "F4"},
    {SDLK_F5, "F5"},        {SDLK_F6, "F6"},
    {SDLK_F7, "F7"},        {SDLK_F8, "F8"},
    {SDLK_F9, "F9"},        {SDLK_F10, "F10"},
    {SDLK_F11, "F11"},      {SDLK_F12, "F12"},
    {SDLK_RETURN, "Enter"}, {SDLK_KP_ENTER, "Enter"},
    {SDLK_ESCAPE, "Esc"},   {SDLK_BACKSPACE, "Backspace"},
    {SDLK_UP, "Up"},        {SDLK_DOWN, "Down"},
    {SDLK_LEFT, "Left"},    {SDLK_RIGHT, "Right"},
    {SDLK_HOME, "Home"},    {SDLK_END, "End"},
    {SDLK_PAGEUP, "PgUp"},  {SDLK_PAGEDOWN, "PgDn"},
    {SDLK_INSERT, "Ins"},   {SDLK_DELETE, "Del"},
}};
// The keypad's second meaning when Num Lock is off.
constexpr std::array<SdlKeyName, 10> kKeypadKeys = {{
    {SDLK_KP_8, "Up"},
    {SDLK_KP_2, "Down"},
    {SDLK_KP_4, "Left"},
    {SDLK_KP_6, "Right"},
    {SDLK_KP_7, "Home"},
    {SDLK_KP_1, "End"},
    {SDLK_KP_9, "PgUp"},
    {SDLK_KP_3, "PgDn"},
    {SDLK_KP_0, "Ins"},
    {SDLK_KP_PERIOD, "Del"},
}};

std::optional<keymap::BiosKey> NamedSdlKey(SDL_Keycode sym, Uint16 mod) {
  const int fn = sym >= SDLK_F1 && sym <= SDLK_F12 ? static_cast<int>(sym - SDLK_F1) + 1 : 0;
  if (fn && (mod & (KMOD_LALT | KMOD_CTRL | KMOD_SHIFT))) {
    const keymap::Modifier m = (mod & KMOD_LALT)   ? keymap::Modifier::Alt
                               : (mod & KMOD_CTRL) ? keymap::Modifier::Ctrl
                                                   : keymap::Modifier::Shift;
    return keymap::ModifiedFunctionKey(fn, m);
  }
  // Shift with a cursor key has a code of its own where the table names one
  // (the terminal's look-back and paste keys); otherwise it is the plain key.
  auto named = [mod](const char* name) {
    if (mod & KMOD_SHIFT) {
      if (auto shifted = keymap::KeyByName(std::string("Shift-") + name)) return shifted;
    }
    return keymap::KeyByName(name);
  };
  for (const SdlKeyName& k : kSdlKeys)
    if (k.sym == sym) return named(k.name);
  if (sym == SDLK_TAB) return keymap::KeyByName((mod & KMOD_SHIFT) ? "Shift-Tab" : "Tab");
  if (!(mod & KMOD_NUM)) {
    for (const SdlKeyName& k : kKeypadKeys)
      if (k.sym == sym) return named(k.name);
  }
  return std::nullopt;
}

class SdlWindow : public Face {
 public:
  // Runs once the program thread has ended and the control socket stopped:
  // the door closes, then the window goes, then SDL.
  ~SdlWindow() override {
    SetDoorOpen(false);
    TheVideo().SetChangeHook(nullptr);
    TheVideo().SetWaitHook(nullptr);
    machine::speakerHook.store(nullptr);
    clipboard::SetDesktopHook(nullptr);
    speaker_.Close();
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
    if (g_wakeFd >= 0) close(g_wakeFd);
    g_wakeFd = -1;
  }

  bool Open(std::string& why) {
    // With only an X display named, SDL is told so: left to itself it goes on
    // to try Wayland when X fails, whose library prints its own complaint.
    const std::string display = GetEnv("DISPLAY");
    const bool xOnly =
        GetEnv("SDL_VIDEODRIVER").empty() && GetEnv("WAYLAND_DISPLAY").empty() && !display.empty();
    if (xOnly) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      why = xOnly ? "cannot open the display DISPLAY=" + display : SDL_GetError();
      return false;
    }
    // Without a display SDL falls back to drivers that show nothing; a window
    // nobody can see is worse than the headless face, unless asked for by name.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if ((driver == "offscreen" || driver == "dummy") && GetEnv("SDL_VIDEODRIVER") != driver) {
      why = "no display (SDL offers only its " + driver + " driver)";
      return false;
    }
    // The window's own surface, drawn by our scaler: a blinking cursor then
    // costs one cell's pixels, not a whole frame through a renderer. On X11
    // SDL would back the surface with an OpenGL texture and redraw the whole
    // window for every update; shared-memory images send just the changed
    // rectangles. SDL_FRAMEBUFFER_ACCELERATION in the environment still wins.
    if (driver == "x11")
      SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    window_ = SDL_CreateWindow(kTextTitle, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               kDefaultWidth, kDefaultHeight, SDL_WINDOW_RESIZABLE);
    if (!window_ || !SDL_GetWindowSurface(window_)) {
      why = SDL_GetError();
      return false;
    }
    xFd_ = XConnectionFd(window_);
    if (xFd_ >= 0) {
      g_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      if (g_wakeFd < 0) {
        why = std::string("eventfd: ") + std::strerror(errno);
        return false;
      }
    } else {
      g_doorbellEvent = SDL_RegisterEvents(1);
      if (g_doorbellEvent == static_cast<Uint32>(-1)) {
        why = "no user events";
        return false;
      }
    }
    SDL_SetWindowMinimumSize(window_, 320, 240);
    SDL_StartTextInput();
    speaker_.Open();
    g_rung.store(false);
    SetDoorOpen(true);
    TheVideo().SetChangeHook(&RingDoorbell);
    TheVideo().SetWaitHook(&Wake);
    machine::speakerHook.store(&RingDoorbell);
    clipboard::SetDesktopHook(&RingDoorbell);
    return true;
  }

  void Run(const std::atomic<bool>& programDone) override {
    while (!programDone.load()) {
      Sleep();
      SDL_Event ev;
      while (SDL_PollEvent(&ev)) Handle(ev);
      ServeDesktopClipboard();
      speaker_.Update();
      PresentIfChanged();
    }
  }

  void ProgramEnded() override { Wake(); }

  bool HasPointer() const override { return true; }

 private:
  void Handle(const SDL_Event& ev) {
    if (xFd_ < 0 && ev.type == g_doorbellEvent && !framePending_) g_rung.store(false);
    switch (ev.type) {
      case SDL_QUIT:
        // Closing the window ends the program as Alt-X would, exit code 0,
        // through its exit procedures; the window stays until it has ended.
        machine::RequestQuit();
        break;
      case SDL_WINDOWEVENT:
        if (ev.window.event == SDL_WINDOWEVENT_EXPOSED ||
            ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
          redrawAll_ = true;
        break;
      case SDL_KEYDOWN:
        KeyDown(ev.key.keysym);
        break;
      case SDL_TEXTINPUT:
        Text(ev.text.text);
        break;
      case SDL_MOUSEMOTION:
        Mouse(ev.motion.x, ev.motion.y);
        break;
      case SDL_MOUSEWHEEL:
        mouse::FeedWheel(ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -ev.wheel.y : ev.wheel.y);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        uint16_t bit = ev.button.button == SDL_BUTTON_LEFT     ? 1
                       : ev.button.button == SDL_BUTTON_RIGHT  ? 2
                       : ev.button.button == SDL_BUTTON_MIDDLE ? 4
                                                               : 0;
        if (ev.type == SDL_MOUSEBUTTONDOWN) {
          buttons_ |= bit;
        } else {
          buttons_ &= static_cast<uint16_t>(~bit);
        }
        Mouse(ev.button.x, ev.button.y);
        break;
      }
      default:
        break;
    }
  }

  void KeyDown(const SDL_Keysym& k) {
    // Only the left Alt is Alt: the right one is AltGr on many layouts and
    // must keep typing its characters.
    const bool alt = k.mod & KMOD_LALT;
    const bool ctrl = k.mod & KMOD_CTRL;
    swallowText_ = false;
    if (alt && (k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER)) {
      fullScreen_ = !fullScreen_;
      SDL_SetWindowFullscreen(window_, fullScreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
      redrawAll_ = true;
      return;
    }
    if (std::optional<keymap::BiosKey> named = NamedSdlKey(k.sym, k.mod)) {
      PushKey(*named);
      return;
    }
    if (alt || ctrl) {
      // The text a combination may still produce is not the key.
      swallowText_ = true;
      if (k.sym >= SDLK_a && k.sym <= SDLK_z) {
        const char letter = static_cast<char>(k.sym);
        PushKey(alt ? keymap::AltLetter(letter) : keymap::CtrlLetter(letter));
      } else if (alt && k.sym >= SDLK_0 && k.sym <= SDLK_9) {
        PushKey(keymap::AltDigit(static_cast<char>(k.sym)));
      }
    }
  }

  void Text(const char* utf8) {
    if (swallowText_) {
      swallowText_ = false;
      return;
    }
    std::string_view s(utf8);
    for (size_t pos = 0; pos < s.size();) {
      if (std::optional<uint8_t> code = cp437::FromUnicode(cp437::NextCodePoint(s, pos))) {
        if (*code >= 32) PushKey(keymap::CharKey(*code));
      }
    }
  }

  void Mouse(int windowX, int windowY) {
    const render::Rect dst = picture_;
    if (dst.w <= 0 || dst.h <= 0) return;
    const int x =
        std::clamp(static_cast<int>((static_cast<int64_t>(windowX) - dst.x) * kScreenWidth / dst.w),
                   0, kScreenWidth - 1);
    const int y = std::clamp(
        static_cast<int>((static_cast<int64_t>(windowY) - dst.y) * kScreenHeight / dst.h), 0,
        kScreenHeight - 1);
    mouse::Feed(x, y, buttons_);
  }

  // The largest 4:3 rectangle in the middle of the window.
  static render::Rect PictureRect(int outW, int outH) {
    int w = outW, h = outW * 3 / 4;
    if (h > outH) {
      h = outH;
      w = outH * 4 / 3;
    }
    return render::Rect{(outW - w) / 2, (outH - h) / 2, w, h};
  }

  // Until an event, a ring, or the next blink.
  void Sleep() {
    if (xFd_ < 0) {
      SDL_Event ev;
      if (SDL_WaitEventTimeout(&ev, SleepMs())) Handle(ev);
      return;
    }
    // Drawing reads the server's answers and may queue events with them,
    // where poll() cannot see them: take those first.
    SDL_PumpEvents();
    if (!SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) {
      std::array<pollfd, 2> fds = {{{g_wakeFd, POLLIN, 0}, {xFd_, POLLIN, 0}}};
      poll(fds.data(), fds.size(), SleepMs());
    }
    uint64_t rings;
    [[maybe_unused]] ssize_t n = read(g_wakeFd, &rings, sizeof rings);
    // Cleared before the window looks, so a change made meanwhile rings again;
    // not while a frame waits for its turn (the program's wait still rings).
    if (!framePending_) g_rung.store(false);
  }

  bool Phase() const { return (NowMs() / kBlinkHalfPeriodMs) % 2 == 0; }

  int SleepMs() const {
    int ms = kLongestSleepMs;
    if (phaseMatters_) ms = static_cast<int>(kBlinkHalfPeriodMs - NowMs() % kBlinkHalfPeriodMs) + 1;
    if (framePending_) {
      const uint64_t now = RealNowMs();
      ms = std::min(ms,
                    now >= frameAt_ + kFrameMs ? 0 : static_cast<int>(frameAt_ + kFrameMs - now));
    }
    return ms;
  }

  void PresentIfChanged() {
    const uint64_t generation = TheVideo().Generation();
    const bool phase = Phase();
    if (!redrawAll_ && generation == shownGeneration_ && (!phaseMatters_ || phase == shownPhase_))
      return;
    const uint64_t now = RealNowMs();
    framePending_ = !redrawAll_ && !TheVideo().ProgramWaiting() && now < frameAt_ + kFrameMs;
    if (framePending_) return;
    frameAt_ = now;
    shownGeneration_ = generation;
    shownPhase_ = phase;

    render::CaptureWhole(TheVideo(), *input_, render::kLongestCommandMs);
    render::FrameOptions opts;
    opts.blinkOn = phase;
    opts.cursorOn = phase;
    const bool graphics = input_->mode == VideoMode::Graphics;
    ShowModeInTitle(graphics && HostGraphicsBegun());
    if (graphics) opts.mouse = render::CurrentMouse();
    phaseMatters_ = render::Render(*input_, opts, *next_);
    // The driver draws its own arrow over the picture; the desktop's would
    // only hide it.
    const int wantCursor = graphics && opts.mouse ? SDL_DISABLE : SDL_ENABLE;
    if (SDL_ShowCursor(SDL_QUERY) != wantCursor) SDL_ShowCursor(wantCursor);
    Draw();
  }

  // The host owns the graphics screen and nearly every key, so the title says
  // which key brings back the text screen and its hot keys.
  void ShowModeInTitle(bool graphics) {
    if (graphics == titleGraphics_) return;
    titleGraphics_ = graphics;
    SDL_SetWindowTitle(window_, graphics ? kGraphicsTitle : kTextTitle);
  }

  // Puts the parts of next_ that differ from shown_ (all of it after a resize)
  // on the window; next_ becomes shown_.
  void Draw() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return;
    const bool argb = surface->format->BytesPerPixel == 4 && surface->format->Rmask == 0xFF0000 &&
                      surface->format->Gmask == 0xFF00 && surface->format->Bmask == 0xFF;
    const bool abgr = surface->format->BytesPerPixel == 4 && surface->format->Rmask == 0xFF &&
                      surface->format->Gmask == 0xFF00 && surface->format->Bmask == 0xFF0000;
    if (!argb && !abgr) {
      DrawConverted(surface);
      return;
    }
    std::vector<render::Rect> parts;
    const bool whole = redrawAll_ || surface->w != surfaceW_ || surface->h != surfaceH_;
    if (whole) {
      surfaceW_ = surface->w;
      surfaceH_ = surface->h;
      picture_ = PictureRect(surface->w, surface->h);
      scaler_.Resize(picture_.w, picture_.h);
      SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
      parts.push_back(render::Rect{0, 0, kScreenWidth, kScreenHeight});
    } else {
      parts = render::ChangedRects(*shown_, *next_);
    }
    redrawAll_ = false;
    std::swap(shown_, next_);
    if (parts.empty()) return;

    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    const int pitch = surface->pitch / 4;
    uint32_t* origin = static_cast<uint32_t*>(surface->pixels) +
                       static_cast<ptrdiff_t>(picture_.y) * pitch + picture_.x;
    std::vector<SDL_Rect> areas;
    for (const render::Rect& part : parts) {
      render::Rect a = scaler_.Scale(*shown_, part, origin, pitch, abgr);
      if (a.w > 0 && a.h > 0)
        areas.push_back(SDL_Rect{a.x + picture_.x, a.y + picture_.y, a.w, a.h});
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    // After a resize, a full-screen switch or an expose the bars beside the
    // picture hold whatever was there before: send them too.
    if (whole) {
      SDL_UpdateWindowSurface(window_);
    } else if (!areas.empty()) {
      SDL_UpdateWindowSurfaceRects(window_, areas.data(), static_cast<int>(areas.size()));
    }
  }

  // A display of another pixel format: SDL converts and scales the whole frame.
  void DrawConverted(SDL_Surface* surface) {
    redrawAll_ = false;
    std::swap(shown_, next_);
    surfaceW_ = surface->w;
    surfaceH_ = surface->h;
    picture_ = PictureRect(surface->w, surface->h);
    SDL_Surface* source =
        SDL_CreateRGBSurfaceWithFormatFrom(shown_->data(), kScreenWidth, kScreenHeight, 32,
                                           kScreenWidth * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!source) return;
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    SDL_Rect dst{picture_.x, picture_.y, picture_.w, picture_.h};
    SDL_BlitScaled(source, nullptr, surface, &dst);
    SDL_FreeSurface(source);
    SDL_UpdateWindowSurface(window_);
  }

  SDL_Window* window_ = nullptr;
  int xFd_ = -1;  // the X server connection, when SDL draws through X11
  speaker::SdlSpeaker speaker_;
  std::unique_ptr<render::FrameInput> input_ = std::make_unique<render::FrameInput>();
  // What the window shows, and the frame before it (to find what changed).
  std::unique_ptr<render::Frame> shown_ = std::make_unique<render::Frame>();
  std::unique_ptr<render::Frame> next_ = std::make_unique<render::Frame>();
  render::Scaler scaler_;
  render::Rect picture_{0, 0, 0, 0};
  int surfaceW_ = 0, surfaceH_ = 0;
  uint64_t shownGeneration_ = 0;
  uint64_t frameAt_ = 0;       // RealNowMs of the last frame
  bool framePending_ = false;  // a change waits for its frame's turn
  bool shownPhase_ = false;
  bool phaseMatters_ = false;
  bool redrawAll_ = true;
  bool fullScreen_ = false;
  bool swallowText_ = false;
  bool titleGraphics_ = false;
  uint16_t buttons_ = 0;
};

}  // namespace

std::unique_ptr<Face> OpenSdl(std::string& why) {
  auto window = std::make_unique<SdlWindow>();
  if (!window->Open(why)) return nullptr;
  return window;
}

}  // namespace platform::face

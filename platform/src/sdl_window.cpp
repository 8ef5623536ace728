// The window: shows video memory 4:3 with square-cornered pixels, feeds the
// keyboard and the mouse, and plays the speaker.
#include <SDL.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "face.h"
#include "keymap.h"
#include "machine.h"
#include "platform/cp437.h"
#include "platform/mouse.h"
#include "platform/system.h"
#include "platform/video.h"
#include "render.h"
#include "speaker_sdl.h"

namespace platform::face {
namespace {

// At this size a pixel is 1.5 wide and about 2.06 high, since 640 x 350 is not itself 4:3.
constexpr int kDefaultWidth = 960;  // 640 x 350 shown 4:3, as on the monitor
constexpr int kDefaultHeight = 720;
// How often the window looks for a changed picture; the program thread does
// not signal, and an atomic read 60 times a second costs nothing measurable.
constexpr int kLookEveryMs = 16;
// The EGA blinked text and the cursor every 16 frames of 60 Hz: about 1.9 Hz.
constexpr uint64_t kBlinkHalfPeriodMs = 267;

// Pairs an SDL key with a name that keymap::KeyByName looks up, so the key codes themselves stay
// in the shared table.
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

// Gives the key for syms that have a name, and nullopt for the rest. With Num Lock on, the keypad
// digits and period fall through, so they can arrive as typed text instead.
std::optional<keymap::BiosKey> NamedSdlKey(SDL_Keycode sym, Uint16 mod) {
  for (const SdlKeyName& k : kSdlKeys)
    if (k.sym == sym) return keymap::KeyByName(k.name);
  if (sym == SDLK_TAB) return keymap::KeyByName((mod & KMOD_SHIFT) ? "Shift-Tab" : "Tab");
  if (!(mod & KMOD_NUM)) {
    for (const SdlKeyName& k : kKeypadKeys)
      if (k.sym == sym) return keymap::KeyByName(k.name);
  }
  return std::nullopt;
}

// Event handling and drawing both happen inside Run, on the thread that calls it. Input goes out
// through PushKey and mouse::Feed; the picture comes back through TheVideo's generation counter.
class SdlWindow : public Face {
 public:
  // Tears down in reverse order of creation: the texture belongs to the renderer and the renderer
  // to the window. The null checks let it also clean up after an Open that stopped halfway.
  ~SdlWindow() override {
    speaker_.Close();
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  }

  bool Open(std::string& why) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      why = SDL_GetError();
      return false;
    }
    // SDL reads this hint when a texture is created, so it must be set before SDL_CreateTexture;
    // "nearest" keeps the pixel edges square.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    window_ = SDL_CreateWindow("TAVO-TERM", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               kDefaultWidth, kDefaultHeight,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
    // Falls back to whatever renderer SDL can offer when no accelerated one exists.
    if (window_ && !renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_)
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                   kScreenWidth, kScreenHeight);
    // One test covers all three steps, because a missing window or renderer leaves the texture
    // null too.
    if (!texture_) {
      why = SDL_GetError();
      return false;
    }
    wakeEvent_ = SDL_RegisterEvents(1);
    SDL_SetWindowMinimumSize(window_, 320, 240);
    SDL_StartTextInput();
    speaker_.Open();
    return true;
  }

  void Run(const std::atomic<bool>& programDone) override {
    while (!programDone.load()) {
      SDL_Event ev;
      // The timeout bounds how late a changed picture is noticed. Once an event arrives the queue
      // is drained first, so a burst of mouse moves costs one redraw rather than one each.
      if (SDL_WaitEventTimeout(&ev, kLookEveryMs)) {
        Handle(ev);
        while (SDL_PollEvent(&ev)) Handle(ev);
      }
      speaker_.Update();
      PresentIfChanged();
    }
  }

  // The event carries nothing and Handle ignores it; it only ends the wait in Run early, so that
  // programDone is tested at once.
  void ProgramEnded() override {
    SDL_Event ev{};
    ev.type = wakeEvent_;
    SDL_PushEvent(&ev);
  }

  bool HasPointer() const override { return true; }

 private:
  void Handle(const SDL_Event& ev) {
    switch (ev.type) {
      case SDL_QUIT:
        // Closing the window ends the program as Alt-X would, exit code 0,
        // through its exit procedures; the window stays until it has ended.
        machine::RequestQuit();
        break;
      case SDL_WINDOWEVENT:
        if (ev.window.event == SDL_WINDOWEVENT_EXPOSED ||
            ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
          mustPresent_ = true;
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
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        // SDL numbers the middle button 2 and the right one 3, while the driver's bits are left 1,
        // right 2, middle 4. Other buttons give 0 and leave buttons_ unchanged.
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
    // Cleared on each key press, so a combination that produced no text cannot swallow the next
    // key's character.
    swallowText_ = false;
    // Tested before the named keys, since Enter is one of them and would otherwise be pushed to
    // the program.
    if (alt && (k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER)) {
      fullScreen_ = !fullScreen_;
      SDL_SetWindowFullscreen(window_, fullScreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
      mustPresent_ = true;
      return;
    }
    if (std::optional<keymap::BiosKey> named = NamedSdlKey(k.sym, k.mod)) {
      PushKey(*named);
      return;
    }
    if (alt || ctrl) {
      // The text a combination may still produce is not the key.
      swallowText_ = true;
      // SDL's codes for letter keys are the lower-case ASCII values, so the cast gives the letter.
      // Alt wins when both modifiers are held.
      if (k.sym >= SDLK_a && k.sym <= SDLK_z) {
        const char letter = static_cast<char>(k.sym);
        PushKey(alt ? keymap::AltLetter(letter) : keymap::CtrlLetter(letter));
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
      // NextCodePoint moves pos forward, which is what ends the loop. Characters without a code
      // page 437 code are dropped.
      if (std::optional<uint8_t> code = cp437::FromUnicode(cp437::NextCodePoint(s, pos))) {
        // Codes below 32 are not passed on as typed characters.
        if (*code >= 32) PushKey(keymap::CharKey(*code));
      }
    }
  }

  void Mouse(int windowX, int windowY) {
    int winW = 1, winH = 1, outW = 1, outH = 1;
    SDL_GetWindowSize(window_, &winW, &winH);
    SDL_GetRendererOutputSize(renderer_, &outW, &outH);
    const SDL_Rect dst = PictureRect(outW, outH);
    // Window coordinates are not output pixels on a high-DPI display, so they are scaled first and
    // then made relative to the picture. With a 960-wide window and a 1920-wide output, 480
    // becomes 960, and then column 320 of 640.
    const double px = static_cast<double>(windowX) * outW / std::max(winW, 1) - dst.x;
    const double py = static_cast<double>(windowY) * outH / std::max(winH, 1) - dst.y;
    const int x =
        std::clamp(static_cast<int>(px * kScreenWidth / std::max(dst.w, 1)), 0, kScreenWidth - 1);
    const int y =
        std::clamp(static_cast<int>(py * kScreenHeight / std::max(dst.h, 1)), 0, kScreenHeight - 1);
    // A pointer over the black bars is reported at the nearest edge of the picture.
    mouse::Feed(x, y, buttons_);
  }

  // The largest 4:3 rectangle in the middle of the output.
  static SDL_Rect PictureRect(int outW, int outH) {
    // An output of 1920 x 1080 would need a height of 1440, so the height becomes 1080 and the
    // width 1440, leaving bars of 240 on each side.
    int w = outW, h = outW * 3 / 4;
    if (h > outH) {
      h = outH;
      w = outH * 4 / 3;
    }
    return SDL_Rect{(outW - w) / 2, (outH - h) / 2, w, h};
  }

  void PresentIfChanged() {
    // Read before the capture: a change made in between raises the generation again and is drawn
    // on the next look, not lost.
    const uint64_t generation = TheVideo().Generation();
    const bool phase = (NowMs() / kBlinkHalfPeriodMs) % 2 == 0;
    // A new blink phase alone forces a redraw only if the last frame reported that its look
    // depends on the phase.
    if (!mustPresent_ && generation == shownGeneration_ && (!phaseMatters_ || phase == shownPhase_))
      return;
    mustPresent_ = false;
    shownGeneration_ = generation;
    shownPhase_ = phase;

    render::Capture(TheVideo(), *input_);
    render::FrameOptions opts;
    opts.blinkOn = phase;
    opts.cursorOn = phase;
    const bool graphics = input_->mode == VideoMode::Graphics;
    if (graphics) opts.mouse = render::CurrentMouse();
    phaseMatters_ = render::Render(*input_, opts, *frame_);
    // The driver draws its own arrow over the picture; the desktop's would
    // only hide it.
    const int wantCursor = graphics && opts.mouse ? SDL_DISABLE : SDL_ENABLE;
    if (SDL_ShowCursor(SDL_QUERY) != wantCursor) SDL_ShowCursor(wantCursor);

    // The pitch is in bytes: 640 pixels of 4 bytes make 2560.
    SDL_UpdateTexture(texture_, nullptr, frame_->data(), kScreenWidth * sizeof(uint32_t));
    int outW = 0, outH = 0;
    SDL_GetRendererOutputSize(renderer_, &outW, &outH);
    const SDL_Rect dst = PictureRect(outW, outH);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    // Clears the whole output, which also paints the bars around the picture black.
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
    SDL_RenderPresent(renderer_);
  }

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  Uint32 wakeEvent_ = 0;
  speaker::SdlSpeaker speaker_;
  std::unique_ptr<render::FrameInput> input_ = std::make_unique<render::FrameInput>();
  std::unique_ptr<render::Frame> frame_ = std::make_unique<render::Frame>();
  uint64_t shownGeneration_ = 0;
  bool shownPhase_ = false;
  bool phaseMatters_ = false;
  // Starts true so that the first frame is drawn even if the generation is still 0.
  bool mustPresent_ = true;
  bool fullScreen_ = false;
  bool swallowText_ = false;
  // Buttons now held, kept here because a motion event is fed with the same state as the last
  // click.
  uint16_t buttons_ = 0;
};

}  // namespace

std::unique_ptr<Face> OpenSdl(std::string& why) {
  auto window = std::make_unique<SdlWindow>();
  // On failure why already holds SDL's message, and destroying the window object releases what was
  // created.
  if (!window->Open(why)) return nullptr;
  return window;
}

}  // namespace platform::face

// A square wave, as the speaker cone driven by timer 2 gave.
#include "speaker_sdl.h"

#include <dlfcn.h>

#include <cstdio>

#include "platform/machine.h"

namespace platform::speaker {
namespace {
constexpr int16_t kLevel = 4000;  // loud enough to hear, well below clipping

extern "C" void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// ALSA writes its own lines to stderr for every configuration step that fails
// (nine of them on a machine with no sound card) while SDL looks for a device.
// SDL loads the library itself; the same library loaded here first lets us
// hand it a silent error handler, so the user sees our one line instead.
void QuietAlsa() {
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!alsa) return;  // no ALSA, nothing to quieten
  using ErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(ErrorHandler);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
    set(&IgnoreAlsaError);
  // The library stays loaded: SDL uses it, and the handler must outlive it.
}

void SayNoSound(const char* why) {
  std::fprintf(stderr, "tavoterm: no sound (%s); the speaker stays silent\n", why);
}
}  // namespace

void SdlSpeaker::Open() {
  QuietAlsa();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    SayNoSound(SDL_GetError());
    return;
  }
  SDL_AudioSpec want{};
  want.freq = 44100;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 1024;
  want.callback = &SdlSpeaker::Fill;
  want.userdata = this;
  SDL_AudioSpec got{};
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &got, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device_ == 0) {
    SayNoSound(SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return;
  }
  rate_ = got.freq;
}

void SdlSpeaker::Close() {
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  device_ = 0;
  playing_ = false;
}

void SdlSpeaker::Update() {
  if (device_ == 0) return;
  const bool wanted = machine::speakerHz.load() != 0;
  if (wanted == playing_) return;
  playing_ = wanted;
  SDL_PauseAudioDevice(device_, wanted ? 0 : 1);
}

void SdlSpeaker::Fill(void* userdata, Uint8* stream, int len) {
  auto* self = static_cast<SdlSpeaker*>(userdata);
  auto* out = reinterpret_cast<int16_t*>(stream);
  const int count = len / static_cast<int>(sizeof(int16_t));
  const uint32_t hz = machine::speakerHz.load();
  // Above about half the sample rate a square wave only aliases; stay quiet.
  if (hz == 0 || self->rate_ <= 0 || hz >= static_cast<uint32_t>(self->rate_ / 2)) {
    for (int i = 0; i < count; ++i) out[i] = 0;
    return;
  }
  const double step = static_cast<double>(hz) / self->rate_;
  for (int i = 0; i < count; ++i) {
    out[i] = self->phase_ < 0.5 ? kLevel : static_cast<int16_t>(-kLevel);
    self->phase_ += step;
    if (self->phase_ >= 1.0) self->phase_ -= 1.0;
  }
}

}  // namespace platform::speaker

// The PC speaker through SDL audio: a square wave at the frequency the program set.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>

namespace platform::speaker {

class SdlSpeaker {
 public:
  SdlSpeaker() = default;
  SdlSpeaker(const SdlSpeaker&) = delete;
  SdlSpeaker& operator=(const SdlSpeaker&) = delete;
  ~SdlSpeaker() { Close(); }

  // Without an audio device the speaker stays silent; nothing else changes.
  void Open();
  void Close();
  // Starts or stops the device to follow the program's speaker; a paused
  // device costs no CPU while the speaker is quiet.
  void Update();

 private:
  static void Fill(void* self, Uint8* stream, int len);

  SDL_AudioDeviceID device_ = 0;
  int rate_ = 0;
  double phase_ = 0;  // fraction of the current period, 0..1
  bool playing_ = false;
};

}  // namespace platform::speaker

// Keys pressed at a time of the test clock: a wait under test meets them as
// it would meet a person's keys, part-way through.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/system.h"

namespace tavotest {

class KeysAt : public platform::PollSource {
 public:
  KeysAt(uint64_t atMs, std::vector<uint16_t> keys) : at_(atMs), keys_(std::move(keys)) {
    platform::RegisterPollSource(this);
  }
  ~KeysAt() override { platform::UnregisterPollSource(this); }
  KeysAt(const KeysAt&) = delete;
  KeysAt& operator=(const KeysAt&) = delete;
  void AddPollFds(std::vector<pollfd>&) override {}
  int NextTimeoutMs() override {
    if (done_) return -1;
    const uint64_t now = platform::NowMs();
    return now >= at_ ? 0 : static_cast<int>(at_ - now);
  }
  void Service() override {
    if (done_ || platform::NowMs() < at_) return;
    done_ = true;
    for (uint16_t k : keys_) platform::PushKey(k);
  }

 private:
  uint64_t at_;
  std::vector<uint16_t> keys_;
  bool done_ = false;
};

}  // namespace tavotest

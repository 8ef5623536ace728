// The T-MODEM receiver under anything a host may send: a file name, then
// bytes with time-outs and Esc presses mixed in. It must never crash, only
// write the file front to back, name a file that stays in the download
// directory, and end by itself once the host falls silent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "comms/host_names.h"
#include "comms/tmodem.h"
#include "platform/system.h"

namespace {

using namespace comms::tmodem;

void Check(bool ok) {
  if (!ok) std::abort();
}

class CheckedFile : public TransferFile {
 public:
  int64_t ReadAt(uint64_t, std::span<uint8_t>) override {
    std::abort();  // a receiver never reads
  }
  bool WriteAt(uint64_t offset, std::span<const uint8_t> data) override {
    Check(offset == end_ && data.size() <= kMaxBlock);
    end_ += data.size();
    return (end_ & 0xFFFF) != 0x1234;  // now and then a full disk
  }

 private:
  uint64_t end_ = 0;
};

// A host going quiet gets this many time-outs at most before the receive ends.
constexpr int kMaxSilentWaits = 64;
// Two bytes of the input that mean "no byte came" and "Esc was pressed".
constexpr uint8_t kEscapeMark = 0xF9;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t i = 0;
  std::string hostName;
  while (i < size && data[i] != '\n') hostName.push_back(static_cast<char>(data[i++]));
  ++i;
  // The name rule: a plain name in the folder or nothing, never a program file.
  const std::string name = comms::CheckHostFileName(hostName).name;
  if (!name.empty()) {
    Check(name.size() <= comms::kHostNameMax && name.front() != '.' && name.front() != '-' &&
          name.front() != ' ' && name.back() != ' ' && !comms::IsProgramFileName(name));
    for (char c : name)
      Check(c != '/' && c != '\\' && c != ':' && static_cast<uint8_t>(c) >= 32 && c != 127);
  }

  CheckedFile file;
  uint32_t ticks = 0;
  Receiver r(file, "FUZZ", ticks);
  auto settle = [&] {
    r.Sent(r.Output().size(), ticks);
    while (!r.Finished() && r.NextWait().kind == Wait::Delay) {
      ticks += platform::SecondsToTicks(r.NextWait().seconds);
      r.OnDelayDone(ticks);
      r.Sent(r.Output().size(), ticks);
    }
  };
  settle();
  for (; i < size && !r.Finished(); ++i) {
    if (data[i] == kEscapeMark && i + 1 < size) {
      const uint8_t what = data[++i];
      if (what == 0) {
        ticks += platform::SecondsToTicks(r.NextWait().seconds);
        r.OnTimeout(ticks);
      } else if (what == 1) {
        r.OnEscape(ticks);
      } else {
        r.OnByte(what, ticks);
      }
    } else {
      r.OnByte(data[i], ticks);
    }
    settle();
    Check(r.Finished() || r.NextWait().kind == Wait::Byte);
  }
  for (int waits = 0; !r.Finished(); ++waits) {
    Check(waits < kMaxSilentWaits);
    ticks += platform::SecondsToTicks(r.NextWait().seconds);
    r.OnTimeout(ticks);
    settle();
  }
  r.TakeBoxUpdates();
  return 0;
}

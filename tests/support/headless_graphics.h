// The program's graphics side without a screen or a modem: COM1 is a line
// that hands out bytes from memory and drops what is sent, and a session is
// open on it, so the command loop runs on whatever bytes are fed. For the
// benches and the fuzz targets that drive the loop directly.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comms/session.h"
#include "comms/setup.h"
#include "graphics/font.h"
#include "graphics/regions.h"
#include "platform/serial.h"

namespace tavotest {

// Input is the bytes last fed, which must stay alive while the line reads them.
class MemoryLine : public platform::serial::Line {
 public:
  bool Open(uint32_t) override { return open_ = true; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  size_t Read(uint8_t* buf, size_t max) override {
    const size_t n = std::min(max, size_ - at_);
    std::copy_n(data_ + at_, n, buf);
    at_ += n;
    return n;
  }
  size_t Write(const uint8_t*, size_t n) override { return n; }
  size_t OutputQueued() const override { return 0; }
  void SetDtr(bool) override {}
  void SetRts(bool) override {}
  bool Dcd() override { return true; }
  bool Cts() override { return true; }
  std::string Describe() const override { return "memory"; }
  void AddPollFds(std::vector<pollfd>&) override {}
  void Service() override {}

  void Feed(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    at_ = 0;
  }
  void Feed(const std::string& data) {
    Feed(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }

 private:
  bool open_ = false;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0, at_ = 0;
};

// Opens the font (MAINFONT.FNT in the current folder, whose region swap files
// land there too) and the region store, puts a MemoryLine on COM1 and opens a
// session with the default setup. The line, or nullptr when the font cannot
// be opened. Line may be a MemoryLine of the caller's (one that records what
// the program sends, say).
template <class Line = MemoryLine>
Line* StartHeadlessGraphics() {
  if (!graphics::OpenFontFile()) return nullptr;
  graphics::InitRegionStore();
  auto line = std::make_unique<Line>();
  Line* memory = line.get();
  platform::serial::SetComLine(1, std::move(line));
  comms::Setup() = comms::SetupRecord{};
  comms::OpenSession();
  return memory;
}

}  // namespace tavotest

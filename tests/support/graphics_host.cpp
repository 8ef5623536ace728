/*
 * Puts a scripted line on COM1 with a session on it, queues host bytes there and runs graphics
 * loop passes until one reports nothing more to do, leaving the replies in the line's output.
 */
#include "support/graphics_host.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "app/startup.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "graphics/mouse.h"
#include "graphics/state.h"
#include "platform/graph.h"
#include "platform/serial.h"

namespace tavotest {

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

uint16_t ReferenceCrc(const std::string& data) {
  uint32_t reg = 0;
  // The register is below 0x10000 between bytes, so shifting in eight bits fills at most bits 0 to
  // 23. No zero bytes are appended: {1} gives 1, while {1, 0, 0} gives 0x1021.
  for (unsigned char c : data) {
    reg = (reg << 8) | c;
    for (int bit = 23; bit >= 16; --bit)
      if (reg & (1u << bit)) reg ^= 0x11021u << (bit - 16);
  }
  return static_cast<uint16_t>(reg);
}

void GraphicsHostTest::OpenHostLine() {
  auto line = std::make_unique<FakeLine>();
  line_ = line.get();
  platform::serial::SetComLine(1, std::move(line));
  comms::Setup() = comms::SetupRecord{};
  comms::OpenSession();
}

void GraphicsHostTest::CloseHostLine() {
  // The session ends while its line still exists; clearing the port drops the line, so line_ must
  // not outlive it.
  comms::CloseSession();
  platform::serial::SetComLine(1, nullptr);
  line_ = nullptr;
}

void GraphicsHostTest::EnterGraphics() {
  unsetenv("TAVOTERM_FAIL_GRAPHICS");
  ASSERT_EQ(platform::graph::InitGraph(), platform::graph::grOk);
  graphics::ClearTables();
  graphics::ResetDrawState();
  graphics::ResetMouseState();
}

void GraphicsHostTest::Host(const std::string& bytes) {
  line_->Queue(bytes);
  while (app::GraphicsLoopPass()) {
  }
}

std::string GraphicsHostTest::Replies() {
  std::string out = line_->output;
  line_->output.clear();
  return out;
}

}  // namespace tavotest

// The graphics command interpreter over a scripted host line: host bytes in,
// the state, the pixels and the replies out.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/startup.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "graphics/host_reader.h"
#include "graphics/interpreter.h"
#include "graphics/mouse.h"
#include "graphics/state.h"
#include "platform/graph.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "platform/video.h"
#include "support/fake_line.h"

namespace {

namespace graph = platform::graph;
using graphics::Draw;
using graphics::TheTables;
using tavotest::FakeLine;

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

uint8_t Pixel(int x, int y) {
  auto lock = platform::TheVideo().Lock();
  return platform::TheVideo().Mem().pages[0][y * 640 + x];
}

class Interpreter : public ::testing::Test {
 protected:
  void SetUp() override {
    auto line = std::make_unique<FakeLine>();
    line_ = line.get();
    platform::serial::SetComLine(1, std::move(line));
    platform::ClearKeys();
    comms::Setup() = comms::SetupRecord{};
    comms::OpenSession();
    line_->output.clear();
    unsetenv("TAVOTERM_FAIL_GRAPHICS");
    ASSERT_EQ(graph::InitGraph(), graph::grOk);
    graphics::ClearTables();
    graphics::ResetDrawState();
    graphics::ResetMouseState();
    graphics::DisarmAutoLogin();
  }
  void TearDown() override {
    graph::CloseGraph();
    comms::CloseSession();
    platform::serial::SetComLine(1, nullptr);
  }
  // The host sends bytes; the command loop takes them until the line is quiet.
  void Host(const std::string& bytes) {
    line_->Queue(bytes);
    while (app::GraphicsLoopPass()) {
    }
  }
  std::string Replies() {
    std::string out = line_->output;
    line_->output.clear();
    return out;
  }
  FakeLine* line_ = nullptr;
};

TEST_F(Interpreter, ExampleStreamFillsTheBarAndFilesPointsAndText) {
  Host(Bytes({1, 0, 10, 2, 0, 20, 3, 0, 100, 4, 0, 50, 6, 4, 24, 27}));
  for (int y = 18; y <= 52; ++y)
    for (int x = 8; x <= 102; ++x) {
      const bool inside = x >= 10 && x <= 100 && y >= 20 && y <= 50;
      ASSERT_EQ(Pixel(x, y), inside ? 4 : 0) << x << "," << y;
    }
  const auto& t = TheTables();
  EXPECT_EQ(t.pointIndex, 5);
  const std::pair<int, int> stored[] = {{10, 0}, {10, 20}, {100, 0}, {100, 50}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t.pointTable[2 + i].x, stored[i].first);
    EXPECT_EQ(t.pointTable[2 + i].y, stored[i].second);
  }
  Host(Bytes({8, 'H', 'i', 255}));
  EXPECT_EQ(Draw().Text, "Hi");
  EXPECT_EQ(t.slotIndex, 2);
  EXPECT_EQ(t.Slot(2), "Hi");
  EXPECT_EQ(Replies(), "");
}

}  // namespace

// The clock: the one tick conversion and the test clock that waits without sleeping.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/system.h"
#include "support/test_clock.h"

namespace {

TEST(Clock, TicksAndMillisecondsConvertOneWay) {
  struct Case {
    uint64_t ms;
    uint32_t ticks;
  };
  // A tick lasts 54.9 ms: 55 ms hold one, 10 s hold 182.
  for (const Case& c : {Case{0, 0}, Case{54, 0}, Case{55, 1}, Case{1000, 18}, Case{10000, 182}})
    EXPECT_EQ(platform::MsToTicks(c.ms), c.ticks) << c.ms;
  // Waiting the milliseconds of n ticks always lets n ticks pass, never n+1.
  for (uint32_t n = 0; n < 20000; ++n) ASSERT_EQ(platform::MsToTicks(platform::TicksToMs(n)), n);
  EXPECT_EQ(platform::SecondsToTicks(0.5), 9u);
  EXPECT_EQ(platform::SecondsToTicks(45), 819u);
}

// A socket pair as a line: the far end is written by the test.
struct SocketSource : platform::PollSource {
  int fds[2] = {-1, -1};
  std::string got;
  SocketSource() {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds);
    platform::RegisterPollSource(this);
  }
  ~SocketSource() override {
    platform::UnregisterPollSource(this);
    close(fds[0]);
    close(fds[1]);
  }
  void AddPollFds(std::vector<pollfd>& p) override { p.push_back({fds[0], POLLIN, 0}); }
  void Service() override {
    char buf[64];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  }
};

TEST(TestClock, WaitsThatFindNothingMoveTheClockInsteadOfSleeping) {
  const uint64_t realStart = platform::RealNowMs();
  {
    tavotest::TestClock clock;
    const uint64_t start = platform::NowMs();
    const uint32_t ticks = platform::Ticks();
    platform::Delay(7500);
    EXPECT_EQ(platform::NowMs() - start, 7500u);
    EXPECT_EQ(platform::Ticks() - ticks, platform::MsToTicks(start + 7500) - ticks);
    platform::WaitEvent(250);
    EXPECT_EQ(platform::NowMs() - start, 7750u);
    platform::AdvanceTestClockMs(1000);
    EXPECT_EQ(platform::NowMs() - start, 8750u);

    // Something ready ends the wait with no time passed, and lines are still serviced.
    SocketSource line;
    ASSERT_EQ(write(line.fds[1], "hi", 2), 2);
    platform::WaitEvent(1000);
    EXPECT_EQ(line.got, "hi");
    platform::PushKey('k');
    platform::WaitEvent(1000);
    platform::ClearKeys();
    EXPECT_EQ(platform::NowMs() - start, 8750u);
  }
  // Real time: a fraction of the 8.75 s that passed on the test clock.
  EXPECT_LT(platform::RealNowMs() - realStart, 2000u);
}

}  // namespace

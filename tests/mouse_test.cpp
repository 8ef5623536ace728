// The mouse driver's press and release counts (functions 5 and 6) and its change counter.
#include "platform/mouse.h"

#include <gtest/gtest.h>

namespace {

namespace mouse = platform::mouse;

TEST(MouseLatch, PressesAndReleasesBetweenTwoLooksAreCounted) {
  mouse::Reset();
  mouse::SetLimits(0, 100, 0, 50);
  const uint32_t changes = mouse::Changes();
  // Two clicks of the left button, then the right one held down while it moves.
  mouse::Feed(10, 20, 1);
  mouse::Feed(10, 20, 0);
  mouse::Feed(30, 40, 1);
  mouse::Feed(30, 40, 0);
  mouse::Feed(500, 500, 2);  // beyond the limits: counted where the pointer is held
  mouse::Feed(500, 500, 2);  // no change
  mouse::Feed(60, 10, 2);
  EXPECT_EQ(mouse::Changes() - changes, 6u);
  EXPECT_EQ(mouse::GetStatus().buttons, 2);  // the snapshot knows nothing of the clicks

  mouse::ButtonCount left = mouse::TakePresses(0);
  EXPECT_EQ(left.count, 2);
  EXPECT_EQ(left.x, 30);
  EXPECT_EQ(left.y, 40);
  EXPECT_EQ(left.buttons, 2);
  EXPECT_EQ(mouse::TakePresses(0).count, 0);  // asking clears
  EXPECT_EQ(mouse::TakeReleases(0).count, 2);

  mouse::ButtonCount right = mouse::TakePresses(1);
  EXPECT_EQ(right.count, 1);
  EXPECT_EQ(right.x, 100);
  EXPECT_EQ(right.y, 50);
  EXPECT_EQ(mouse::TakeReleases(1).count, 0);
  EXPECT_EQ(mouse::TakePresses(5).count, 0);  // no such button

  mouse::Feed(60, 10, 0);
  mouse::Reset();  // a reset forgets what was not asked for
  EXPECT_EQ(mouse::TakeReleases(1).count, 0);
}

// A reset (every graphics entry) leaves the drawn arrow where the window's
// pointer is, which is where the next click lands.
TEST(MouseDriver, AResetKeepsThePointerWhereTheWindowHasIt) {
  mouse::Feed(100, 200, 0);
  mouse::Reset();
  EXPECT_EQ(mouse::GetStatus().x, 100);
  EXPECT_EQ(mouse::GetStatus().y, 200);
  mouse::Feed(900, 200, 0);  // beyond the screen: the arrow stops at the edge
  mouse::Reset();
  EXPECT_EQ(mouse::GetStatus().x, 639);
}

}  // namespace

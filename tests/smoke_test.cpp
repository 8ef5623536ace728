/*
 * Writes two characters from the window's bottom right cell, screen row 25, to check that the
 * second wraps and scrolls the first up.
 */
#include <gtest/gtest.h>

#include "platform/textscreen.h"
#include "platform/video.h"

TEST(TextScreen, WrapsAndScrollsInsideTheWindow) {
  namespace t = platform::text;
  t::SetTextMode();
  t::Window(1, 2, 80, 25);
  t::GotoXY(80, 24);
  t::Write("AB");
  EXPECT_EQ(t::GetCell(25, 80).ch, ' ');  // the row of A scrolled up
  EXPECT_EQ(t::GetCell(24, 80).ch, 'A');
  EXPECT_EQ(t::GetCell(25, 1).ch, 'B');
  EXPECT_EQ(t::WhereX(), 2);
  EXPECT_EQ(t::WhereY(), 24);
}

// A host driving graphics mode over a scripted line: bytes given as numbers,
// the reply register's CRC, and a fixture whose COM1 is a FakeLine with a
// session open, on which the command loop runs what the host sends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "support/fake_line.h"

namespace tavotest {

// Host bytes written as numbers.
std::string Bytes(std::initializer_list<int> values);

// A bitwise CRC over the same register as the replies: each byte enters at
// the low end and the top byte is divided out by x^16 + x^12 + x^5 + 1.
uint16_t ReferenceCrc(const std::string& data);

class GraphicsHostTest : public ::testing::Test {
 protected:
  // A fresh FakeLine on COM1 and a session with the default setup on it.
  static void OpenHostLine();
  static void CloseHostLine();
  // Graphics mode from a clean start: the screen, the tables, the drawing
  // and the mouse state.
  static void EnterGraphics();
  // The host sends bytes; the command loop takes them until the line is quiet.
  static void Host(const std::string& bytes);
  // What the terminal sent since the last look.
  static std::string Replies();

  static inline FakeLine* line_ = nullptr;
};

}  // namespace tavotest

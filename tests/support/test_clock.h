// Puts the machine on the test clock for the life of the object: waits that
// find nothing ready move the clock on instead of sleeping.
#pragma once

#include "platform/system.h"

namespace tavotest {

struct TestClock {
  TestClock() { platform::EnableTestClock(); }
  ~TestClock() { platform::DisableTestClock(); }
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;
};

}  // namespace tavotest

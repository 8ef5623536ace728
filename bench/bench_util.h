// Small helpers the benches share: wall-clock seconds and whole writes to a
// socket.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace benchutil {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Seconds from start until now.
inline double SecondsSince(Clock::time_point start) {
  return Seconds(Clock::now() - start);
}

// Writes all of s; false when the other end is gone.
inline bool WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace benchutil

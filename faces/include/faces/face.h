// The front ends the machine can show itself through: a window, or nothing.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace platform::face {

class Face {
 public:
  virtual ~Face() = default;
  // Runs on the main thread until programDone is set and ProgramEnded called.
  virtual void Run(const std::atomic<bool>& programDone) = 0;
  // From the program thread, after it set programDone: wakes Run.
  virtual void ProgramEnded() = 0;
  // Whether the face has a pointer of its own (else the control socket lends one).
  virtual bool HasPointer() const = 0;
};

std::unique_ptr<Face> OpenHeadless();
// Opens a window face; none with the reason when it cannot show one.
using WindowOpener = std::unique_ptr<Face> (*)(std::string& why);

}  // namespace platform::face

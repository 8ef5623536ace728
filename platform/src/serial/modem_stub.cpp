// Stands in until the built-in modem exists: COM1's default line is then absent.
#include "serial/lines.h"

namespace platform::serial {

std::unique_ptr<Line> MakeModemLine() {
  return nullptr;
}

}  // namespace platform::serial

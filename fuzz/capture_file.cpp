// A session capture of any content: the reader takes whole records up to the
// first damage and never reads past the input.
#include <cstddef>
#include <cstdint>

#include "platform/capture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bool complete = false;
  const auto records = platform::capture::ParseAll(data, size, &complete);
  size_t total = 0;
  for (const auto& r : records) total += platform::capture::kHeaderBytes + r.data.size();
  if (total > size || (complete && total != size)) __builtin_trap();
  return 0;
}

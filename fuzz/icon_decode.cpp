// The icon download's decoder with any data of any length, over a picture
// that one download leaves for the next: no input may read or write outside
// the buffers or loop for ever. Data the encoder makes from the result must
// give the result back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "graphics/icon_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static graphics::IconPicture picture{};
  // The receiver keeps at most 900 bytes of a download.
  const size_t kept = size < graphics::kIconBytes ? size : graphics::kIconBytes;
  graphics::DecodeIcon(std::span<const uint8_t>(data, kept), picture);
  if (const auto encoded = graphics::EncodeIcon(picture)) {
    graphics::IconPicture again;
    again.fill(0x5A);
    graphics::DecodeIcon(*encoded, again);
    if (again != picture) std::abort();
  }
  return 0;
}

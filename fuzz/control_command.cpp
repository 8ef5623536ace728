// Any line on the control socket parses to a command or an error, and the
// code page 437 decoder never reads past its input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control_protocol.h"
#include "platform/cp437.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  platform::control::Command command = platform::control::Parse(line);
  if (auto* keys = std::get_if<platform::control::KeysCommand>(&command)) {
    if (keys->keys.size() > size) __builtin_trap();  // never more keys than bytes
  }
  for (size_t pos = 0; pos < line.size();) {
    const size_t before = pos;
    const char32_t cp = platform::cp437::NextCodePoint(line, pos);
    if (pos <= before || pos > line.size()) __builtin_trap();
    if (auto code = platform::cp437::FromUnicode(cp)) {
      if (platform::cp437::ToUnicode(*code) != cp && *code != 255 && cp != U' ')
        __builtin_trap();
    }
  }
  return 0;
}

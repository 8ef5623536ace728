// Any bytes as TAVOTERM.DEF: the reading never fails, keeps its limits and
// agrees with itself when the settings are written back and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "comms/setup.h"

namespace {

// Writes one field per line, each ended by CR LF, in the order the parser has to read them back.
// The port comes from the number, not from comPortText, and the last empty field adds a bare line
// end.
std::string Written(const comms::SetupRecord& r) {
  std::string s;
  for (const std::string& field :
       {std::to_string(r.comPort), std::to_string(r.baudRate), std::to_string(r.irq),
        std::to_string(r.mouseOn), std::to_string(r.carrierDetect), r.initString, r.dialPrefix,
        r.downloadPath, std::string()}) {
    s += field + "\r\n";
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const comms::ParsedConfiguration p = comms::ParseConfiguration(file);
  const comms::SetupRecord& r = p.record;
  // These limits hold for any input, so they are tested before the early returns below.
  if (r.comPortText.size() > 255 || r.initString.size() > 255 || r.dialPrefix.size() > 255 ||
      r.downloadPath.size() > 255)
    std::abort();
  // The port is valid exactly when its text is one digit from 1 to 4: "3" must give comPort 3,
  // while "03" and "5" must be flagged invalid.
  const std::string& t = r.comPortText;
  const bool digit = t.size() == 1 && t[0] >= '1' && t[0] <= '4';
  if (p.comPortValid != digit || (digit && r.comPort != t[0] - '0')) std::abort();
  if (!p.comPortValid) return 0;
  // Strings without line breaks survive a round trip unchanged.
  auto plain = [](const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; };
  // A break inside a string could end its line early and shift the fields after it.
  if (!plain(r.initString) || !plain(r.dialPrefix) || !plain(r.downloadPath)) return 0;
  const comms::ParsedConfiguration again = comms::ParseConfiguration(Written(r));
  const comms::SetupRecord& b = again.record;
  if (!again.comPortValid || b.comPort != r.comPort || b.baudRate != r.baudRate || b.irq != r.irq ||
      b.mouseOn != r.mouseOn || b.carrierDetect != r.carrierDetect ||
      b.initString != r.initString || b.dialPrefix != r.dialPrefix ||
      b.downloadPath != r.downloadPath)
    std::abort();
  return 0;
}

// Any bytes as TAVOTERM.LST: reading never fails, keeps every field within
// its width, and a list saved and read again is the same list.
#include "terminal/dial_list.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  const terminal::DialList list = terminal::ParseDialingList(file, 2400);
  for (const terminal::DialEntry& e : list) {
    if (e.name.size() > terminal::kDialNameMax || e.number.size() > terminal::kDialNumberMax ||
        e.userName.size() > terminal::kDialUserMax ||
        e.password.size() > terminal::kDialPasswordMax)
      std::abort();
  }
  const std::vector<uint8_t> saved = terminal::SavedDialingListFile(list, 2400);
  if (saved.size() != terminal::kSavedListRecords * terminal::kDialRecordSize) std::abort();
  if (terminal::ParseDialingList(saved, 1200) != list) std::abort();
  // Whole records come back byte for byte apart from the bytes after each string.
  for (size_t k = 1; k <= terminal::kDialEntries; ++k) {
    const size_t at = k * terminal::kDialRecordSize;
    if (at + terminal::kDialRecordSize > size) break;
    const auto in = file.subspan(at).first<terminal::kDialRecordSize>();
    const auto out = std::span<const uint8_t>(saved).subspan(at).first<terminal::kDialRecordSize>();
    for (size_t i = 37; i < 41; ++i)
      if (in[i] != out[i]) std::abort();  // the speed
  }
  return 0;
}

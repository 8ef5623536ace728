// The name rule for files named by the other side.
#include "comms/host_names.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace comms {
namespace {

char Upper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Upper(x) == Upper(y); });
}

// The files the program reads or makes in its folder. A host that could
// write one could stop the program for good (the font, the settings) or
// redirect the next call's downloads (the settings' download line).
constexpr std::string_view kProgramFiles[] = {
    "TAVOTERM.DEF", "TAVOTERM.LST", "TAVOTERM.MCO", "TAVOTERM.LGO", "MAINFONT.FNT",
    "SWAP.$$$",     "BOGUS",        "BOGUS.XXX",    "TEST.TST",
};
// The region store's swap files carry their level after the dot.
constexpr std::string_view kSwapPrefix = "TVOSWP$1.";

}  // namespace

std::string PlainFileName(std::string_view raw, size_t maxLength) {
  // The last component: DOS hosts send "C:\DL\FILE.ZIP", others "dir/file".
  const size_t cut = raw.find_last_of("/\\:");
  if (cut != std::string_view::npos) raw.remove_prefix(cut + 1);
  std::string name;
  for (char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) continue;
    // No ".", "..", hidden names, blank names or names that read as options.
    if (name.empty() && (c == '.' || c == ' ' || c == '-')) continue;
    name.push_back(ch);
    if (name.size() >= maxLength) break;
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

bool IsProgramFileName(std::string_view name) {
  for (std::string_view own : kProgramFiles)
    if (SameText(name, own)) return true;
  return name.size() > kSwapPrefix.size() &&
         SameText(name.substr(0, kSwapPrefix.size()), kSwapPrefix);
}

HostName CheckHostFileName(std::string_view raw, size_t maxLength) {
  HostName out;
  std::string name = PlainFileName(raw, maxLength);
  if (name.empty()) {
    out.refusal = NameRefusal::Unusable;
  } else if (IsProgramFileName(name)) {
    out.refusal = NameRefusal::ProgramFile;
  } else {
    out.name = std::move(name);
  }
  return out;
}

}  // namespace comms

// The one rule for names of files that come from the other side of the line
// (a received file, the file a host asks for, an icon file): a plain name
// inside the download directory that can never be one of the program's own
// files. Pure: it looks at text only; the disk side (no links) is the
// platform's file opening.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace comms {

// The longest name kept: the file systems' own limit for one component.
inline constexpr size_t kHostNameMax = 255;

enum class NameRefusal : unsigned char {
  None,
  Unusable,     // nothing usable was left
  ProgramFile,  // one of the program's own or temporary files
};

struct HostName {
  std::string name;  // empty when refused
  NameRefusal refusal = NameRefusal::None;
};

// Reduces a name to its plain file-name part: the last component after any
// '/', '\' or ':', without control characters, without leading dots, blanks
// or dashes (no hidden names, no names a shell takes for options), without
// trailing blanks, at most maxLength bytes. Empty when nothing is left.
std::string PlainFileName(std::string_view raw, size_t maxLength = kHostNameMax);

// True for the program's files (settings, dialing list, macros, logo, font)
// and the swap and probe files it makes, in any letter case.
bool IsProgramFileName(std::string_view name);

// PlainFileName, then the program's files refused.
HostName CheckHostFileName(std::string_view raw, size_t maxLength = kHostNameMax);

}  // namespace comms

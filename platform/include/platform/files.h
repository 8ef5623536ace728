// Whole-file reads and writes for the program's own small files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

struct FileContents {
  bool missing = false;  // there is no such file
  std::string problem;   // why it could not be read; empty when it was
  std::vector<uint8_t> bytes;
};
FileContents ReadWholeFile(const std::string& name);

// Writes the bytes to a new temporary file beside `name` and renames it over
// `name`, so a failed write leaves the old file whole. The file ends up with
// `mode` whatever the umask or the old file's mode was. Returns why it failed.
std::optional<std::string> ReplaceFile(const std::string& name, std::span<const uint8_t> bytes,
                                       unsigned mode);

}  // namespace platform

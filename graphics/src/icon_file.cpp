// The icon file: 900-byte records with no header; record 0 is a placeholder,
// record k a copy of icon store record k.
//
// The host names the file. Its name passes the one rule for names from the
// line (a plain name, never one of the program's own files) and is used in
// the working directory, never through a link. Any failure leaves the file
// alone and the store as far as it got: an icon file never stops the
// terminal.
#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <string>

#include "comms/host_names.h"
#include "graphics/host_reader.h"
#include "graphics/icons.h"
#include "graphics/state.h"
#include "platform/files.h"

namespace graphics {
namespace {

namespace files = platform::files;

constexpr size_t kFileNameLength = 12;

bool SameName(const std::string& a, const char* b) {
  const std::string_view bv(b);
  return a.size() == bv.size() && std::equal(a.begin(), a.end(), bv.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// The names this run has used (exactly: names that differ in case are
// different files here), so a host cannot fill the folder with icon files.
std::set<std::string>& NamesUsed() {
  static std::set<std::string> names;
  return names;
}

bool MayUseName(const std::string& name) {
  if (NamesUsed().count(name) != 0) return true;
  if (NamesUsed().size() >= kIconFileNamesMax) return false;
  NamesUsed().insert(name);
  return true;
}

bool WriteRecord(files::File& file, int number, std::span<const uint8_t> bytes) {
  return file.Seek(static_cast<uint64_t>(number) * kIconBytes) && file.Write(bytes);
}

}  // namespace

bool IconFileKeepsDownloads() {
  const std::string& name = IconFileName();
  return !name.empty() && !SameName(name, kNoIconFile);
}

void LoadIconFile() {
  const std::string path = comms::CheckHostFileName(HostFileName(), kFileNameLength).name;
  if (!path.empty() && !MayUseName(path)) return;
  ClearIconStore();
  IconFileName() = path;
  if (path.empty()) return;
  files::File file;
  if (!files::FileExists(path)) {
    static constexpr std::array<uint8_t, kIconBytes> kPlaceholder{};
    if (file.Open(path, files::OpenMode::Create)) file.Write(kPlaceholder);
    return;
  }
  if (!file.Open(path, files::OpenMode::ReadNoLink)) return;
  const int64_t size = file.Size();
  if (size < 0) return;
  const int64_t records = std::min<int64_t>(size / kIconBytes - 1, kIconRecords);
  if (records < 1 || !file.Seek(kIconBytes)) return;
  for (int r = 1; r <= records; ++r) {
    // A short read leaves the rest of the record, and the store, at zero.
    if (file.Read(IconStoreRecord(r)) != kIconBytes) return;
  }
}

void WriteIconFileRecord(int record) {
  if (!IsIconRecord(record) || !IconFileKeepsDownloads()) return;
  const std::string& path = IconFileName();
  files::File file;
  if (comms::CheckHostFileName(path, kFileNameLength).name != path ||
      !file.Open(path, files::OpenMode::Update))
    return;
  const int64_t size = file.Size();
  if (size < 0) return;
  static constexpr std::array<uint8_t, kIconBytes> kZeroRecord{};
  for (int k = static_cast<int>(size / kIconBytes); k < record; ++k) {
    const std::span<const uint8_t> copy =
        k == 0 ? std::span<const uint8_t>(kZeroRecord) : IconStoreRecord(k);
    if (!WriteRecord(file, k, copy)) return;
  }
  WriteRecord(file, record, IconStoreRecord(record));
}

void ForgetIconFileNames() {
  NamesUsed().clear();
}

uint16_t IconRecordChecksum(int record) {
  uint16_t crc = 0;
  for (uint8_t b : IconStoreRecord(record)) crc = Crc16Update(b, crc);
  return crc;
}

}  // namespace graphics

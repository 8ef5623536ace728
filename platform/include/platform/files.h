// Files for the transfers: reading a file to send, and creating a received
// file by a plain name inside a directory without following a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::files {

struct Facts {
  bool exists = false;
  bool regular = false;  // a plain file (a link is not)
  uint64_t size = 0;
  int64_t mtime = 0;
};

class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  ~File() { Close(); }
  File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Up to n bytes at offset; 0 at the end, -1 on error.
  int64_t ReadAt(uint64_t offset, uint8_t* buf, size_t n);
  // Writes everything at the current end; false on error (a full disk).
  bool Append(const uint8_t* data, size_t n);
  bool Truncate(uint64_t length);
  void SetMtime(int64_t mtime);
  Facts Stat() const;
  void Close();

 private:
  int fd_ = -1;
};

// A regular file to read; closed File when it cannot be opened.
File OpenForReading(const std::string& path, Facts& facts);
// What is at dir/name, without following a link.
Facts FactsInDir(const std::string& dir, const std::string& name);
// Creates dir/name (a plain name, no '/') or opens the existing regular file;
// its contents are kept when keep is set, else cut to nothing. Never follows
// a link. Closed File on failure.
File OpenInDir(const std::string& dir, const std::string& name, bool keep);
bool RemoveInDir(const std::string& dir, const std::string& name);
// The last component of a path.
std::string BaseName(const std::string& path);

}  // namespace platform::files

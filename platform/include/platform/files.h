// Files as DOS offered them: create, open, read, write, seek, size, delete,
// plus the path questions a safe transfer needs (where a name really leads).
// Results are values: a failed call says so and leaves errno-free state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::files {

enum class OpenMode : uint8_t {
  Read,        // existing file, read only
  ReadNoLink,  // existing file, read only, never through a symbolic link
  Update,      // existing file, read and write; never through a symbolic link
  Create,      // new or truncated file, read and write; never through a symbolic link
  Keep,        // new or existing file, contents kept, read and write; never through a link
};

// One open file; closed when it goes out of scope. Moves, never copies.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool Open(const std::string& path, OpenMode mode);
  // True when everything was flushed and the file closed without an error.
  bool Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Reads up to out.size() bytes at the position; the count read (short only
  // at the end of the file), or -1 on an error.
  int64_t Read(std::span<uint8_t> out);
  // Writes all the bytes at the position; false on an error (a full disk).
  bool Write(std::span<const uint8_t> bytes);
  bool Seek(uint64_t offset);
  bool SeekEnd();
  // The file's size in bytes, or -1 on an error.
  int64_t Size() const;
  bool Truncate(uint64_t length);
  // Sets the time of the last change (seconds since 1970; 0 leaves it).
  void SetModifiedTime(int64_t seconds);

 private:
  int fd_ = -1;
};

// Deletes a file; false when it did not exist or could not be deleted.
bool RemoveFile(const std::string& path);
bool FileExists(const std::string& path);
// What is at a path, links not followed.
struct FileFacts {
  bool exists = false;
  bool regular = false;  // a plain file (a link is not)
  uint64_t size = 0;
  int64_t modified = 0;  // seconds since 1970
};
FileFacts LookAt(const std::string& path);
// The size of a regular file (links followed), or -1 when there is none.
int64_t FileSize(const std::string& path);
// True when the path names a directory (links followed).
bool IsDirectory(const std::string& path);
// The working directory's absolute name, or nothing when it has none (it
// was deleted, or is out of reach).
std::optional<std::string> CurrentDirectory();
// Makes the directory the working directory; false when it cannot.
bool EnterDirectory(const std::string& path);
// The absolute path with every symbolic link, "." and ".." resolved, or
// nothing when the path does not lead to an existing file or directory.
std::optional<std::string> ResolvePath(const std::string& path);
// True when the path leads (links followed) to something inside the
// directory (links followed), at any depth.
bool IsInsideDirectory(const std::string& path, const std::string& directory);

// Opens an existing regular file for reading as a C stream, without ever
// blocking on a named pipe or a device: nullptr with errno set otherwise
// (EINVAL for what is not a regular file).
std::FILE* OpenForReading(const std::string& path);
// Creates the file (never over an existing one) and deletes it again: true
// when both worked, or when the file is already there (it is left alone).
bool ProbeCreate(const std::string& path);

// A small file read whole (a regular file only).
struct FileContents {
  bool missing = false;  // there is no such file
  std::string problem;   // why it could not be read; empty when it was
  std::vector<uint8_t> bytes;
};
FileContents ReadWholeFile(const std::string& name);

// Writes the bytes as the whole of a new or truncated regular file, never
// through a symbolic link nor blocking on a named pipe. A new file gets the
// mode the umask allows. Returns why it failed.
std::optional<std::string> WriteWholeFile(const std::string& name, std::span<const uint8_t> bytes);
// Renames a file, replacing whatever file had the new name. Returns why it
// failed.
std::optional<std::string> RenameFile(const std::string& from, const std::string& to);

// Writes the bytes to a new temporary file beside `name` and renames it over
// `name`, so a failed write leaves the old file whole. The file ends up with
// `mode` whatever the umask or the old file's mode was. Returns why it failed.
std::optional<std::string> ReplaceFile(const std::string& name, std::span<const uint8_t> bytes,
                                       unsigned mode);

}  // namespace platform::files

// Files over POSIX descriptors.
#include "platform/files.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace platform::files {

// Gives a POSIX descriptor a movable owner and adds path and whole-file helpers that report
// failure through their return values. File::Open, OpenRegularForReading and WriteWholeFile open
// without blocking, check the descriptor with fstat, and clear O_NONBLOCK before any bytes move.
// The transfer loops carry on after short counts and after EINTR.
File::~File() {
  Close();
}

// The source is left at -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the very descriptor it is meant to keep.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool File::Open(const std::string& path, OpenMode mode) {
  // The previous file goes first, so a failed open leaves the object closed, not on its old file.
  Close();
  // Non-blocking while opening, so a named pipe cannot hold the program up;
  // only regular files are the program's files.
  int flags = O_CLOEXEC | O_NONBLOCK;
  // O_NOFOLLOW refuses a symbolic link only as the last part of the path; links among the
  // directories before it are still followed. Update needs an existing file, while Keep creates a
  // missing one and leaves existing contents alone.
  switch (mode) {
    case OpenMode::Read:
      flags |= O_RDONLY;
      break;
    case OpenMode::ReadNoLink:
      flags |= O_RDONLY | O_NOFOLLOW;
      break;
    case OpenMode::Update:
      flags |= O_RDWR | O_NOFOLLOW;
      break;
    case OpenMode::Create:
      flags |= O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW;
      break;
    case OpenMode::Keep:
      flags |= O_RDWR | O_CREAT | O_NOFOLLOW;
      break;
  }
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return false;
  struct stat st {};
  // Asking the descriptor instead of the path checks the file actually opened, even if the name
  // has been given to another since.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  return true;
}

bool File::Close() {
  if (fd_ < 0) return true;
  const bool ok = ::close(fd_) == 0;
  // Forgotten even when close fails: the number may already be free, and closing it again could
  // hit another file.
  fd_ = -1;
  return ok;
}

// A count below out.size() means the end of the file: asking for 10 bytes with 6 left reads 6,
// then 0, and returns 6. An error gives -1 even if earlier rounds already stored bytes in out.
int64_t File::Read(std::span<uint8_t> out) {
  if (fd_ < 0) return -1;
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd_, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

// On false, part of the bytes may already be in the file and the position has moved past them.
bool File::Write(std::span<const uint8_t> bytes) {
  if (fd_ < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool File::Seek(uint64_t offset) {
  return fd_ >= 0 && ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool File::SeekEnd() {
  return fd_ >= 0 && ::lseek(fd_, 0, SEEK_END) >= 0;
}

int64_t File::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool File::Truncate(uint64_t length) {
  return fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(length)) == 0;
}

void File::SetModifiedTime(int64_t seconds) {
  if (fd_ < 0 || seconds <= 0) return;
  // The first entry is the access time, which UTIME_OMIT leaves as it is; the second is the
  // modification time.
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  ::futimens(fd_, times);
}

FileFacts LookAt(const std::string& path) {
  FileFacts f;
  struct stat st {};
  // lstat describes a link itself, so a link to a regular file exists but is not regular here.
  if (::lstat(path.c_str(), &st) != 0) return f;
  f.exists = true;
  f.regular = S_ISREG(st.st_mode);
  f.size = static_cast<uint64_t>(st.st_size);
  f.modified = static_cast<int64_t>(st.st_mtim.tv_sec);
  return f;
}

bool RemoveFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

// A link whose target is gone still counts as existing, whereas FileSize follows links and gives
// -1 for it.
bool FileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

int64_t FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

std::optional<std::string> CurrentDirectory() {
  // With a null buffer getcwd allocates one of the needed length, which has to be freed here.
  char* here = ::getcwd(nullptr, 0);
  if (here == nullptr) return std::nullopt;
  std::string out(here);
  ::free(here);
  return out;
}

bool EnterDirectory(const std::string& path) {
  return ::chdir(path.c_str()) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every part of the path must exist, or realpath fails and the result is empty.
std::optional<std::string> ResolvePath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  ::free(resolved);
  return out;
}

bool IsInsideDirectory(const std::string& path, const std::string& directory) {
  const auto file = ResolvePath(path);
  const auto dir = ResolvePath(directory);
  if (!file || !dir) return false;
  std::string prefix = *dir;
  // The closing slash keeps /a/bc from passing as inside /a/b: the prefix becomes /a/b/, which
  // does not match. The root already ends in one. The size test below excludes the directory
  // itself.
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return file->size() > prefix.size() && file->compare(0, prefix.size(), prefix) == 0;
}

namespace {

std::string ErrorText(int err) {
  return std::strerror(err);
}

}  // namespace

namespace {

// A descriptor for reading a regular file, opened so that a named pipe cannot
// hold the program up; -1 with errno set for anything else.
int OpenRegularForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // Set after close, which may change errno itself; callers turn this value into their error
    // text.
    errno = EINVAL;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

std::FILE* OpenForReading(const std::string& path) {
  const int fd = OpenRegularForReading(path);
  if (fd < 0) return nullptr;
  // On success the stream owns the descriptor, and fclose on it closes both.
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) ::close(fd);
  return f;
}

bool ProbeCreate(const std::string& path) {
  // O_EXCL makes the open fail if the name exists, so the unlink below can only follow a file
  // created here. An existing name of any kind counts as success and is left untouched.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno == EEXIST;
  bool ok = ::close(fd) == 0;
  ok = ::unlink(path.c_str()) == 0 && ok;
  return ok;
}

FileContents ReadWholeFile(const std::string& name) {
  FileContents out;
  const int fd = OpenRegularForReading(name);
  if (fd < 0) {
    out.missing = errno == ENOENT;
    out.problem = ErrorText(errno);
    return out;
  }
  uint8_t buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.bytes.insert(out.bytes.end(), buf, buf + n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      out.problem = ErrorText(errno);
      // A failed read hands over no partial contents. An empty file also gives no bytes, but
      // leaves problem unset by this function.
      out.bytes.clear();
      break;
    }
  }
  ::close(fd);
  return out;
}

// Truncates and rewrites the file in place, so a failure midway leaves it short; ReplaceFile keeps
// the old contents in that case.
std::optional<std::string> WriteWholeFile(const std::string& name, std::span<const uint8_t> bytes) {
  // Non-blocking while opening, so a named pipe without a reader fails at
  // once instead of holding the program up.
  const int fd = ::open(name.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return ErrorText(errno);
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  } else {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  size_t done = 0;
  while (err == 0 && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      err = EIO;  // no progress: do not spin
    } else if (errno != EINTR) {
      err = errno;
    }
  }
  // A close error counts only when nothing failed before it, so the first cause is the one
  // reported.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0) return std::nullopt;
  return ErrorText(err);
}

std::optional<std::string> RenameFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
  return ErrorText(errno);
}

std::optional<std::string> ReplaceFile(const std::string& name, std::span<const uint8_t> bytes,
                                       unsigned mode) {
  // mkstemp gives a fresh file of our own (mode 0600), never one an attacker
  // or an earlier crash left lying at a fixed name.
  std::string temp = name + ".XXXXXX";
  // The Xs are replaced inside temp, which from here on holds the real name. Being in the same
  // directory as the target lets rename swap it in as one step.
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return ErrorText(errno);
  int err = 0;
  // fchmod sets the mode exactly, without the umask that applies to a mode given to open.
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0) err = errno;
  size_t done = 0;
  while (err == 0 && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      err = errno;
    }
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  // Renamed only once every byte is written and the close has succeeded, so until then name still
  // gives the old contents. After any failure the temporary file is removed.
  if (err == 0 && std::rename(temp.c_str(), name.c_str()) != 0) err = errno;
  if (err == 0) return std::nullopt;
  ::unlink(temp.c_str());
  return ErrorText(err);
}

}  // namespace platform::files

// Transfer files over POSIX calls.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::files {
namespace {

Facts FactsOf(const struct stat& st) {
  Facts f;
  f.exists = true;
  f.regular = S_ISREG(st.st_mode);
  f.size = static_cast<uint64_t>(st.st_size);
  f.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  return f;
}

int OpenDir(const std::string& dir) {
  return open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

int64_t File::ReadAt(uint64_t offset, uint8_t* buf, size_t n) {
  if (fd_ < 0) return -1;
  for (;;) {
    const ssize_t got = pread(fd_, buf, n, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

bool File::Append(const uint8_t* data, size_t n) {
  if (fd_ < 0) return false;
  while (n > 0) {
    const ssize_t put = write(fd_, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

bool File::Truncate(uint64_t length) {
  return fd_ >= 0 && ftruncate(fd_, static_cast<off_t>(length)) == 0;
}

void File::SetMtime(int64_t mtime) {
  if (fd_ < 0 || mtime <= 0) return;
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
  futimens(fd_, times);
}

Facts File::Stat() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return Facts{};
  return FactsOf(st);
}

void File::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

File OpenForReading(const std::string& path, Facts& facts) {
  facts = Facts{};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return File();
  File f(fd);
  facts = f.Stat();
  if (!facts.regular) return File();
  return f;
}

Facts FactsInDir(const std::string& dir, const std::string& name) {
  if (!PlainName(name)) return Facts{};
  const int dfd = OpenDir(dir);
  if (dfd < 0) return Facts{};
  struct stat st {};
  Facts f;
  if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) f = FactsOf(st);
  close(dfd);
  return f;
}

File OpenInDir(const std::string& dir, const std::string& name, bool keep) {
  if (!PlainName(name)) return File();
  const int dfd = OpenDir(dir);
  if (dfd < 0) return File();
  // O_NOFOLLOW: a link planted under the name is refused, not written through.
  // O_NONBLOCK: a FIFO under the name must not hold the program up.
  const int fd =
      openat(dfd, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  close(dfd);
  if (fd < 0) return File();
  File f(fd);
  if (!f.Stat().regular) return File();
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (!keep && !f.Truncate(0)) return File();
  if (lseek(fd, 0, SEEK_END) < 0) return File();
  return f;
}

bool RemoveInDir(const std::string& dir, const std::string& name) {
  if (!PlainName(name)) return false;
  const int dfd = OpenDir(dir);
  if (dfd < 0) return false;
  const bool ok = unlinkat(dfd, name.c_str(), 0) == 0;
  close(dfd);
  return ok;
}

std::string BaseName(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace platform::files

#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

std::string ErrorText(int err) {
  return std::strerror(err);
}

}  // namespace

FileContents ReadWholeFile(const std::string& name) {
  FileContents out;
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.missing = errno == ENOENT;
    out.problem = ErrorText(errno);
    return out;
  }
  uint8_t buf[8192];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.bytes.insert(out.bytes.end(), buf, buf + n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      out.problem = ErrorText(errno);
      out.bytes.clear();
      break;
    }
  }
  close(fd);
  return out;
}

std::optional<std::string> ReplaceFile(const std::string& name, std::span<const uint8_t> bytes,
                                       unsigned mode) {
  // mkstemp gives a fresh file of our own (mode 0600), never one an attacker
  // or an earlier crash left lying at a fixed name.
  std::string temp = name + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return ErrorText(errno);
  int err = 0;
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0) err = errno;
  size_t done = 0;
  while (err == 0 && done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      err = errno;
    }
  }
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && std::rename(temp.c_str(), name.c_str()) != 0) err = errno;
  if (err == 0) return std::nullopt;
  unlink(temp.c_str());
  return ErrorText(err);
}

}  // namespace platform

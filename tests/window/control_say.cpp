// Sends control-socket commands and prints their answers, for the window's
// shell tests: control_say SOCKET COMMAND... (answers that run to "end" are
// printed whole, without it). Exit code 1 when the socket cannot be reached.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool ReadLine(int fd, std::string& pending, std::string& line) {
  for (;;) {
    const size_t eol = pending.find('\n');
    if (eol != std::string::npos) {
      line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      return true;
    }
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    pending.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return std::fprintf(stderr, "usage: control_say SOCKET COMMAND...\n"), 2;
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
  std::string pending;
  for (int i = 2; i < argc; ++i) {
    const std::string command = std::string(argv[i]) + "\n";
    if (write(fd, command.data(), command.size()) != static_cast<ssize_t>(command.size())) return 1;
    const std::string verb = command.substr(0, command.find_first_of(" \n"));
    const bool lines = verb == "screen" || verb == "clipboard" || verb == "scrollback";
    std::string line;
    while (ReadLine(fd, pending, line)) {
      if (lines && line == "end") break;
      std::printf("%s\n", line.c_str());
      if (!lines) break;
    }
  }
  close(fd);
  return 0;
}

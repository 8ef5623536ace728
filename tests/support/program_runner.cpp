/*
 * Runs the terminal program as a child process, drives it with text commands over a Unix-domain
 * socket and collects its standard output through a pipe. Environment and arguments have to be set
 * before Start, which hands them to the child and then waits for the socket to accept. Command
 * writes a line and takes its answer from ReadLine, which keeps surplus bytes in pending_ for the
 * next call. The rest plays a remote host over loopback TCP and loads palette PNGs as raw indices.
 */
#include "support/program_runner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tavotest {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path MakeTempDir() {
  std::string pattern = (fs::temp_directory_path() / "tavoterm-e2e-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  return made ? fs::path(made) : fs::path();
}

// Clamped at 0 because poll takes a negative time-out as waiting forever.
int Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

ProgramRunner::ProgramRunner(bool withDataFiles) {
  home_ = MakeTempDir();
  socket_ = home_ / "control.sock";
  if (withDataFiles) {
    for (const char* name : {"MAINFONT.FNT", "TAVOTERM.LGO"})
      fs::copy_file(fs::path(TAVO_DATA_DIR) / name, home_ / name);
  }
  env_["TAVOTERM_HOME"] = home_.string();
  env_["TAVOTERM_VIDEO"] = "headless";
  env_["TAVOTERM_CONTROL"] = socket_.string();
}

ProgramRunner::~ProgramRunner() {
  if (fd_ >= 0) close(fd_);
  // A set exitCode_ means WaitForExit has already reaped the child, so its pid may belong to
  // another process. The home folder goes last, once the child can no longer write to it.
  if (pid_ > 0 && !exitCode_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (stdoutFd_ >= 0) close(stdoutFd_);
  std::error_code ec;
  fs::remove_all(home_, ec);
}

bool ProgramRunner::Start() {
  int out[2];
  if (pipe(out) != 0) return false;
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    // Set after the fork, so the test process keeps its own environment.
    for (const auto& [name, value] : env_) setenv(name.c_str(), value.c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::vector<char*> argv{const_cast<char*>(TAVO_BINARY)};
    for (std::string& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(TAVO_BINARY, argv.data());
    // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  // With the parent's write end closed, the pipe can reach end of file when the child ends.
  close(out[1]);
  stdoutFd_ = out[0];
  // Lets Stdout return what has arrived so far instead of blocking while the program runs.
  fcntl(stdoutFd_, F_SETFL, O_NONBLOCK);
  return Connect(std::chrono::seconds(10));
}

bool ProgramRunner::Connect(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // Early attempts fail until the child listens on its socket path, and each retry starts with a
    // fresh descriptor.
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    close(fd_);
    fd_ = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// One read may bring several lines or part of one: with "ab\ncd" pending this returns "ab" and
// leaves "cd" for the next call. The 15 seconds cover the whole line, not each read.
std::string ProgramRunner::ReadLine() {
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  for (;;) {
    auto nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, Remaining(deadline)) <= 0) return "<no answer>";
    char buf[4096];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return "<closed>";
    pending_.append(buf, static_cast<size_t>(n));
  }
}

std::string ProgramRunner::Command(const std::string& line) {
  if (fd_ < 0) return "<not connected>";
  std::string msg = line + "\n";
  if (write(fd_, msg.data(), msg.size()) != static_cast<ssize_t>(msg.size())) return "<closed>";
  // Answers of several lines run to "end".
  const std::string verb = line.substr(0, line.find(' '));
  if (verb != "screen" && verb != "scrollback" && verb != "clipboard") return ReadLine();
  std::string screen;
  for (;;) {
    std::string l = ReadLine();
    // ReadLine's failure strings start with '<', so a silent or closed connection ends the loop
    // with the lines gathered so far.
    if (l == "end" || (!l.empty() && l.front() == '<')) break;
    screen += l + "\n";
  }
  return screen;
}

bool ProgramRunner::WaitForScreenText(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The screen is checked at least once, even with a zero time-out.
  do {
    if (Screen().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (Clock::now() < deadline);
  return false;
}

std::optional<int> ProgramRunner::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!exitCode_) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A death by signal is reported as 128 plus its number, so SIGKILL (9) gives 137. Keeping
      // the result lets later calls answer without waiting for a reaped child.
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return exitCode_;
}

// Drains the pipe until it is empty or at end of file and returns everything printed since the
// start, not just the new part.
std::string ProgramRunner::Stdout() {
  char buf[4096];
  ssize_t n;
  while ((n = read(stdoutFd_, buf, sizeof buf)) > 0) stdout_.append(buf, static_cast<size_t>(n));
  return stdout_;
}

TestServer::~TestServer() {
  CloseClient();
}

bool TestServer::Accept(std::chrono::milliseconds timeout) {
  clientFd_ = listener_.Accept(static_cast<int>(timeout.count()));
  return clientFd_ >= 0;
}

void TestServer::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(clientFd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    // A write may take only part of the bytes, so the next one continues after those already sent.
    done += static_cast<size_t>(n);
  }
}

std::string TestServer::ReadUntil(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string got;
  // Searches all that was read, since the text may be split across two reads.
  while (got.find(text) == std::string::npos) {
    pollfd p{clientFd_, POLLIN, 0};
    if (poll(&p, 1, Remaining(deadline)) <= 0) break;
    char buf[1024];
    ssize_t n = read(clientFd_, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

void TestServer::CloseClient() {
  if (clientFd_ >= 0) close(clientFd_);
  // Makes a second call harmless, such as the destructor's after an explicit close.
  clientFd_ = -1;
}

std::optional<IndexedPng> ReadIndexedPng(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  // The low-level API keeps the indices as they are stored.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  IndexedPng out;
  // libpng reports errors by jumping back here, where the reader and the file are released.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return std::nullopt;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  out.width = static_cast<int>(png_get_image_width(png, info));
  out.height = static_cast<int>(png_get_image_height(png, info));
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return std::nullopt;
  }
  // Unpacks 1-, 2- and 4-bit indices to one byte a pixel, so a row takes exactly width bytes. It
  // has to be requested before png_read_update_info.
  if (png_get_bit_depth(png, info) < 8) png_set_packing(png);
  png_colorp palette = nullptr;
  int count = 0;
  png_get_PLTE(png, info, &palette, &count);
  // Copied out because the palette belongs to libpng and goes with the read struct.
  for (int i = 0; i < count; ++i) {
    out.palette.push_back(palette[i].red);
    out.palette.push_back(palette[i].green);
    out.palette.push_back(palette[i].blue);
  }
  png_read_update_info(png, info);
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  // The row pointers aim into pixels, which must already have its full size: with width 640, row 2
  // starts at byte 1280.
  std::vector<png_bytep> rows(out.height);
  for (int y = 0; y < out.height; ++y)
    rows[y] = out.pixels.data() + static_cast<size_t>(y) * out.width;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return out;
}

}  // namespace tavotest

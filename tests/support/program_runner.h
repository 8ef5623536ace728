// Starts the real tavoterm headless in a fresh home folder and talks to it
// through its control socket, as a person's script would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback.h"

namespace tavotest {

class ProgramRunner {
 public:
  // Copies the generated data files into a new home unless told otherwise.
  explicit ProgramRunner(bool withDataFiles = true);
  ~ProgramRunner();

  const std::filesystem::path& Home() const { return home_; }
  pid_t Pid() const { return pid_; }
  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }
  // A command-line argument for the program.
  void AddArg(const std::string& arg) { args_.push_back(arg); }
  bool Start();
  // One command, one answer line ("screen", "scrollback" and "clipboard" answer
  // their lines, each ended by '\n', without the "end").
  std::string Command(const std::string& line);
  std::string Screen() { return Command("screen"); }
  // Polls the screen until it contains text; false after the time-out.
  bool WaitForScreenText(const std::string& text, std::chrono::milliseconds timeout);
  // Waits for the program to end; its exit code, or nullopt on time-out.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
  std::string Stdout();

 private:
  bool Connect(std::chrono::milliseconds timeout);
  std::string ReadLine();

  std::filesystem::path home_;
  std::filesystem::path socket_;
  std::map<std::string, std::string> env_;
  std::vector<std::string> args_;
  pid_t pid_ = -1;
  int fd_ = -1;
  int stdoutFd_ = -1;
  std::string pending_;
  std::string stdout_;
  std::optional<int> exitCode_;
};

// A listening TCP socket on 127.0.0.1 with a free port.
class TestServer {
 public:
  TestServer() = default;
  ~TestServer();
  int Port() const { return listener_.port; }
  // Waits for one client; false on time-out.
  bool Accept(std::chrono::milliseconds timeout);
  void Send(const std::string& bytes);
  // Reads what arrives until `text` has been seen or the time-out passes;
  // returns everything read (telnet negotiation included).
  std::string ReadUntil(const std::string& text, std::chrono::milliseconds timeout);
  void CloseClient();

 private:
  LoopbackListener listener_;
  int clientFd_ = -1;
};

// Reads an 8-bit indexed PNG: its palette (RGB triples) and its pixels.
struct IndexedPng {
  int width = 0, height = 0;
  std::vector<uint8_t> palette;  // 3 bytes an entry
  std::vector<uint8_t> pixels;
};
std::optional<IndexedPng> ReadIndexedPng(const std::string& path);

}  // namespace tavotest

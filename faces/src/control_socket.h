// The automation socket (TAVOTERM_CONTROL): a Unix-domain socket on its own
// thread that types keys, moves the mouse and reads the screen.
#pragma once

#include <optional>
#include <string>
#include <thread>

namespace platform::control {

class Server {
 public:
  Server() = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() { Stop(); }

  // Listens at path (a stale socket there is replaced). With pointerWhileConnected
  // the mouse counts as present only while a client is connected (the headless
  // face has no pointer of its own). Returns the reason on failure.
  std::optional<std::string> Start(const std::string& path, bool pointerWhileConnected);
  // Closes any client, stops the thread and removes the socket file.
  void Stop();

 private:
  void Run();
  void Serve(int client);
  bool Send(int client, const std::string& text);
  std::string Execute(std::string_view line, int client);
  bool Stopping() const;

  std::string path_;
  bool pointerWhileConnected_ = false;
  int listenFd_ = -1;
  int stopFd_ = -1;
  std::thread thread_;
};

}  // namespace platform::control

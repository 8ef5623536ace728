// The board's listening socket.
#pragma once

#include <string>

// Listens on address:port (port 0 takes any free port and returns it in
// port); the socket, or -1 with errno set.
int Listen(const std::string& address, int& port);

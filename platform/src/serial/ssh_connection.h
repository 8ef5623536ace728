// SSH calls: the same byte stream as a TCP connection, carried by an SSH
// channel with a pseudo-terminal (libssh).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "serial/connection.h"

namespace platform::serial {

inline constexpr uint16_t kSshPort = 22;

struct SshAddress {
  std::string user;  // empty: the directory entry's, else the local user's
  std::string host;
  uint16_t port = kSshPort;
};
// "[USER@]HOST[:PORT]", an IPv6 host in brackets; nothing when malformed.
std::optional<SshAddress> ParseSshAddress(std::string_view text);

// Starts an SSH call. The connect, the key exchange, the host-key question
// and the log-in run on a helper thread; the connection stays Connecting
// until the channel is open. Takes the directory entry's log-in set with
// SetNextCallLogin.
std::unique_ptr<Connection> ConnectSsh(const SshAddress& address);

}  // namespace platform::serial

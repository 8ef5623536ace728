// One graphics session: everything the host's commands fill in and what the
// terminal has to tell the host. The drawing routines reach the active
// session's fields through Draw(), TheTables(), Login() and HostFileName();
// the command handlers are handed it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "graphics/state.h"

namespace graphics {

struct Session {
  DrawState draw;
  Tables tables;
  AutoLogin login;
  std::string hostFileName;
  // Replies to the host (answers, checksums, reports, the auto-login): the
  // loop sends them in one write after each command and before any wait.
  std::string replies;
  bool leaveRequested = false;  // opcode 254 ran
  bool f10Requested = false;    // a transfer read F10 and hands it on

  void Reply(uint8_t byte) { replies.push_back(static_cast<char>(byte)); }
  void Reply(std::string_view bytes) { replies.append(bytes); }
};

// The session the program's one graphics screen belongs to.
Session& ActiveSession();

// Makes a session the active one for as long as it lives (tests); the one
// before comes back after it.
class SessionScope {
 public:
  explicit SessionScope(Session& s);
  ~SessionScope();
  SessionScope(const SessionScope&) = delete;
  SessionScope& operator=(const SessionScope&) = delete;

 private:
  Session* before_;
};

}  // namespace graphics

/*
 * Keeps a pointer to the active session, through which the accessors and resets here reach their
 * data. It starts at a built-in session; a SessionScope redirects it until destroyed. References
 * obtained earlier still name the previous session.
 */
#include "graphics/state.h"

#include "graphics/session.h"

namespace graphics {
namespace {
Session g_programSession;
Session* g_active = &g_programSession;
}  // namespace

Session& ActiveSession() {
  return *g_active;
}

SessionScope::SessionScope(Session& s) : before_(g_active) {
  g_active = &s;
}
// Nested scopes must end in reverse order, or a stale pointer is restored.
SessionScope::~SessionScope() {
  g_active = before_;
}

DrawState& Draw() {
  return g_active->draw;
}
Tables& TheTables() {
  return g_active->tables;
}
AutoLogin& Login() {
  return g_active->login;
}
std::string& HostFileName() {
  return g_active->hostFileName;
}

void StorePoint(int16_t x, int16_t y) {
  Tables& t = g_active->tables;
  // Advanced before the write, so pointIndex names the newest point.
  t.pointIndex = NextRingIndex(t.pointIndex);
  t.pointTable[t.pointIndex] = Point{x, y};
}

void ResetDrawState() {
  DrawState& d = g_active->draw;
  // Carried across the reset, which also leaves table contents alone.
  const uint16_t iconIndex = d.IconIndex;
  d = DrawState{};
  d.IconIndex = iconIndex;
  g_active->tables.pointIndex = 1;
  g_active->tables.slotIndex = 1;
}

void ClearTables() {
  Tables& t = g_active->tables;
  t.pointTable.fill(Point{});
  t.textSlots.fill(0);
  t.pointIndex = 1;
  t.slotIndex = 1;
}

void DisarmAutoLogin() {
  AutoLogin& login = g_active->login;
  login.LoginName.clear();
  login.LoginPassword.clear();
  login.NameSent = true;
  login.PasswordSent = true;
}

}  // namespace graphics

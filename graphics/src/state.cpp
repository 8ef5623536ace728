#include "graphics/state.h"

namespace graphics {
namespace {
DrawState g_draw;
Tables g_tables;
AutoLogin g_login;
std::string g_hostFileName;
}  // namespace

DrawState& Draw() {
  return g_draw;
}
Tables& TheTables() {
  return g_tables;
}
AutoLogin& Login() {
  return g_login;
}
std::string& HostFileName() {
  return g_hostFileName;
}

void StorePoint(int16_t x, int16_t y) {
  g_tables.pointIndex = NextRingIndex(g_tables.pointIndex);
  g_tables.pointTable[g_tables.pointIndex] = Point{x, y};
}

void ResetDrawState() {
  const uint16_t iconIndex = g_draw.IconIndex;
  g_draw = DrawState{};
  g_draw.IconIndex = iconIndex;
  g_tables.pointIndex = 1;
  g_tables.slotIndex = 1;
}

void ClearTables() {
  g_tables.pointTable.fill(Point{});
  g_tables.textSlots.fill(0);
  g_tables.pointIndex = 1;
  g_tables.slotIndex = 1;
}

void DisarmAutoLogin() {
  g_login.LoginName.clear();
  g_login.LoginPassword.clear();
  g_login.NameSent = true;
  g_login.PasswordSent = true;
}

}  // namespace graphics

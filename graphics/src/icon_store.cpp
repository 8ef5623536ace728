// The icon store and IconTable: long-lived state of the icon commands.
#include <algorithm>

#include "graphics/icons.h"

namespace graphics {
namespace {

std::array<IconPicture, kIconRecords> g_store{};
std::array<IconSlot, kIconSlots> g_slots{};
std::string g_iconFileName;

}  // namespace

bool IsIconRecord(int record) {
  return record >= 1 && record <= kIconRecords;
}

// A writable view into the store, not a copy; the number is not checked here, so callers keep it
// within 1..kIconRecords, record 1 being g_store[0].
std::span<uint8_t, kIconBytes> IconStoreRecord(int record) {
  return g_store[static_cast<size_t>(record - 1)];
}

void ClearIconStore() {
  for (IconPicture& record : g_store) record.fill(0);
}

// Index 0 or one past kIconSlots gives null, which callers test before use.
IconSlot* IconSlotAt(int index) {
  if (index < 1 || index > kIconSlots) return nullptr;
  return &g_slots[static_cast<size_t>(index - 1)];
}

void ResetIconTable() {
  g_slots = {};
}

// LoadIconFile sets the name through this reference.
std::string& IconFileName() {
  return g_iconFileName;
}

}  // namespace graphics

// The text-screen window kit: framed boxes with shadow and title, whole-screen
// save slots, a highlight-bar pick list, a one-line editor, a yes/no prompt and
// a speed picker. Coordinates are screen columns 1..80 and rows 1..25 unless a
// window position is named.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace terminal {

inline constexpr uint8_t kAttrBox = 0x1F;
inline constexpr uint8_t kAttrShadow = 0x08;
inline constexpr uint8_t kAttrHighlight = 0x2E;
inline constexpr uint8_t kAttrItem = 0x1B;

// Results a pick list or the line editor can end with besides a key.
inline constexpr uint8_t kResultF2 = 130;
inline constexpr uint8_t kResultTop = 250;     // moved past the first item, wrap off
inline constexpr uint8_t kResultBottom = 251;  // moved past the last item, wrap off

struct MenuState {
  uint8_t left = 0;
  uint8_t firstRow = 0;
  uint8_t width = 0;
  uint8_t count = 0;
  uint16_t item = 1;
  bool wrap = true;
};

// The menu currently shown, and the key the last PickList/EditLine ended with.
MenuState& Menu();
uint8_t& MenuKey();

// Waits for a key (never spinning): its first code, 0 for an extended key,
// whose second code the next call returns.
uint8_t WaitKey();

void DrawBox(int left, int top, int right, int bottom, std::string_view title);
void SaveScreen(int slot);  // 1..4
void RestoreScreen(int slot);
void HighlightItem();
void UnhighlightItem();

// Extra ending keys besides the standard set (Enter, Esc, Space, E e I Q R S).
uint8_t PickList(std::string_view extraKeys = {});
// Window column and row of the field, maximum length; text in and out.
uint8_t EditLine(int col, int row, int maxLen, bool masked, std::string& text);
bool AskYesNo(std::string_view prompt);
int32_t PickSpeed(int col, int row, int32_t current);

// While set (a transfer's file prompt is open), Highlight/UnhighlightItem do nothing.
bool& FilePromptOpen();

}  // namespace terminal

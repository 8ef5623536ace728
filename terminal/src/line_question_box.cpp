/*
 * Shows the questions waiting in platform::serial as boxes on the text screen and hands back each
 * answer before looking for the next. AnswerLineQuestions peeks at a question; AnswerOne draws it
 * over a saved copy of the screen, blocks until a key settles it and answers under the question's
 * id. Cells, window, cursor and attribute are then put back, so a caller can come here in the
 * middle of its own screen work.
 */
#include "terminal/line_question_box.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "platform/line_questions.h"
#include "platform/system.h"
#include "platform/textscreen.h"
#include "textui/ui.h"

namespace terminal {
namespace {

namespace text = platform::text;
using platform::serial::LineQuestion;

constexpr int kLeft = 4, kRight = 77;
constexpr size_t kSecretMax = 100;
constexpr uint8_t kEnter = 13, kEsc = 27, kBackspace = 8;
constexpr uint8_t kAttrText = 0x1F, kAttrField = 0x70;

void Put(int col, int row, std::string_view s, uint8_t attr) {
  for (char c : s) {
    if (col > kRight - 1) break;
    text::PutCell(row, col++, static_cast<uint8_t>(c), attr);
  }
}

// The typed text shown as stars (or plainly for a prompt that asks so), in a
// buffer that never moves, so no copy of a secret is left behind.
bool ReadSecret(int col, int row, bool echo, std::string& typed) {
  // The last cell of the field stays free for the cursor, so at most width - 1 characters show.
  // With a width of 29 and 50 characters typed, 28 show; an echoed text then starts at index 22,
  // which keeps its end in view.
  const int width = kRight - 1 - col;
  for (;;) {
    const size_t shown = std::min(typed.size(), static_cast<size_t>(width - 1));
    for (int i = 0; i < width; ++i) {
      const char c =
          i < static_cast<int>(shown) ? (echo ? typed[typed.size() - shown + i] : '*') : ' ';
      text::PutCell(row, col + i, static_cast<uint8_t>(c), kAttrField);
    }
    text::GotoXY(col + static_cast<int>(shown), row);
    const uint8_t k = WaitKey();
    if (k == 0) {
      WaitKey();  // an extended key: nothing here
    } else if (k == kEnter) {
      return true;
    } else if (k == kEsc) {
      return false;
    } else if (k == kBackspace || k == 127) {
      if (!typed.empty()) {
        typed.back() = '\0';
        typed.pop_back();
      }
    } else if (k >= ' ' && typed.size() < kSecretMax) {
      typed.push_back(static_cast<char>(k));
    }
  }
}

void AnswerOne(const LineQuestion& q) {
  // The three extra rows are the blank one, the answer row and the bottom border. Two lines of
  // text give top 10 and bottom 15: text on 11 and 12, the answer on 14.
  const int rows = static_cast<int>(q.lines.size()) + 3;
  const int top = std::max(2, (25 - rows) / 2);
  const int bottom = top + rows;
  text::ScreenImage saved;
  text::ReadScreen(saved);
  const text::Rect window = text::GetWindow();
  const int x = text::WhereX(), y = text::WhereY();
  const uint8_t attr = text::Attr();
  text::Window(1, 1, 80, 25);

  DrawBox(kLeft, top, kRight, bottom, q.title);
  int row = top + 1;
  for (const std::string& line : q.lines) Put(kLeft + 2, row++, line, kAttrText);
  ++row;
  bool yes = false;
  std::string typed;
  switch (q.kind) {
    case LineQuestion::Kind::YesNo: {
      Put(kLeft + 2, row, "[Y]es  [N]o", kAttrText);
      for (;;) {
        const uint8_t k = WaitKey();
        if (k == 0) {
          WaitKey();
          continue;
        }
        if (k == 'y' || k == 'Y') yes = true;
        if (k == 'y' || k == 'Y' || k == 'n' || k == 'N' || k == kEsc) break;
      }
      break;
    }
    case LineQuestion::Kind::Secret: {
      // ReadSecret relies on this: its limit of kSecretMax characters keeps the string within the
      // reserved capacity.
      typed.reserve(kSecretMax + 1);
      Put(kLeft + 2, row, q.prompt, kAttrText);
      yes = ReadSecret(kLeft + 3 + static_cast<int>(std::min<size_t>(q.prompt.size(), 40)), row,
                       q.echo, typed);
      break;
    }
    case LineQuestion::Kind::Notice:
      Put(kLeft + 2, row, "Press a key.", kAttrText);
      if (WaitKey() == 0) WaitKey();
      yes = true;
      break;
  }
  platform::serial::AnswerQuestion(q.id, yes,
                                   q.kind == LineQuestion::Kind::Secret ? &typed : nullptr);
  // Must follow AnswerQuestion, which is given a pointer to this string. Clearing the capacity
  // instead of the size also covers characters already rubbed out.
  explicit_bzero(typed.data(), typed.capacity());

  text::WriteScreen(saved);
  text::Window(window.left, window.top, window.right, window.bottom);
  text::GotoXY(x, y);
  text::SetAttr(attr);
}

}  // namespace

bool AnswerLineQuestions() {
  bool any = false;
  while (std::optional<LineQuestion> q = platform::serial::PeekQuestion()) {
    any = true;
    AnswerOne(*q);
  }
  return any;
}

}  // namespace terminal

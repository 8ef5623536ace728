// Questions a serial line asks the person at the keyboard while it makes a
// call (an SSH host key to trust, a password), and notices it leaves for
// them. The line never draws: the text loop takes the oldest question, shows
// it in a box and answers it. A line thread may wait for the answer; the
// program thread never does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::serial {

// A secret (a password, a passphrase) that is wiped when it is dropped.
class Secret {
 public:
  Secret() = default;
  explicit Secret(const std::string& text) { Assign(text.data(), text.size()); }
  Secret(const Secret& other) { Assign(other.data_.data(), other.size_); }
  Secret& operator=(const Secret& other);
  ~Secret() { Wipe(); }

  // Copies text in and wipes the caller's copy.
  void TakeFrom(std::string& text);
  const char* CStr() const { return data_.empty() ? "" : data_.data(); }
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  void Wipe();

 private:
  void Assign(const char* text, size_t n);
  std::vector<char> data_;  // NUL-terminated, never reallocated while it holds text
  size_t size_ = 0;
};

struct LineQuestion {
  enum class Kind : uint8_t {
    YesNo,   // Y or N
    Secret,  // typed text, shown as stars (or plainly when `echo`)
    Notice,  // a message; any key dismisses it
  };
  Kind kind = Kind::Notice;
  uint64_t id = 0;  // names it in the answer
  std::string title;
  std::vector<std::string> lines;  // at most 72 characters each
  std::string prompt;              // Secret: the words before the field
  bool echo = false;
};

// True while a question or notice waits for the text loop.
bool QuestionWaiting();
// The oldest waiting question, left in place until answered.
std::optional<LineQuestion> PeekQuestion();
// Answers question `id`: yes for Y (or Enter on a secret, or a dismissed
// notice), no for N or Esc. A secret's text is taken from `text` and `text`
// is wiped. A question its call has meanwhile given up is gone: the answer
// is dropped.
void AnswerQuestion(uint64_t id, bool yes, std::string* text = nullptr);

// The user name and password of the dialing-directory entry being dialled,
// for the next SSH call the modem makes; empty ones clear it. The password
// is kept as a Secret and handed on once.
void SetNextCallLogin(const std::string& user, std::string password);

}  // namespace platform::serial

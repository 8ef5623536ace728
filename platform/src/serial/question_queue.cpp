// Questions from the lines' helper threads to the text loop.
#include "serial/question_queue.h"

#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/system.h"

namespace platform::serial {
namespace {

// Shared between the queue and the thread blocked in Ask, so an entry taken off the queue stays
// alive until that thread has read it.
struct Entry {
  LineQuestion question;
  std::shared_ptr<CallToken> token;  // null for a notice
  bool answered = false;
  QuestionAnswer answer;
};

struct Queue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Entry>> entries;
  CallLogin nextLogin;
  uint64_t lastId = 0;
};

Queue& TheQueue() {
  static auto* queue = new Queue();  // helper threads may outlive static destruction
  return *queue;
}

}  // namespace

Secret& Secret::operator=(const Secret& other) {
  // Assign wipes the old contents before copying, so assigning a Secret to itself would lose the
  // text without this test.
  if (this != &other) Assign(other.data_.data(), other.size_);
  return *this;
}

void Secret::Assign(const char* text, size_t n) {
  Wipe();
  // One byte more than the text keeps it zero-terminated: "abc" takes 4 bytes while size_ is 3.
  data_.assign(n + 1, '\0');
  if (n != 0) memcpy(data_.data(), text, n);
  size_ = n;
}

void Secret::TakeFrom(std::string& text) {
  // Overwritten before clear(), which resets the length but need not erase the characters.
  Assign(text.data(), text.size());
  explicit_bzero(text.data(), text.size());
  text.clear();
}

void Secret::Wipe() {
  if (!data_.empty()) explicit_bzero(data_.data(), data_.size());
  data_.clear();
  data_.shrink_to_fit();
  size_ = 0;
}

std::optional<QuestionAnswer> Ask(LineQuestion question, const std::shared_ptr<CallToken>& token) {
  Queue& q = TheQueue();
  auto entry = std::make_shared<Entry>();
  entry->question = std::move(question);
  entry->token = token;
  std::unique_lock<std::mutex> lock(q.mutex);
  // Tested under the mutex that CancelQuestions holds to set the flag, so a cancel comes either
  // before this and is seen, or after the push and removes the entry.
  if (token->cancelled) return std::nullopt;
  entry->question.id = ++q.lastId;
  q.entries.push_back(entry);
  Wake();
  // The wait releases the mutex. notify_all wakes every waiting thread, and each goes on only if
  // its own entry or token has changed.
  q.changed.wait(lock, [&] { return entry->answered || token->cancelled; });
  if (!entry->answered) return std::nullopt;
  return std::move(entry->answer);
}

void Tell(LineQuestion notice) {
  Queue& q = TheQueue();
  auto entry = std::make_shared<Entry>();
  entry->question = std::move(notice);
  entry->question.kind = LineQuestion::Kind::Notice;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    entry->question.id = ++q.lastId;
    q.entries.push_back(entry);
  }
  Wake();
}

void CancelQuestions(const std::shared_ptr<CallToken>& token) {
  Queue& q = TheQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  token->cancelled = true;
  std::erase_if(q.entries, [&](const std::shared_ptr<Entry>& e) { return e->token == token; });
  q.changed.notify_all();
}

bool QuestionWaiting() {
  Queue& q = TheQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  return !q.entries.empty();
}

std::optional<LineQuestion> PeekQuestion() {
  Queue& q = TheQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  if (q.entries.empty()) return std::nullopt;
  // A copy; the entry stays at the front until AnswerQuestion is called with its id, notices
  // included, or its call is cancelled.
  return q.entries.front()->question;
}

void AnswerQuestion(uint64_t id, bool yes, std::string* text) {
  Queue& q = TheQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  // Found by id, since a cancel after PeekQuestion may have put another question at the front.
  const auto it =
      std::find_if(q.entries.begin(), q.entries.end(),
                   [&](const std::shared_ptr<Entry>& e) { return e->question.id == id; });
  if (it == q.entries.end()) {
    if (text) Secret().TakeFrom(*text);  // wiped all the same
    return;
  }
  // Holds the entry past the erase; for a notice the queue's pointer may be the last one.
  std::shared_ptr<Entry> entry = *it;
  q.entries.erase(it);
  entry->answer.yes = yes;
  if (text) entry->answer.text.TakeFrom(*text);
  entry->answered = true;
  q.changed.notify_all();
}

void SetNextCallLogin(const std::string& user, std::string password) {
  Queue& q = TheQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  q.nextLogin.user = user;
  q.nextLogin.password.TakeFrom(password);
}

CallLogin TakeNextCallLogin() {
  Queue& q = TheQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  CallLogin login;
  login.user = std::move(q.nextLogin.user);
  q.nextLogin.user.clear();
  login.password = q.nextLogin.password;
  // A login serves one call: the next take gets an empty user and password unless SetNextCallLogin
  // runs again.
  q.nextLogin.password.Wipe();
  return login;
}

}  // namespace platform::serial

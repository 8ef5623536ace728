// The dialer against scripted modem answers and keys, with time as an input.
#include "terminal/dialer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using terminal::DialAction;
using terminal::Dialer;

constexpr uint8_t kEsc = 27;

struct Logged {
  uint64_t atMs;
  DialAction action;
};

// What the modem says, or the key pressed, when a count-down pass of an
// attempt ends (attempt and pass both count from 1).
struct Cue {
  std::string answer;
  uint8_t key = 0;
};
using Script = std::map<std::pair<int, int>, Cue>;

struct DialRun {
  std::vector<Logged> log;
  Dialer::Outcome outcome = Dialer::Outcome::Running;
  uint8_t stopKey = 0;
  int attempts = 0;
  Dialer dialer;

  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const Logged& l : log)
      if (l.action.kind == DialAction::Send) out.push_back(l.action.text);
    return out;
  }
  std::vector<int> Dialled() const {
    std::vector<int> out;
    for (const Logged& l : log)
      if (l.action.kind == DialAction::ShowDialBox) out.push_back(l.action.entry);
    return out;
  }
  int Count(DialAction::Kind kind) const {
    int n = 0;
    for (const Logged& l : log) n += l.action.kind == kind;
    return n;
  }
};

terminal::DialList Entries() {
  terminal::DialList list = terminal::ParseDialingList({}, 2400);
  for (int n = 1; n <= terminal::kDialEntries; ++n)
    list[static_cast<size_t>(n - 1)] = {"Board " + std::to_string(n), std::to_string(100 + n),
                                        1200 * n, "user", "pw"};
  return list;
}

// Drives the dialer as the directory does: the modem's bytes and a key are
// handed over when a pass ends. Stops at the outcome or after maxAttempts.
DialRun Dial(Script script, std::vector<int> queued, int first, int maxAttempts = 10) {
  DialRun run;
  terminal::DialQueue marks{};
  for (int n : queued) marks[static_cast<size_t>(n)] = true;
  marks[static_cast<size_t>(first)] = true;
  uint64_t now = 10'000;
  int pass = 0;
  run.dialer.Start(Entries(), marks, first, "ATDT", now);
  for (int guard = 0; guard < 100'000; ++guard) {
    DialAction a;
    while (run.dialer.PollAction(a)) {
      if (a.kind == DialAction::ShowDialBox && ++run.attempts > maxAttempts) return run;
      if (a.kind == DialAction::ShowCount) pass = terminal::kCountdownSeconds + 1 - a.value;
      run.log.push_back({now, a});
    }
    run.outcome = run.dialer.Result();
    run.stopKey = run.dialer.StopKey();
    if (run.outcome != Dialer::Outcome::Running) return run;
    now = run.dialer.DeadlineMs();
    const auto cue = script.find({run.attempts, pass});
    if (cue != script.end() && run.dialer.ListensToLine()) {
      const std::string& bytes = cue->second.answer;
      run.dialer.OnBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now);
      if (cue->second.key && run.dialer.WantsKey()) run.dialer.OnKey(cue->second.key);
      script.erase(cue);
    }
    run.dialer.OnTime(now);
  }
  ADD_FAILURE() << "the dialer never finished";
  return run;
}

const std::string kEcho = "ATDT 101\r";
const std::string kLongEcho = "ATDT some.long.host.name.example\r";  // 33 characters

TEST(Dialer, ModemAnswers) {
  struct Case {
    const char* what;
    Script script;
    Dialer::Outcome outcome;
    int attempts;  // dial commands sent
    int tones;
  };
  using O = Dialer::Outcome;
  const Case cases[] = {
      {"connect", {{{1, 3}, {kEcho + "\r\nCONNECT 2400\r\n"}}}, O::Connected, 1, 1},
      {"connect in lower case after the C", {{{1, 1}, {"cONNECT"}}}, O::Connected, 1, 1},
      {"busy, then connect", {{{1, 2}, {"BUSY"}}, {{2, 1}, {"CONNECT"}}}, O::Connected, 2, 1},
      {"no carrier, then connect",
       {{{1, 2}, {"NO CARRIER"}}, {{2, 4}, {"CONNECT"}}},
       O::Connected,
       2,
       1},
      {"a long answer without result words", {{{1, 1}, {kLongEcho}}}, O::Connected, 1, 1},
      {"a long echo with NO CARRIER is no call",
       {{{1, 1}, {kLongEcho + "\r\nNO CARRIER\r\n"}}, {{2, 1}, {"CONNECT"}}},
       O::Connected,
       2,
       1},
      {"30 characters are not long",
       {{{1, 1}, {std::string(30, '.')}}, {{1, 2}, {"CONNECT"}}},
       O::Connected,
       1,
       1},
      {"Esc", {{{1, 5}, {"", kEsc}}}, O::Stopped, 1, 0},
      {"Esc after CONNECT in the same pass", {{{1, 2}, {"CONNECT", kEsc}}}, O::Stopped, 1, 1},
      {"Space moves on", {{{1, 2}, {"", ' '}}, {{2, 1}, {"CONNECT"}}}, O::Connected, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DialRun run = Dial(c.script, {}, 1, 2);
    EXPECT_EQ(run.outcome, c.outcome);
    EXPECT_EQ(run.Count(DialAction::ConnectTones), c.tones);
    // Each attempt sends its dial command and then the CR that stops it.
    std::vector<std::string> expected;
    for (int i = 0; i < c.attempts; ++i) {
      expected.push_back("ATDT 101\r");
      expected.push_back("\r");
    }
    EXPECT_EQ(run.Sent(), expected);
  }
}

TEST(Dialer, AnExtendedKeyStopsTheRun) {
  // An extended key reads as 0 first: it stops the run like any key but Space.
  Dialer d;
  terminal::DialQueue marks{};
  marks[3] = true;
  d.Start(Entries(), marks, 3, "ATDP", 0);
  uint64_t now = 0;
  while (!d.ListensToLine()) d.OnTime(now = d.DeadlineMs());
  d.OnKey(0);
  d.OnKey(' ');  // only the first key of a pass counts
  EXPECT_FALSE(d.WantsKey());
  d.OnTime(now = d.DeadlineMs());
  EXPECT_EQ(d.Result(), Dialer::Outcome::Stopped);
  EXPECT_EQ(d.StopKey(), 0);
  EXPECT_EQ(d.Tries(3), 1);
}

TEST(Dialer, CountdownRunsOutThenRedialsWithTheTimesOfEachStep) {
  const DialRun run = Dial({}, {}, 7, 2);
  ASSERT_EQ(run.attempts, 3);  // stopped at the third box
  EXPECT_EQ(run.Dialled(), (std::vector<int>{7, 7}));
  const uint64_t t0 = run.log.front().atMs;
  std::vector<std::pair<uint64_t, DialAction::Kind>> firstAttempt;
  std::vector<int32_t> counts;
  for (const Logged& l : run.log) {
    if (l.action.kind == DialAction::ShowCount && l.atMs < t0 + 47'000) {
      counts.push_back(l.action.value);
      continue;
    }
    if (l.atMs - t0 < 47'000) firstAttempt.push_back({l.atMs - t0, l.action.kind});
  }
  using K = DialAction;
  const std::vector<std::pair<uint64_t, DialAction::Kind>> expected = {
      {0, K::ShowDialBox},     {500, K::ArmLogin}, {1000, K::FlushReceive}, {1000, K::ShowTries},
      {1000, K::ReopenPort},   {1500, K::Send},    {46'500, K::Send},  // the CR after pass 45
      {46'500, K::ShowDialBox}};
  EXPECT_EQ(firstAttempt, expected);
  ASSERT_EQ(counts.size(), 45u);
  EXPECT_EQ(counts.front(), 45);
  EXPECT_EQ(counts.back(), 1);
  // The port reopens at the entry's speed, and the tries go on counting.
  for (const Logged& l : run.log)
    if (l.action.kind == DialAction::ReopenPort) {
      EXPECT_EQ(l.action.value, 7 * 1200);
    }
  EXPECT_EQ(run.dialer.Tries(7), 2);
}

TEST(Dialer, AnswerIsJudgedOnceTheModemPauses) {
  // "NO CARRIER" split over two deliveries 10 ms apart: the long answer is not
  // taken for a call while the rest is still coming.
  terminal::DialQueue marks{};
  marks[1] = true;
  Dialer d;
  d.Start(Entries(), marks, 1, "ATDT", 0);
  uint64_t now = 0;
  while (!d.ListensToLine()) d.OnTime(now = d.DeadlineMs());
  now = d.DeadlineMs();
  const std::string head = kLongEcho + "\r\nNO CA", tail = "RRIER\r\n";
  d.OnBytes(reinterpret_cast<const uint8_t*>(head.data()), head.size(), now);
  d.OnTime(now);
  EXPECT_EQ(d.DeadlineMs(), now + 30);
  d.OnBytes(reinterpret_cast<const uint8_t*>(tail.data()), tail.size(), now + 10);
  d.OnTime(now + 30);
  EXPECT_NE(d.Answer(), "CONNECT");
  DialAction a;
  int tones = 0;
  while (d.PollAction(a)) tones += a.kind == DialAction::ConnectTones;
  EXPECT_EQ(tones, 0);
  EXPECT_EQ(d.Result(), Dialer::Outcome::Running);  // on to the next attempt
}

TEST(Dialer, QueueOrderStartsAtTheChosenEntryThenAscendsAndWraps) {
  Script busy;
  for (int attempt = 1; attempt <= 6; ++attempt) busy[{attempt, 1}] = {"BUSY"};
  const DialRun run = Dial(busy, {5, 20, 49}, 30, 6);
  EXPECT_EQ(run.Dialled(), (std::vector<int>{30, 49, 5, 20, 30, 49}));

  terminal::DialQueue q{};
  q[50] = true;
  EXPECT_EQ(terminal::NextQueuedEntry(q, 50), 50);  // the only one, again
  EXPECT_EQ(terminal::NextQueuedEntry(q, 0), 50);
  q[1] = true;
  EXPECT_EQ(terminal::NextQueuedEntry(q, 50), 1);
  EXPECT_EQ(terminal::NextQueuedEntry(terminal::DialQueue{}, 10), 0);
}

}  // namespace

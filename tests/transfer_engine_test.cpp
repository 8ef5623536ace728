// The transfer engines on their own: names from the other side, and pairs of
// our own sender and receiver over a line that corrupts and drops bytes,
// with time that passes only in the test.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "comms/xfer/memory_store.h"
#include "comms/xfer/xymodem.h"
#include "comms/xfer/zmodem.h"

namespace {

using namespace comms::xfer;

TEST(TransferNames, ReceivedNamesBecomePlainNamesOrNothing) {
  const struct {
    const char* raw;
    const char* plain;
  } kCases[] = {
      {"file.zip", "file.zip"},
      {"with space.txt", "with space.txt"},
      {"/etc/passwd", "passwd"},
      {"../../.ssh/authorized_keys", "authorized_keys"},
      {"C:\\DL\\GAME.ZIP", "GAME.ZIP"},
      {"dir/", ""},
      {"..", ""},
      {".", ""},
      {"...", ""},
      {".profile", "profile"},
      {"-rf", "rf"},
      {" - .x ", "x"},
      {"bad\x01\x1b[2Jname", "bad[2Jname"},
      {"", ""},
      {"  ", ""},
      // The program's files, in any case and any folder, however dressed.
      {"TAVOTERM.DEF", ""},
      {"C:\\TAVO\\tavoterm.lst", ""},
      {"../Tavoterm.Mco", ""},
      {"/x/TAVOTERM.LGO", ""},
      {".MAINFONT.FNT", ""},
      {"-mainfont.fnt ", ""},
      {"TVOSWP$1.22", ""},
      {"tvoswp$1.3", ""},
      {"SWAP.$$$", ""},
      {"BOGUS", ""},
      {"BOGUS.XXX", ""},
      {"TEST.TST", ""},
      {"TAVOTERM.DEF\x1b", ""},
      // Near misses are ordinary names.
      {"TAVOTERM.DEF.BAK", "TAVOTERM.DEF.BAK"},
      {"TVOSWP$1.", "TVOSWP$1."},
      {"MYBOGUS", "MYBOGUS"},
  };
  for (const auto& c : kCases) EXPECT_EQ(CheckHostFileName(c.raw).name, c.plain) << c.raw;
  EXPECT_EQ(CheckHostFileName("tavoterm.def").refusal, comms::NameRefusal::ProgramFile);
  EXPECT_EQ(CheckHostFileName("..").refusal, comms::NameRefusal::Unusable);
  EXPECT_EQ(CheckHostFileName(std::string(4096, 'a')).name.size(), 255u);
  // A limit that cuts a longer name down to a program file's name refuses it.
  EXPECT_EQ(CheckHostFileName("TAVOTERM.DEFX", 12).refusal, comms::NameRefusal::ProgramFile);
}

// Bytes from one side to the other, each corrupted or dropped at the rate.
class FaultyWire {
 public:
  FaultyWire(uint32_t seed, int oneIn) : rng_(seed), oneIn_(oneIn) {}
  void Carry(std::string& from, Engine& to, uint64_t now, size_t max) {
    const size_t n = std::min(max, from.size());
    std::string bytes;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t roll = oneIn_ ? rng_() % static_cast<uint32_t>(oneIn_) : 1;
      if (roll == 0) {
        if (rng_() & 1) continue;                    // dropped
        bytes.push_back(static_cast<char>(rng_()));  // corrupted
      } else {
        bytes.push_back(from[i]);
      }
    }
    from.erase(0, n);
    if (!bytes.empty())
      to.Receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now);
  }

 private:
  std::mt19937 rng_;
  int oneIn_;
};

// Runs the pair until both end; time moves 1 ms a step while bytes flow
// (512 bytes a step each way) and jumps to the next deadline when nothing does.
void RunPair(Engine& sender, Engine& receiver, FaultyWire& down, FaultyWire& up) {
  uint64_t now = 1;
  sender.Start(now);
  receiver.Start(now);
  for (int step = 0; step < 2000000 && !(sender.Finished() && receiver.Finished()); ++step) {
    const bool moving = !sender.Output().empty() || !receiver.Output().empty();
    sender.TakePurge();  // the engine has already dropped what it queued; no wire holds more
    down.Carry(sender.Output(), receiver, now, 512);
    up.Carry(receiver.Output(), sender, now, 512);
    sender.Poll(now);
    receiver.Poll(now);
    // What a timer has just queued goes out before time jumps on.
    if (moving || !sender.Output().empty() || !receiver.Output().empty()) {
      ++now;
    } else {
      uint64_t next = UINT64_MAX;
      for (Engine* e : {&sender, &receiver}) {
        if (!e->Finished() && e->Deadline() != 0) next = std::min(next, e->Deadline());
      }
      if (next == UINT64_MAX) break;
      now = std::max(now + 1, next);
    }
  }
  // A side left waiting on the other, which has ended, ends by its own limits.
  ASSERT_TRUE(sender.Finished());
  ASSERT_TRUE(receiver.Finished());
}

struct Kind {
  const char* name;
  bool zmodem;
  xymodem::Options options;
};

std::unique_ptr<Engine> Sender(const Kind& k, FileStore& s) {
  if (k.zmodem) return std::make_unique<zmodem::Sender>(s, zmodem::SendOptions{});
  return std::make_unique<xymodem::Sender>(s, k.options);
}
std::unique_ptr<Engine> Receiver(const Kind& k, FileStore& s) {
  if (k.zmodem) return std::make_unique<zmodem::Receiver>(s, zmodem::ReceiveOptions{});
  return std::make_unique<xymodem::Receiver>(s, k.options);
}

const Kind kKinds[] = {
    {"Xmodem", false, {false, false, false, true, "got.bin"}},
    {"Xmodem1K", false, {false, true, false, true, "got.bin"}},
    {"Xmodem1KG", false, {false, true, true, true, "got.bin"}},
    {"Ymodem", false, {true, true, false, true, ""}},
    {"YmodemG", false, {true, true, true, true, ""}},
    {"Zmodem", true, {}},
};

// Every transfer ends with the file whole, or with a failure and no file
// taken as complete. Those that can send again must get through.
TEST(TransferFaults, OneByteInAThousandCorruptedOrDropped) {
  for (const Kind& k : kKinds) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      std::mt19937 rng(seed);
      std::string data(40000, '\0');
      for (char& c : data) c = static_cast<char>(rng());
      MemoryStore from, to;
      from.outgoing = {{"file.bin", data}};
      to.keepPartial = k.zmodem;
      auto s = Sender(k, from);
      auto r = Receiver(k, to);
      FaultyWire down(seed * 7, 1000), up(seed * 11, 1000);
      RunPair(*s, *r, down, up);
      const std::string name = k.zmodem || k.options.ymodem ? "file.bin" : "got.bin";
      const auto it = to.received.find(name);
      const bool complete = it != to.received.end() && it->second.complete;
      const std::string how = std::string(k.name) + " seed " + std::to_string(seed);
      if (complete) {
        const std::string& got = it->second.data;
        ASSERT_GE(got.size(), data.size()) << how;
        EXPECT_TRUE(got.compare(0, data.size(), data) == 0) << how;
      }
      EXPECT_EQ(r->Result() == Outcome::Succeeded, complete) << how;
      if (!k.options.streaming) {
        EXPECT_TRUE(complete) << how << ": a protocol that resends failed";
      }
    }
  }
}

// A clean line moves a batch of files, empty ones too, whole, and without a
// single resend (a streaming receiver that mistook one subpacket for the
// next would still get the file there, but only by asking again).
TEST(TransferFaults, CleanLineMovesABatch) {
  for (const Kind& k : {kKinds[3], kKinds[4], kKinds[5]}) {
    MemoryStore from, to;
    from.outgoing = {{"a", ""}, {"b b", std::string(1025, 'x')}, {"c", std::string(70000, 'y')}};
    auto s = Sender(k, from);
    auto r = Receiver(k, to);
    FaultyWire down(1, 0), up(2, 0);
    RunPair(*s, *r, down, up);
    EXPECT_EQ(s->Result(), Outcome::Succeeded) << k.name;
    EXPECT_EQ(r->Result(), Outcome::Succeeded) << k.name;
    EXPECT_EQ(s->Status().errors, 0u) << k.name;
    EXPECT_EQ(r->Status().errors, 0u) << k.name;
    for (const auto& [name, data] : from.outgoing) {
      EXPECT_TRUE(to.received[name].complete && to.received[name].data == data) << k.name << name;
    }
  }
}

// ZMODEM resumes a file cut off earlier; our receiver never runs a command.
TEST(TransferFaults, ZmodemResumeAndNoCommands) {
  MemoryStore from, to;
  to.keepPartial = true;
  const std::string data(50000, 'z');
  from.outgoing = {{"r.bin", data}};
  to.received["r.bin"] = {std::string(20000, 'p'), 0, false};
  zmodem::SendOptions so;
  so.resume = true;
  zmodem::Sender s(from, so);
  zmodem::Receiver r(to, zmodem::ReceiveOptions{});
  FaultyWire down(1, 0), up(2, 0);
  RunPair(s, r, down, up);
  EXPECT_EQ(to.received["r.bin"].data, std::string(20000, 'p') + data.substr(20000));

  // A ZCOMMAND is answered ZCOMPL with a failure, and no file appears.
  zmodem::Encoder enc;
  MemoryStore none;
  zmodem::Receiver r2(none, zmodem::ReceiveOptions{});
  r2.Start(0);
  r2.Output().clear();
  std::string cmd = enc.Binary(zmodem::ZCOMMAND, {}, false);
  const std::string text = "rm -rf /";
  enc.Data(cmd, reinterpret_cast<const uint8_t*>(text.data()), text.size(), zmodem::ZCRCW, false);
  r2.Receive(reinterpret_cast<const uint8_t*>(cmd.data()), cmd.size(), 1);
  const std::string compl_ = enc.Hex(zmodem::ZCOMPL, {1, 0, 0, 0});
  EXPECT_NE(r2.Output().find(compl_.substr(0, 20)), std::string::npos);
  EXPECT_TRUE(none.received.empty());
}

// Hex headers end in any of the endings peers use, and a header split over
// many reads is still seen.
TEST(TransferFaults, ZmodemHeadersWithOddEndingsAndSplitReads) {
  for (const char* ending : {"\x0a", "\x8a", "\x0d\x0a", "\x0d\x8a"}) {
    MemoryStore store;
    zmodem::Receiver r(store, zmodem::ReceiveOptions{});
    r.Start(0);
    r.Output().clear();
    std::string hdr = zmodem::Encoder().Hex(zmodem::ZRQINIT, {});
    hdr = hdr.substr(0, hdr.find('\r')) + ending;
    for (char c : hdr) r.Receive(reinterpret_cast<const uint8_t*>(&c), 1, 1);
    // ZRQINIT is answered with ZRINIT.
    EXPECT_NE(r.Output().find("**\x18"
                              "B01"),
              std::string::npos)
        << int(ending[0]);
  }
}

// A NAK cuts off what is still queued of the block, and the block goes
// again whole only once the receiver has been quiet a while: a receiver
// that drains its input (lrzsz gives up after 1000 bytes) would otherwise
// meet the resend midway and NAK it too, for ever.
TEST(TransferFaults, NakedBlockGoesAgainWholeOnceTheReceiverIsQuiet) {
  MemoryStore store;
  store.outgoing = {{"f", std::string(3000, 'z')}};
  xymodem::Options oneK;
  oneK.oneK = true;
  xymodem::Sender s(store, oneK);
  const uint8_t c = 'C', nak = 0x15, ack = 0x06;
  s.Start(0);
  s.Receive(&c, 1, 0);
  s.Poll(100);
  const std::string block1 = s.Output();
  ASSERT_EQ(block1.size(), 1029u);  // STX, number, its complement, 1024 bytes, CRC
  s.Output().erase(0, 200);         // the line has taken a little of it
  s.TakePurge();

  s.Receive(&nak, 1, 150);
  EXPECT_TRUE(s.Output().empty());
  EXPECT_TRUE(s.TakePurge());
  s.Poll(1000);
  s.Receive(&nak, 1, 1100);  // still draining
  s.Poll(2500);
  EXPECT_TRUE(s.Output().empty()) << "resent while the receiver was not quiet";
  s.Poll(2600);
  EXPECT_EQ(s.Output(), block1);
  s.Output().clear();

  s.Receive(&ack, 1, 2700);
  ASSERT_GE(s.Output().size(), 3u);
  EXPECT_EQ(static_cast<uint8_t>(s.Output()[1]), 2) << "the next block follows the ACK";
  EXPECT_EQ(s.Status().errors, 1u);
}

}  // namespace

// A ZMODEM receiver whose sender has gone gives up 30 s after the last valid
// frame, whether it was waiting for a file, in the middle of one, or hearing
// only noise.
TEST(TransferFaults, ZmodemReceiverGivesUpThirtySecondsAfterTheLastFrame) {
  zmodem::Encoder enc;
  std::string offer = enc.Hex(zmodem::ZRQINIT, {}) + enc.Binary(zmodem::ZFILE, {}, true);
  const std::string info = std::string("f.bin") + '\0' + "100000 0 0" + '\0';
  enc.Data(offer, reinterpret_cast<const uint8_t*>(info.data()), info.size(), zmodem::ZCRCW, true);
  offer += enc.Binary(zmodem::ZDATA, zmodem::PosHeader(0), true);
  enc.Data(offer, reinterpret_cast<const uint8_t*>("hello"), 5, zmodem::ZCRCG, true);
  const struct {
    const char* what;
    std::string before;  // what the sender said at 1000 ms before it went
    bool noise;          // then a stray byte now and then
  } kCases[] = {{"nothing ever", "", false},
                {"in a file", offer, false},
                {"in a file, then noise", offer, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    MemoryStore store;
    store.keepPartial = true;
    zmodem::Receiver r(store, zmodem::ReceiveOptions{});
    uint64_t now = 0;
    r.Start(now);
    const uint64_t lastFrame = c.before.empty() ? 0 : 1000;
    // Time moves in steps of 100 ms, for five minutes at most.
    for (; !r.Finished() && now < 300000; now += 100) {
      if (now == 1000)
        r.Receive(reinterpret_cast<const uint8_t*>(c.before.data()), c.before.size(), now);
      if (c.noise && now > 1000 && now % 700 == 0) {
        const uint8_t stray = 'x';
        r.Receive(&stray, 1, now);
      }
      r.Output().clear();
      r.Poll(now);
    }
    now -= 100;  // when it ended
    EXPECT_TRUE(r.Finished());
    EXPECT_EQ(r.Result(), Outcome::Failed);
    EXPECT_EQ(r.Status().status, kXferTimedOut);
    EXPECT_GE(now, lastFrame + 30000);
    EXPECT_LE(now, lastFrame + 30000) << "gave up " << now - lastFrame << " ms after";
  }
}

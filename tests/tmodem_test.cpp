// The T-MODEM engines against a host written from the protocol's description,
// on a simulated line whose clock runs only while both ends wait: every size
// both ways, the block schedule, bad blocks anywhere (the last one included),
// aborts from either side, a vanished sender, a full disk.
#include "comms/tmodem.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "support/tmodem_peer.h"

namespace {

using namespace comms::tmodem;
using tavotest::PeerLog;
using tavotest::SimLine;

class MemoryFile : public TransferFile {
 public:
  std::vector<uint8_t> data;
  int64_t writeLimit = -1;  // writes reaching past this fail (a full disk)

  int64_t ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    if (offset >= data.size()) return 0;
    const size_t n = std::min<size_t>(out.size(), data.size() - offset);
    std::copy_n(data.begin() + static_cast<ptrdiff_t>(offset), n, out.begin());
    return static_cast<int64_t>(n);
  }
  bool WriteAt(uint64_t offset, std::span<const uint8_t> bytes) override {
    if (writeLimit >= 0 && offset + bytes.size() > static_cast<uint64_t>(writeLimit)) return false;
    if (data.size() < offset + bytes.size()) data.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<ptrdiff_t>(offset));
    return true;
  }
};

// The driver's part, on the simulated line: what the graphics driver does
// with the port, the clock and the keyboard.
void RunTerminal(Engine& e, SimLine::End& line, bool streams,
                 const std::function<bool(const Engine&)>& pressEscape = {}) {
  bool escaped = false;
  auto keys = [&] {
    if (!escaped && pressEscape && pressEscape(e)) {
      escaped = true;
      e.OnEscape(line.Ticks());
    }
  };
  while (!e.Finished()) {
    if (e.TakeFlushRequest()) line.Flush();
    const auto out = e.Output();
    if (!out.empty()) {
      line.Write(out[0]);
      e.Sent(1, line.Ticks());
      if (streams) {
        keys();
        if (const auto b = line.Poll()) e.OnByte(*b, line.Ticks());
      }
      continue;
    }
    const Wait w = e.NextWait();
    if (w.kind == Wait::Byte) {
      const auto b = line.Read(w.seconds);
      if (b)
        e.OnByte(*b, line.Ticks());
      else
        e.OnTimeout(line.Ticks());
      keys();
    } else if (w.kind == Wait::Delay) {
      line.Delay(w.seconds);
      e.OnDelayDone(line.Ticks());
    } else {
      ADD_FAILURE() << "engine neither sends nor waits";
      break;
    }
  }
  for (uint8_t b : e.Output()) line.Write(b);
  line.Vanish();
}

struct Transfer {
  PeerLog peer;
  Outcome outcome;
  bool keep = false;
  std::vector<uint8_t> file;
  double seconds = 0;  // on the line's clock
};

// The terminal receives `file` from the host.
Transfer Receive(const std::vector<uint8_t>& file, tavotest::SenderOptions options = {},
                 std::function<bool(const Engine&)> escape = {}, int64_t writeLimit = -1) {
  SimLine line;
  auto host = std::async(std::launch::async, [&] {
    PeerLog log = tavotest::PeerSendFile(line.end(1), file, options);
    line.end(1).Vanish();
    return log;
  });
  MemoryFile out;
  out.writeLimit = writeLimit;
  Receiver r(out, "TEST.BIN", line.Ticks());
  RunTerminal(r, line.end(0), false, escape);
  Transfer run{host.get(), r.outcome(), r.KeepFile(), out.data, line.Now()};
  return run;
}

// The terminal sends `file` to the host.
Transfer Send(const std::vector<uint8_t>& file, tavotest::ReceiverOptions options = {},
              std::function<bool(const Engine&)> escape = {}) {
  SimLine line;
  auto host = std::async(std::launch::async, [&] {
    PeerLog log = tavotest::PeerReceiveFile(line.end(1), options);
    line.end(1).Vanish();
    return log;
  });
  MemoryFile in;
  in.data = file;
  Sender s(in, static_cast<uint32_t>(file.size()), "TEST.BIN");
  RunTerminal(s, line.end(0), true, escape);
  Transfer run{host.get(), s.outcome(), false, {}, line.Now()};
  // Whatever the host answered has been read: a byte left over would be the
  // command loop's next opcode (an end byte 0xFE reads as 254, leave graphics).
  EXPECT_EQ(line.Unread(0), 0u);
  return run;
}

std::vector<uint32_t> Lengths(const PeerLog& log) {
  std::vector<uint32_t> out;
  for (const auto& b : log.blocks) out.push_back(b.length);
  return out;
}

// 1 MiB goes both ways over the real port in the driver's tests; here it
// would cost seconds in the sanitizer build for nothing the others miss.
const size_t kSizes[] = {0, 1, 100, 1023, 1024, 1025, 4096, 100 * 1024};

TEST(Tmodem, EverySizeArrivesIdenticalWhenTheTerminalReceives) {
  for (size_t size : kSizes) {
    SCOPED_TRACE(size);
    const auto file = tavotest::TestFile(size);
    const Transfer run = Receive(file);
    EXPECT_EQ(run.outcome, Outcome::Completed);
    EXPECT_EQ(run.peer.answer, std::optional<uint8_t>(kEnd));
    EXPECT_EQ(run.keep, size > 0);  // an empty file is not kept
    if (size > 0) {
      EXPECT_TRUE(run.file == file);
    }
    EXPECT_TRUE(run.peer.resumes.empty());
  }
}

TEST(Tmodem, EverySizeArrivesIdenticalWhenTheTerminalSends) {
  for (size_t size : kSizes) {
    SCOPED_TRACE(size);
    const auto file = tavotest::TestFile(size);
    const Transfer run = Send(file);
    // A sent empty file is confirmed too: the terminal reads the end byte.
    EXPECT_EQ(run.outcome, Outcome::Completed);
    EXPECT_EQ(run.peer.announcedSize, size);
    EXPECT_TRUE(run.peer.received == file);
    EXPECT_TRUE(run.peer.resumes.empty());
  }
}

TEST(Tmodem, BlockScheduleEndsWithAShortOrEmptyLastBlock) {
  struct Case {
    size_t size;
    std::vector<uint32_t> lengths;
  };
  const Case cases[] = {
      {100, {100}},
      {1024, {1024, 0}},
      {1025, {1024, 1}},
      {18432 + 5, {1024, 1024, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 5}},
      {18432, {1024, 1024, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 0}},
      {18432 + 4096 + 100, {1024, 1024, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 4096, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const Transfer run = Send(tavotest::TestFile(c.size));
    EXPECT_EQ(Lengths(run.peer), c.lengths);
    ASSERT_FALSE(run.peer.blocks.empty());
    EXPECT_EQ(run.peer.blocks.back().type, kLastBlock);
    for (size_t i = 0; i + 1 < run.peer.blocks.size(); ++i)
      EXPECT_EQ(run.peer.blocks[i].type, kBlock);
  }
}

// Block 3 starts at 2048: the report names that offset and the sender comes
// back with 512-byte blocks, in both directions.
TEST(Tmodem, CorruptedThirdBlockResumesAt2048WithSmallBlocks) {
  const auto file = tavotest::TestFile(20000);
  const Transfer received = Receive(file, {.corruptBlock = 3});
  EXPECT_EQ(received.outcome, Outcome::Completed);
  EXPECT_TRUE(received.file == file);
  EXPECT_EQ(received.peer.resumes, std::vector<uint32_t>{2048});
  // The host's log: 1024, 1024, the bad block, anything streamed behind it,
  // then from 2048: three of 512, four of 1024.
  const auto& blocks = received.peer.blocks;
  auto resumed = std::find_if(blocks.begin() + 3, blocks.end(),
                              [](const auto& b) { return b.offset == 2048; });
  ASSERT_NE(resumed, blocks.end());
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(resumed[i].length, i < 3 ? 512u : 1024u) << "block " << i << " after the resume";

  const Transfer sent = Send(file, {.corruptBlock = 3});
  EXPECT_EQ(sent.outcome, Outcome::Completed);
  EXPECT_TRUE(sent.peer.received == file);
  EXPECT_EQ(sent.peer.resumes, std::vector<uint32_t>{2048});
  const auto lengths = Lengths(sent.peer);
  const std::vector<uint32_t> head(lengths.begin() + 2, lengths.begin() + 9);
  EXPECT_EQ(head, (std::vector<uint32_t>{512, 512, 512, 1024, 1024, 1024, 1024}));
}

// A bad last block (1500 bytes: 1024, then a last block of 476) and a bad
// report that stops the sender in the middle of its last block (block 4 of a
// 10 KiB file is bad while block 6, the last, streams): both are resent.
TEST(Tmodem, BadLastBlocksAreSentAgain) {
  for (int corrupt : {2}) {
    const auto file = tavotest::TestFile(1500);
    const Transfer received = Receive(file, {.corruptBlock = corrupt});
    EXPECT_EQ(received.outcome, Outcome::Completed);
    EXPECT_TRUE(received.file == file);
    EXPECT_EQ(received.peer.resumes, std::vector<uint32_t>{1024});
    const Transfer sent = Send(file, {.corruptBlock = corrupt});
    EXPECT_EQ(sent.outcome, Outcome::Completed);
    EXPECT_TRUE(sent.peer.received == file);
    EXPECT_EQ(sent.peer.resumes, std::vector<uint32_t>{1024});
  }
  const auto file = tavotest::TestFile(10 * 1024);
  const Transfer sent = Send(file, {.corruptBlock = 4});
  EXPECT_EQ(sent.outcome, Outcome::Completed);
  EXPECT_TRUE(sent.peer.received == file);
  EXPECT_EQ(sent.peer.resumes, std::vector<uint32_t>{4096});
}

TEST(Tmodem, EscapeOnEitherSideEndsWithAnAbortBlock) {
  const auto file = tavotest::TestFile(64 * 1024);
  auto pastFirstBlocks = [](const Engine& e) { return e.Position() >= 4096; };

  // Terminal receiving, Esc pressed: the host turns its next block into an
  // abort block, and the partial file goes.
  const Transfer r = Receive(file, {}, pastFirstBlocks);
  EXPECT_EQ(r.outcome, Outcome::Aborted);
  EXPECT_FALSE(r.keep);
  EXPECT_EQ(r.peer.blocks.back().type, kAbortBlock);

  // Terminal sending, Esc pressed.
  const Transfer s = Send(file, {}, pastFirstBlocks);
  EXPECT_EQ(s.outcome, Outcome::Aborted);
  EXPECT_EQ(s.peer.blocks.back().type, kAbortBlock);
  EXPECT_LT(s.peer.received.size(), file.size());

  // The host asks the terminal to stop (its own Esc) and the host stops by
  // itself with an abort block.
  const Transfer asked = Send(file, {.abortAfterBlocks = 2});
  EXPECT_EQ(asked.outcome, Outcome::Aborted);
  EXPECT_EQ(asked.peer.blocks.back().type, kAbortBlock);
  const Transfer hostAbort = Receive(file, {.abortAfterBlocks = 3});
  EXPECT_EQ(hostAbort.outcome, Outcome::Aborted);
  EXPECT_FALSE(hostAbort.keep);
}

// A sender that vanishes in mid-file, or in mid-block, or before the size:
// the receive ends on its own within a bounded time and keeps nothing.
TEST(Tmodem, VanishedSenderEndsTheReceive) {
  const auto file = tavotest::TestFile(64 * 1024);
  for (int64_t vanishAt : {0, 3, 5000, 9000}) {
    SCOPED_TRACE(vanishAt);
    const Transfer run = Receive(file, {.vanishAfterBytes = vanishAt});
    EXPECT_NE(run.outcome, Outcome::Completed);
    EXPECT_FALSE(run.keep);
    EXPECT_LE(run.seconds, Receiver::kAbandonSeconds + 10);
  }
}

TEST(Tmodem, FullDiskEndsTheReceiveAsAnAbort) {
  const auto file = tavotest::TestFile(64 * 1024);
  const Transfer run = Receive(file, {}, {}, /*writeLimit=*/5000);
  EXPECT_EQ(run.outcome, Outcome::Aborted);
  EXPECT_FALSE(run.keep);
  EXPECT_EQ(run.peer.blocks.back().type, kAbortBlock);
}

TEST(Tmodem, SilentOrWrongPeerStartsNothing) {
  MemoryFile f;
  f.data = tavotest::TestFile(10);
  Sender s(f, 10, "X");
  s.OnByte('A', 0);  // not the ready byte
  EXPECT_EQ(s.outcome(), Outcome::NotStarted);
  EXPECT_TRUE(s.Output().empty());
  Sender late(f, 10, "X");
  late.OnTimeout(0);
  EXPECT_EQ(late.outcome(), Outcome::NotStarted);

  MemoryFile g;
  Receiver r(g, "X", 0);
  r.Sent(1, 0);  // the ready byte
  r.OnByte(kSizeHeader, 0);
  r.OnByte(7, 0);
  r.OnTimeout(0);  // the size never completes: no end byte
  EXPECT_EQ(r.outcome(), Outcome::NotStarted);
  EXPECT_TRUE(r.Output().empty());
  EXPECT_FALSE(r.KeepFile());
}

// A length field above 4096 counts as 4096; the CRC still covers the length
// bytes as they came.
TEST(Tmodem, OverlongLengthIsTakenAs4096) {
  MemoryFile out;
  Receiver r(out, "X", 0);
  r.Sent(1, 0);
  for (uint8_t b : {kSizeHeader, uint8_t{0x00}, uint8_t{0x20}, uint8_t{0}, uint8_t{0}})
    r.OnByte(b, 0);  // size 8192
  const auto data = tavotest::TestFile(4096);
  const uint16_t crc = BlockCrc(kBlock, 0x13, 0x88, data, 4096);  // length 5000
  r.OnByte(kBlock, 0);
  r.OnByte(0x13, 0);
  r.OnByte(0x88, 0);
  for (uint8_t b : data) r.OnByte(b, 0);
  r.OnByte(static_cast<uint8_t>(crc >> 8), 0);
  r.OnByte(static_cast<uint8_t>(crc), 0);
  EXPECT_EQ(r.Position(), 4096u);
  EXPECT_TRUE(out.data == data);
  EXPECT_TRUE(r.Output().empty());  // no bad-block report
}

}  // namespace

// The serial kit over a scripted line.
#include "comms/kit.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/serial.h"
#include "platform/system.h"
#include "support/fake_line.h"

namespace {

using comms::KitStatus;
using tavotest::FakeLine;
using tavotest::InstallFakeLine;

// Runs the kit against a fake line on COM2 whose write room, input and CTS the tests set by hand,
// then compares what the line received with what the kit was asked to send. Two rings sit between
// caller and line: a write fills the output ring and waits when it is full, a read empties the
// input ring, and kit calls move bytes between rings and line as they go. KitStatus gives the
// outcome of the call just made, so it has to be read before the next one. The fixture installs
// the line, but each test opens the port itself.
constexpr int kCom2 = 2;
// Handles count from zero and COM numbers from one, so COM2 is handle 1 and COM3 is handle 2.
constexpr comms::PortHandle kPort = kCom2 - 1;
constexpr size_t kRing = 4096;

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    comms::InitKit();
    // The key queue outlives a test, and WaitHookStopsAWaitForRoom counts on finding just its own
    // three keys there.
    platform::ClearKeys();
    line = InstallFakeLine(kCom2);
  }
  void TearDown() override {
    // Tests may end with the port still open, so the kit is reset while its line is still
    // installed; the line goes afterwards.
    comms::InitKit();
    platform::serial::SetComLine(kCom2, nullptr);
  }
  comms::PortHandle Open() {
    comms::PortHandle p = comms::OpenPort(kPort, 38400);
    EXPECT_EQ(KitStatus(), 0);
    EXPECT_EQ(p, kPort);
    return p;
  }
  // Not deleted by the tests: TearDown takes the line off COM2, and the pointer must not be used
  // after that.
  FakeLine* line;
};

// The bytes run through all 256 values, and i / 256 shifts each block by one, so a lost or
// repeated block shows: index 0 gives 0, index 256 gives 1793, which is 1 as a byte.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 256);
  return s;
}

TEST_F(KitTest, OutputRingHolds4096AndDropsTheRestAfterTheTimeout) {
  comms::PortHandle p = Open();
  // With no room on the line, the 5000 bytes can go to the ring alone: 4096 fit and 904 wait until
  // the timeout.
  line->writeRoom = 0;
  const std::string data = Pattern(kRing + 904);
  comms::WriteTextWait(p, data, 2);
  EXPECT_EQ(KitStatus(), comms::kKitTimeout);
  EXPECT_TRUE(line->output.empty());
  EXPECT_FALSE(comms::TransmitterIdle(p));

  // One more byte finds no room either and is dropped.
  comms::WriteByteWait(p, 'X', 1);
  EXPECT_EQ(KitStatus(), comms::kKitTimeout);

  // The largest size_t, in effect no limit on what the line takes.
  line->writeRoom = static_cast<size_t>(-1);
  comms::DrainOutput(p, 18);
  EXPECT_EQ(KitStatus(), 0);
  EXPECT_EQ(line->output, data.substr(0, kRing));
  EXPECT_TRUE(comms::TransmitterIdle(p));
}

TEST_F(KitTest, InputRingTakes4096AndTheLineKeepsTheRestInOrder) {
  comms::PortHandle p = Open();
  // The last byte has the value ReadByte also returns when nothing waits. With it the data is 5001
  // bytes, so 4096 fill the ring and 905 stay on the line.
  const std::string data = Pattern(kRing + 904) + "\xFF";
  line->input.assign(data.begin(), data.end());
  EXPECT_EQ(comms::BytesWaiting(p), kRing);
  EXPECT_EQ(line->input.size(), 905u);

  std::string got;
  for (;;) {
    uint8_t b = comms::ReadByte(p);
    // The status ends the loop, not the value, since 255 is also valid data. Reading makes room in
    // the ring, which is refilled from the line as the loop goes on.
    if (KitStatus() == comms::kKitNothingWaiting) break;
    ASSERT_EQ(KitStatus(), 0);
    got.push_back(static_cast<char>(b));
  }
  EXPECT_EQ(got, data);  // the final 0xFF came through as a byte
  EXPECT_EQ(comms::ReadByte(p), 255);
  EXPECT_EQ(KitStatus(), comms::kKitNothingWaiting);
}

TEST_F(KitTest, WaitHookStopsAWaitForRoom) {
  comms::PortHandle p = Open();
  line->writeRoom = 0;
  // Exactly fills the ring, so this write fits without waiting and the next byte has to wait.
  comms::WriteTextWait(p, std::string(kRing, 'a'), 0);
  // The hook reads keys as the session's does; the wait wakes for each key.
  int calls = 0;
  // The hook holds a reference to the local counter, so it must not be polled after the test body
  // ends.
  comms::SetWaitHook(p, [&calls] {
    ++calls;
    return platform::KeyPressed() && platform::ReadKey() == 27;
  });
  // The hook takes one key per poll: 'a' and 'b' let the wait go on, 27 (Esc) ends it, hence three
  // calls.
  for (uint16_t k : {uint16_t{'a'}, uint16_t{'b'}, uint16_t{27}}) platform::PushKey(k);
  comms::WriteByteWait(p, 'Z', 182);
  EXPECT_EQ(KitStatus(), comms::kKitWaitStopped);
  EXPECT_EQ(calls, 3);

  // Room appears: the ring drains without the stopped byte.
  line->writeRoom = static_cast<size_t>(-1);
  comms::DrainOutput(p, 18);
  EXPECT_EQ(line->output, std::string(kRing, 'a'));
  EXPECT_EQ(calls, 3);  // a wait that needs no waiting does not poll the hook
}

TEST_F(KitTest, WaitHookStopsADrain) {
  comms::PortHandle p = Open();
  // The kit's own ring is empty here, so the drain is waiting for the line's backlog alone.
  line->queued = 10;  // the line never gets rid of its bytes
  comms::SetWaitHook(p, [] { return true; });
  comms::DrainOutput(p, 1192);
  EXPECT_EQ(KitStatus(), comms::kKitWaitStopped);
  comms::SetWaitHook(p, nullptr);
  comms::DrainOutput(p, 1);
  EXPECT_EQ(KitStatus(), comms::kKitTimeout);
}

TEST_F(KitTest, CtsOffHoldsOutputOnlyWhenRequired) {
  comms::PortHandle p = Open();
  line->cts = false;
  comms::WriteTextWait(p, "free", 1);
  EXPECT_EQ(line->output, "free");

  comms::EnableCtsFlow(p, 3500, 400, true);
  comms::WriteTextWait(p, "held", 1);
  // Gives the kit more time to service the line, so that unchanged output means held, not merely
  // late.
  comms::WaitForInput(p, 20);
  EXPECT_EQ(line->output, "free");
  line->cts = true;
  comms::BytesWaiting(p);  // any call services the line
  EXPECT_EQ(line->output, "freeheld");
}

TEST_F(KitTest, OpenAndCloseLeaveDtrAndRtsAlone) {
  comms::PortHandle p = Open();
  EXPECT_EQ(line->openedAt, 38400u);
  EXPECT_FALSE(line->dtr);
  EXPECT_FALSE(line->rts);
  comms::SetDtrLine(p, true);
  comms::SetRtsLine(p, true);
  // The built-in modem can hang up when DTR drops, so a close that lowered it would lose a call
  // meant to survive reopening the port.
  comms::ClosePort(p);
  EXPECT_EQ(line->closes, 1);
  EXPECT_TRUE(line->dtr);
  EXPECT_TRUE(line->rts);
}

TEST_F(KitTest, EverythingOnAClosedOrInvalidPortIsASafeNoOp) {
  line->input = {'a'};
  // No port, a good port that this test never opens, and two numbers out of range.
  for (comms::PortHandle p : {comms::kNoPort, kPort, 4, 99}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(comms::ReadByte(p), 255);
    EXPECT_NE(KitStatus(), 0);
    comms::WriteByteWait(p, 'x', 1);
    EXPECT_NE(KitStatus(), 0);
    comms::WriteTextWait(p, "xyz", 1);
    comms::DrainOutput(p, 1);
    comms::SetDtrLine(p, true);
    comms::DiscardInput(p);
    EXPECT_EQ(comms::BytesWaiting(p), 0u);
    EXPECT_FALSE(comms::CarrierPresent(p));
    // A dead port counts as idle, so a caller that polls until idle comes to an end.
    EXPECT_TRUE(comms::TransmitterIdle(p));
    comms::ClosePort(p);
    EXPECT_NE(KitStatus(), 0);
  }
  EXPECT_TRUE(line->output.empty());
  EXPECT_FALSE(line->dtr);
  EXPECT_EQ(line->input.size(), 1u);
  EXPECT_EQ(line->closes, 0);
}

TEST_F(KitTest, OpenFailures) {
  EXPECT_EQ(comms::OpenPort(kPort, 0), comms::kNoPort);
  EXPECT_EQ(KitStatus(), comms::kKitBadPort);
  EXPECT_EQ(comms::OpenPort(4, 2400), comms::kNoPort);
  EXPECT_EQ(KitStatus(), comms::kKitBadPort);
  EXPECT_EQ(comms::OpenPort(2, 2400), comms::kNoPort);  // COM3 has no line
  EXPECT_EQ(KitStatus(), comms::kKitBadPort);
  // A line that exists but will not open has its own status; a zero speed, a bad handle and a port
  // without a line share kKitBadPort.
  line->openResult = false;
  EXPECT_EQ(comms::OpenPort(kPort, 2400), comms::kNoPort);
  EXPECT_EQ(KitStatus(), comms::kKitOpenFailed);
  comms::WriteByteWait(kPort, 'x', 1);
  EXPECT_TRUE(line->output.empty());
}

TEST_F(KitTest, DiscardEmptiesEachRing) {
  comms::PortHandle p = Open();
  line->input = {'1', '2'};
  // Keeps "out" in the ring; with room it would already have gone to the line, leaving nothing to
  // discard.
  line->writeRoom = 0;
  comms::WriteTextWait(p, "out", 1);
  comms::DiscardInput(p);
  comms::DiscardOutput(p);
  EXPECT_EQ(comms::BytesWaiting(p), 0u);
  line->writeRoom = static_cast<size_t>(-1);
  EXPECT_TRUE(comms::TransmitterIdle(p));
  EXPECT_TRUE(line->output.empty());
}

TEST_F(KitTest, UartFactsComeFromTheLineAtTheBase) {
  line->uart = platform::serial::UartType::U8250B;
  const uint16_t com2 = comms::PortBaseAddress(kPort);
  EXPECT_EQ(com2, 0x2F8);
  EXPECT_STREQ(comms::UartTypeName(comms::UartTypeAt(com2)), "8250B");
  EXPECT_STREQ(comms::UartTypeName(comms::UartTypeAt(0x3E8)), "No UART");  // COM3: no line
  EXPECT_STREQ(comms::UartTypeName(comms::UartTypeAt(0x1234)), "No UART");
  EXPECT_STREQ(comms::UartTypeName(4), "16550A");

  comms::SetFifos(com2, true, 8);
  EXPECT_TRUE(comms::FifosActive(com2));
  EXPECT_EQ(line->fifoTrigger, 8);
  comms::SetFifos(0x3E8, true, 8);  // nothing there: nothing written
  EXPECT_FALSE(comms::FifosActive(0x3E8));
}

TEST_F(KitTest, BiosListsOnlyItsFourWords) {
  EXPECT_TRUE(comms::BiosListsPort(platform::serial::StandardBase(kCom2)));
  // The words count from zero, so word 2 is COM3; a word of zero means that no port is listed.
  EXPECT_EQ(comms::BiosListsPort(platform::serial::StandardBase(3)),
            platform::serial::BiosComWord(2) != 0);
  // An unused word holds 0, so a plain comparison would wrongly find base 0 in the list.
  EXPECT_FALSE(comms::BiosListsPort(0));
  EXPECT_FALSE(comms::BiosListsPort(0x1234));
}

TEST(KitStatusText, CodesModulo10000) {
  EXPECT_EQ(comms::StatusText(0), "Ok");
  EXPECT_EQ(comms::StatusText(10000), "Ok");
  EXPECT_EQ(comms::StatusText(comms::kKitNothingWaiting), "No character waiting");
  // 12926 leaves 2926, whose text is that of a stopped wait.
  EXPECT_EQ(comms::StatusText(12926), comms::StatusText(comms::kKitWaitStopped));
  EXPECT_NE(comms::StatusText(4242), "Ok");
}

}  // namespace

// The port session over a scripted line.
#include "comms/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "comms/kit.h"
#include "comms/setup.h"
#include "platform/mouse.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "platform/textscreen.h"
#include "support/fake_line.h"
#include "support/test_clock.h"
#include "textui/ui.h"

namespace {

namespace text = platform::text;
using platform::serial::UartType;
using tavotest::FakeLine;
using tavotest::InstallFakeLine;

// Cells are read by whole-screen coordinates, whatever text window is set. Only trailing blanks
// are cut, so expected texts must keep their leading spaces. On a blank row find_last_not_of gives
// npos, npos + 1 wraps to 0, and the result is "".
std::string RowText(int row) {
  std::string s;
  for (int c = 1; c <= 80; ++c) s.push_back(static_cast<char>(text::GetCell(row, c).ch));
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

// The first screen row holding needle, or 0.
int FindRow(const std::string& needle) {
  // Rows count from 1, which leaves 0 free to mean that nothing was found. Callers must check for
  // it before using the result as a row number.
  for (int r = 1; r <= 25; ++r) {
    if (RowText(r).find(needle) != std::string::npos) return r;
  }
  return 0;
}

// The session, the setup record, the key queue and the screen are shared by the whole process, so
// the fixture resets them both before and after a test, and no test depends on the order in which
// they run.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  void Reset() {
    // Closing comes first, while the session's line is still attached; detaching the lines below
    // before that would leave an open session with nothing under it.
    comms::CloseSession();
    comms::InitKit();
    for (int port = 1; port <= 4; ++port) platform::serial::SetComLine(port, nullptr);
    comms::Setup() = comms::SetupRecord{};
    comms::SetTransferMessageHook(nullptr);
    terminal::MenuKey() = 0;
    platform::ClearKeys();
    text::SetTextMode();
  }
  // A scripted line on COM1 and a session opened on it.
  FakeLine* OpenOnFake(UartType uart, bool fifosBefore, int32_t baud) {
    auto line = InstallFakeLine(1);
    // The chip type and the FIFO state must be set before OpenSession, because opening picks the
    // FIFO mode from the chip and records whether the FIFOs were already on.
    line->uart = uart;
    line->fifos = fifosBefore;
    comms::Setup().baudRate = baud;
    comms::OpenSession();
    EXPECT_NE(comms::Session().port, comms::kNoPort);
    return line;
  }
  // As a member it is built before SetUp and destroyed after TearDown, so both calls of Reset run
  // under it too.
  tavotest::TestClock clock_;  // the session's pauses cost no time
};

TEST_F(SessionTest, IrqAndVectorHandedToTheKit) {
  struct Case {
    uint16_t comPort;
    uint8_t irq;
    int wantIrq;
    int wantVector;
  };
  // An irq of 0 selects the port's usual IRQ: 4 for COM1 and COM3, 3 for COM2 and COM4. The vector
  // is the IRQ plus 8, so IRQ 5 gives 0x0D. Values that are not accepted, here 9 and 255, fall
  // back to the usual IRQ just as 0 does.
  const Case cases[] = {
      {1, 0, 4, 0x0C},
      {2, 0, 3, 0x0B},
      {3, 0, 4, 0x0C},
      {4, 0, 3, 0x0B},
      {1, 3, 3, 0x0B},
      {4, 4, 4, 0x0C},
      {3, 5, 5, 0x0D},
      {2, 7, 7, 0x0F},
      {3, 9, 4, 0x0C},  // not in the table:
                        // the port's usual IRQ
      {2, 255, 3, 0x0B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "COM" << c.comPort << " irq " << int{c.irq});
    comms::Setup().comPort = c.comPort;
    comms::Setup().irq = c.irq;
    comms::OpenSession();  // no line: the open fails, the resources were given
    EXPECT_EQ(comms::Session().port, comms::kNoPort);
    // The kit counts ports from 0 while the setup counts from 1, so COM1 is index 0.
    const comms::PortResources r = comms::GetPortResources(c.comPort - 1);
    EXPECT_EQ(r.base, 0);
    EXPECT_EQ(r.irq, c.wantIrq);
    EXPECT_EQ(r.vector, c.wantVector);
  }
}

// A modem set with &D2, as in the string that the port report sends, hangs up when DTR drops.
// Closing must therefore leave DTR raised if a call is to outlive the session.
TEST_F(SessionTest, OpenRaisesDtrAndRtsAndClosingKeepsThem) {
  auto line = OpenOnFake(UartType::U16550A, false, 2400);
  EXPECT_EQ(line->openedAt, 2400u);
  EXPECT_TRUE(line->dtr);
  EXPECT_TRUE(line->rts);
  EXPECT_EQ(comms::Session().baseAddress, 0x3F8);
  comms::CloseSession();
  EXPECT_EQ(comms::Session().port, comms::kNoPort);
  EXPECT_EQ(line->closes, 1);
  EXPECT_TRUE(line->dtr);
  EXPECT_TRUE(line->rts);
}

TEST_F(SessionTest, FifosSwitchedOnFor16550AAndRestoredOnClose) {
  struct Case {
    UartType uart;
    bool fifosBefore;
    bool wantFifoMode;
  };
  // Only the 16550A gets FIFO mode. The plain 16550 row starts with its FIFOs on and still must
  // not use them, yet the earlier state is recorded and found again after closing.
  const Case cases[] = {
      {UartType::U16550A, false, true},
      {UartType::U16550A, true, true},
      {UartType::U8250A16450, false, false},
      {UartType::U16550, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "uart " << int(c.uart) << " fifos " << c.fifosBefore);
    auto line = OpenOnFake(c.uart, c.fifosBefore, 9600);
    EXPECT_EQ(comms::Session().fifoMode, c.wantFifoMode);
    EXPECT_EQ(comms::Session().fifosWereOn, c.fifosBefore);
    EXPECT_EQ(comms::Session().uartName, platform::serial::UartName(c.uart));
    if (c.wantFifoMode) {
      EXPECT_TRUE(line->fifos);
      EXPECT_EQ(line->fifoTrigger, 8);
    }
    comms::CloseSession();
    // The first row goes off, on, off; the second stays on throughout. The comparison is with the
    // state before opening, not with a fixed value.
    EXPECT_EQ(line->fifos, c.fifosBefore);
    if (c.fifosBefore) {
      EXPECT_EQ(line->fifoTrigger, 8);
    }
    // Detaches this row's line so that the next row starts on a new one. All checks on the line
    // have to come before this.
    Reset();
  }
}

TEST_F(SessionTest, FailedSessionDropsSendsAndReceivesNothing) {
  auto line = InstallFakeLine(1);
  line->openResult = false;
  // A byte is waiting on the line, so the failed receive below shows that a session without a port
  // doesn't reach the line at all.
  line->input = {'a'};
  comms::OpenSession();
  EXPECT_EQ(comms::Session().port, comms::kNoPort);
  EXPECT_FALSE(comms::Session().fifoMode);

  comms::SendByte('x');
  comms::SendText("hello");
  comms::WaitSendDone();
  comms::FlushReceive();
  comms::FlushSend();
  // Starts at a nonzero value to prove that a failed receive stores 0 instead of leaving the
  // variable alone.
  uint8_t b = 7;
  EXPECT_FALSE(comms::ReceiveByte(b));
  EXPECT_EQ(b, 0);
  EXPECT_FALSE(comms::ByteReady());
  EXPECT_FALSE(comms::CarrierUp());  // detection on: no line, no carrier
  comms::Setup().carrierDetect = 0;
  EXPECT_TRUE(comms::CarrierUp());
  comms::CloseSession();
  EXPECT_TRUE(line->output.empty());
  EXPECT_EQ(line->closes, 0);
  EXPECT_EQ(line->fifoWrites, 0);  // no FIFO register at a base never found
}

TEST_F(SessionTest, ByteOperations) {
  auto line = OpenOnFake(UartType::U16550A, false, 19200);
  uint8_t b = 1;
  EXPECT_FALSE(comms::ReceiveByte(b));
  EXPECT_EQ(b, 0);
  // Both 0xFF and 0x00 are ordinary data. Since a failed receive also stores 0, only the return
  // value tells a received zero from no byte. The 'q' is left over for FlushReceive to discard.
  line->input = {0xFF, 0x00, 'q'};
  EXPECT_TRUE(comms::ByteReady());
  EXPECT_TRUE(comms::ReceiveByte(b));
  EXPECT_EQ(b, 0xFF);
  EXPECT_TRUE(comms::ReceiveByte(b));
  EXPECT_EQ(b, 0x00);
  comms::FlushReceive();
  EXPECT_FALSE(comms::ByteReady());

  comms::SendByte(0xFF);
  comms::SendText("AT\r");
  comms::WaitSendDone();
  // The literal is split because a hex escape takes in every hex digit that follows: in one piece,
  // the A of AT would be read as part of the escape.
  EXPECT_EQ(line->output,
            "\xFF"
            "AT\r");

  line->dcd = false;
  EXPECT_FALSE(comms::CarrierUp());
  comms::Setup().carrierDetect = 0;
  EXPECT_TRUE(comms::CarrierUp());
}

TEST_F(SessionTest, WaitForHostOrKeyEndsOnAByteAKeyAClickOrTheTime) {
  auto line = OpenOnFake(UartType::U16550A, false, 2400);
  // Measured on the test clock, the elapsed time is exact, so the checks can demand 0 or 30 ms
  // precisely.
  const auto waited = [](int timeoutMs) {
    const uint64_t start = platform::NowMs();
    comms::WaitForHostOrKey(timeoutMs);
    return platform::NowMs() - start;
  };
  line->input = {'h'};
  EXPECT_EQ(waited(10000), 0u);
  // Each cause is cleared before the next is tried; a leftover byte would end the following wait
  // and hide a key that wasn't noticed.
  comms::FlushReceive();
  platform::PushKey('k');
  EXPECT_EQ(waited(10000), 0u);
  platform::ClearKeys();
  EXPECT_EQ(waited(30), 30u);

  // A click from the window's thread ends the wait although the button is up
  // again by the time the program looks; the click is still counted. (Real
  // time here: the click comes from another thread while the program sleeps.)
  platform::DisableTestClock();
  std::atomic<bool> stop{false};
  // Clicks repeat every 20 ms, so one arrives during the wait however the two threads are
  // scheduled.
  std::thread window([&] {
    while (!stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      platform::mouse::Feed(1, 1, 1);
      platform::mouse::Feed(1, 1, 0);
    }
  });
  // The limit is half the timeout: loose enough for a slow machine, yet a wait that ran to its end
  // would fail it.
  EXPECT_LT(waited(10000), 5000u);
  stop.store(true);
  // The thread must be joined before it goes out of scope, or its destructor would terminate the
  // program.
  window.join();
  // The number of clicks fed before the stop depends on timing, so only a minimum can be checked.
  EXPECT_GE(platform::mouse::TakePresses(0).count, 1);
}

TEST_F(SessionTest, WaitHookTakesKeysAndStopsOnEscOrLostCarrier) {
  auto line = OpenOnFake(UartType::U16550A, false, 2400);
  std::vector<std::string> messages;
  comms::SetTransferMessageHook([&messages](std::string_view m) { messages.emplace_back(m); });

  platform::PushKey('x');
  // False lets the wait go on, true stops it. An ordinary key doesn't stop it but is handed on
  // through MenuKey.
  EXPECT_FALSE(comms::SessionWaitHook());
  EXPECT_EQ(terminal::MenuKey(), 'x');
  EXPECT_TRUE(messages.empty());

  platform::PushKey(27);
  EXPECT_TRUE(comms::SessionWaitHook());
  EXPECT_EQ(messages, std::vector<std::string>{"ABORTING"});

  // Carrier loss counts here even with carrier detection off.
  messages.clear();
  // Clears the Esc left from the step above, so the 27 checked at the end can only come from the
  // lost carrier.
  terminal::MenuKey() = 0;
  comms::Setup().carrierDetect = 0;
  line->dcd = false;
  EXPECT_TRUE(comms::SessionWaitHook());
  EXPECT_EQ(messages, (std::vector<std::string>{"NO CARRIER", "ABORTING"}));
  EXPECT_EQ(terminal::MenuKey(), 27);
}

TEST_F(SessionTest, EscStopsAWaitForTheOutputToLeave) {
  auto line = OpenOnFake(UartType::U16550A, false, 2400);
  line->queued = 5;  // the line never gets its bytes out
  std::vector<std::string> messages;
  comms::SetTransferMessageHook([&messages](std::string_view m) { messages.emplace_back(m); });
  // The key has to be queued beforehand, because WaitSendDone doesn't return by itself while bytes
  // stay queued.
  platform::PushKey(27);
  comms::WaitSendDone();  // the session's own hook takes the Esc
  EXPECT_EQ(comms::KitStatus(), comms::kKitWaitStopped);
  EXPECT_EQ(messages, std::vector<std::string>{"ABORTING"});
}

TEST_F(SessionTest, TransferMessageLineByDefault) {
  text::Window(1, 2, 80, 25);
  text::SetAttr(0x1F);
  comms::ShowTransferMessage("ABORTING");
  // Column 5, row 10 of the window: screen row 11.
  EXPECT_EQ(RowText(11), "    ABORTING");
  // The coloured field is 31 cells wide, columns 5 to 35. The message fills 8 of them and the
  // other 23 are blanks in the same colour, so column 36 is the first one outside.
  for (int c = 5; c < 5 + 31; ++c) EXPECT_EQ(text::GetCell(11, c).attr, 0x0E) << c;
  EXPECT_EQ(text::GetCell(11, 36).attr, 0x07);
  // The caller's attribute from before the call must be back afterwards.
  EXPECT_EQ(text::Attr(), 0x1F);
}

struct ReportCase {
  UartType uart;
  int32_t baud;
  bool warned;
};

class PortReportTest : public SessionTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(PortReportTest, ReportTextsAndColours) {
  const ReportCase c = GetParam();
  auto line = OpenOnFake(c.uart, false, c.baud);
  text::Window(1, 2, 80, 25);
  text::ClrScr();
  comms::ShowPortReport();

  EXPECT_EQ(RowText(2), " TAVO-TERM 2.70 - COM1: scripted test line");
  const int uartRow = FindRow(" UART CHIP: ");
  // An ASSERT, since the checks below use the row as a screen position and 0 is not one.
  ASSERT_GT(uartRow, 0);
  const std::string name = platform::serial::UartName(c.uart);
  EXPECT_EQ(RowText(uartRow),
            " UART CHIP: " + name + (c.uart == UartType::U16550A ? " with FIFOs" : ""));
  EXPECT_EQ(text::GetCell(uartRow, 2).attr, 0x0B);

  const int warnRow = FindRow("You DO NOT have a buffered 16550A UART (IO chip)...");
  // Checks both directions: the warning must appear in the warned cases and be absent in the
  // others.
  EXPECT_EQ(warnRow > 0, c.warned);
  if (c.warned) {
    EXPECT_EQ(warnRow, uartRow + 2);
    EXPECT_EQ(text::GetCell(warnRow, 1).attr, 0x0E);
    const int keepRow = FindRow(
        "\xFE If you still wish to keep the port open at 38400 baud, turn "
        "off your EGA/VGA");
    ASSERT_GT(keepRow, 0);
    EXPECT_EQ(text::GetCell(keepRow, 1).attr, 0x0C);  // the square
    EXPECT_EQ(text::GetCell(keepRow, 3).attr, 0x0D);
    EXPECT_EQ(RowText(keepRow + 1),
              "  mouse and unload TSR's. These will interrupt the IO process.");
    EXPECT_EQ(text::GetCell(keepRow + 1, 3).attr, 0x0D);
    EXPECT_GT(FindRow("\xFE This may cause incoming characters to be missed resulting in "
                      "random lines,"),
              0);
    EXPECT_GT(FindRow("\xFE Get a Buffered UART such as the 16550A."), 0);
    const int bestRow = FindRow(
        "\xFE The best thing to do is to set your com to 9600 or "
        "19200bps. This should work");
    ASSERT_GT(bestRow, 0);
    EXPECT_EQ(RowText(bestRow + 1),
              "  well for most 286 & 386 machines without affecting your "
              "modem's compression.");
  }
  const int initRow = FindRow("[INITIALIZING MODEM]");
  ASSERT_GT(initRow, uartRow);
  // FindRow matches part of a row, so the whole row is compared here to rule out any other text on
  // it.
  EXPECT_EQ(RowText(initRow), "[INITIALIZING MODEM]");
  EXPECT_EQ(RowText(initRow - 1), "");
  EXPECT_EQ(text::GetCell(initRow, 1).attr, 0x0E);
  EXPECT_EQ(text::Attr() & 0x0F, 0x07);
  // WhereY counts from the window's top, which is screen row 2, so adding 1 gives the screen row.
  // The cursor two rows below the text leaves one row empty.
  EXPECT_EQ(text::WhereY() + 1, initRow + 2);  // an empty line after it

  comms::WaitSendDone();
  // Showing the report also sends the modem its setup string; the wait above lets it leave before
  // the output is compared.
  EXPECT_EQ(line->output, "AT E1 &C1 &D2 X4 S11=55\r");
}

INSTANTIATE_TEST_SUITE_P(Uarts, PortReportTest,
                         ::testing::Values(ReportCase{UartType::U8250B, 38400, true},
                                           ReportCase{UartType::U16550, 38400, true},
                                           ReportCase{UartType::U8250A16450, 19200, false},
                                           ReportCase{UartType::U16550A, 38400, false}),
                         [](const ::testing::TestParamInfo<ReportCase>& p) {
                           std::string name = platform::serial::UartName(p.param.uart);
                           for (char& ch : name) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's test name, and the names must differ within the suite.
                             // The cast is needed because isalnum is undefined for negative
                             // values.
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return "Uart" + name + "_" + std::to_string(p.param.baud);
                         });

TEST_F(SessionTest, BiosKnowsPortsWithALine) {
  InstallFakeLine(2);
  EXPECT_TRUE(comms::BiosKnowsPort(2));
  // 0 and 5 lie just outside the range of ports 1 to 4.
  EXPECT_FALSE(comms::BiosKnowsPort(0));
  EXPECT_FALSE(comms::BiosKnowsPort(5));
}

}  // namespace

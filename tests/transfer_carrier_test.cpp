// A carrier that drops during a transfer: the session's wait hook says so on
// the message line and the transfer ends at once, cancelled, with nothing kept.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "comms/kit.h"
#include "comms/session.h"
#include "comms/setup.h"
#include "comms/transfer_menu.h"
#include "comms/xfer/zmodem.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "platform/textscreen.h"
#include "support/fake_line.h"
#include "support/keys_at.h"
#include "support/test_clock.h"
#include "textui/ui.h"

namespace {

namespace fs = std::filesystem;

TEST(TransferCarrier, DropDuringADownloadShowsNoCarrierAndAborting) {
  tavotest::TestClock clock;
  comms::InitKit();
  platform::text::SetTextMode();
  terminal::MenuKey() = 0;
  char tmpl[] = "/tmp/tavo-carrier-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  comms::Setup() = comms::SetupRecord{};
  comms::Setup().downloadPath = dir.string();
  auto line = tavotest::InstallFakeLine(1);
  comms::OpenSession();
  ASSERT_NE(comms::Session().port, comms::kNoPort);

  // The host has begun: "rz", ZRQINIT, then the ZFILE of a file.
  comms::xfer::zmodem::Encoder enc;
  std::string host = "rz\r" + enc.Hex(comms::xfer::zmodem::ZRQINIT, {});
  host += enc.Binary(comms::xfer::zmodem::ZFILE, {0, 0, 0, 1}, true);
  const std::string info = std::string("f.bin") + '\0' + "5000 0 0" + '\0';
  enc.Data(host, reinterpret_cast<const uint8_t*>(info.data()), info.size(),
           comms::xfer::zmodem::ZCRCW, true);
  line->Queue(host);

  std::vector<std::string> messages;
  comms::SetTransferMessageHook([&](std::string_view m) {
    messages.emplace_back(m);
    if (messages.size() == 1) line->dcd = false;  // right after the window opens
  });
  const uint64_t start = platform::NowMs();
  comms::TransferMenu(false, true);
  const uint64_t took = platform::NowMs() - start;

  const std::string sent = line->output;
  comms::SetTransferMessageHook(nullptr);
  comms::CloseSession();
  platform::serial::SetComLine(1, nullptr);
  comms::InitKit();

  auto at = [&](const char* m) {
    for (size_t i = 0; i < messages.size(); ++i) {
      if (messages[i] == m) return static_cast<int>(i);
    }
    return -1;
  };
  ASSERT_GE(at("NO CARRIER"), 0);
  EXPECT_GT(at("ABORTING"), at("NO CARRIER"));
  EXPECT_LT(took, 5000u) << "the transfer ends within its own limits";
  EXPECT_NE(sent.find(std::string(5, '\x18')), std::string::npos) << "cancel sequence sent";
  EXPECT_FALSE(fs::exists(dir / "f.bin") && fs::file_size(dir / "f.bin") == 5000);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Esc while a download waits for a silent host: the session's wait hook
// reads it within 100 ms and the transfer is cancelled.
TEST(TransferCarrier, EscDuringAWaitIsAnsweredWithin100Ms) {
  tavotest::TestClock clock;
  comms::InitKit();
  platform::text::SetTextMode();
  platform::ClearKeys();
  terminal::MenuKey() = 0;
  char tmpl[] = "/tmp/tavo-carrier-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  comms::Setup() = comms::SetupRecord{};
  comms::Setup().downloadPath = dir.string();
  auto line = tavotest::InstallFakeLine(1);
  comms::OpenSession();
  ASSERT_NE(comms::Session().port, comms::kNoPort);
  // The host starts a ZMODEM send and falls silent.
  comms::xfer::zmodem::Encoder enc;
  line->Queue("rz\r" + enc.Hex(comms::xfer::zmodem::ZRQINIT, {}));

  uint64_t abortingAt = 0;
  comms::SetTransferMessageHook([&](std::string_view m) {
    if (m == "ABORTING" && abortingAt == 0) abortingAt = platform::NowMs();
  });
  const uint64_t escAt = platform::NowMs() + 2000;
  tavotest::KeysAt esc(escAt, {27});
  comms::TransferMenu(false, true);
  const uint64_t endedAt = platform::NowMs();
  const std::string sent = line->output;
  comms::SetTransferMessageHook(nullptr);
  comms::CloseSession();
  platform::serial::SetComLine(1, nullptr);
  comms::InitKit();

  ASSERT_GE(abortingAt, escAt);
  EXPECT_LT(abortingAt - escAt, 100u);
  EXPECT_LT(endedAt - escAt, 5000u);
  EXPECT_NE(sent.find(std::string(5, '\x18')), std::string::npos) << "cancel sequence sent";
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

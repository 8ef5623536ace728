// The dialing directory driven by keys over a scripted line, checked on the
// screen and in TAVOTERM.LST.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comms/session.h"
#include "comms/setup.h"
#include "graphics/state.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "platform/textscreen.h"
#include "support/fake_line.h"
#include "terminal/dialing.h"
#include "terminal/terminal.h"
#include "textui/ui.h"

namespace {

namespace fs = std::filesystem;
namespace text = platform::text;
namespace key = platform::key;
using namespace std::chrono_literals;
using terminal::DialEntry;

constexpr uint16_t Ext(uint8_t scan) {
  return static_cast<uint16_t>(scan << 8);
}
constexpr uint16_t kEnter = 13, kEsc = 27, kSpace = ' ', kBackspace = 8;
constexpr uint16_t kUp = Ext(key::Up), kDown = Ext(key::Down), kDel = Ext(key::Del);

std::string RowText(int row, int from = 1, int to = 80) {
  std::string s;
  for (int c = from; c <= to; ++c) s += static_cast<char>(text::GetCell(row, c).ch);
  return s;
}

std::string ScreenText() {
  std::string s;
  for (int r = 1; r <= 25; ++r) s += RowText(r) + "\n";
  return s;
}

std::vector<uint8_t> FileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

terminal::DialList ListOnDisk() {
  return terminal::ParseDialingList(FileBytes("TAVOTERM.LST"), -1);
}

unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// The directory on a helper thread, as the program thread runs it, so that
// the test can look at the screen between keys.
class Directory {
 public:
  Directory() : done_(std::async(std::launch::async, terminal::RunDialingDirectory)) {}
  ~Directory() { Close(); }
  // Queues the keys and waits until they are all handled.
  void Keys(std::initializer_list<uint16_t> keys) { Keys(std::vector<uint16_t>(keys)); }
  void Keys(uint16_t k, int times) { Keys(std::vector<uint16_t>(static_cast<size_t>(times), k)); }
  void Keys(const std::vector<uint16_t>& keys) {
    for (uint16_t k : keys) platform::PushKey(k);
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
      if (done_.wait_for(0s) == std::future_status::ready) return;
      if (!platform::KeyPressed() && platform::IdleForMs() >= 30) return;
      std::this_thread::sleep_for(2ms);
    }
    ADD_FAILURE() << "the directory is still busy";
  }
  bool Closed() { return done_.wait_for(0s) == std::future_status::ready; }
  // Esc until the directory has returned.
  void Close() {
    for (int i = 0; i < 500 && !Closed(); ++i) {
      if (!platform::KeyPressed()) platform::PushKey(kEsc);
      done_.wait_for(10ms);
    }
    ASSERT_TRUE(Closed());
  }

 private:
  std::future<void> done_;
};

class DialingDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("tavo_dial_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    InstallLine();
    platform::ClearKeys();
    comms::Setup() = comms::SetupRecord{};
    comms::OpenSession();
    text::SetTextMode();
    for (int c = 1; c <= 80; ++c) text::PutCell(1, c, 'S', 0x30);  // a status line
    text::Window(1, 2, 80, 25);
    terminal::Menu() = terminal::MenuState{};
    terminal::ClearDialQueue();
    graphics::DisarmAutoLogin();
  }
  void TearDown() override {
    comms::CloseSession();
    platform::serial::SetComLine(1, nullptr);
    platform::ClearKeys();
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  virtual void InstallLine() {
    auto line = std::make_unique<tavotest::FakeLine>();
    line->holdWhileKeysQueued = false;
    line_ = line.get();
    platform::serial::SetComLine(1, std::move(line));
  }
  // A list with logins on entries 1 and 2.
  static void WriteList() {
    terminal::DialList list = terminal::ParseDialingList({}, 2400);
    list[0] = {"Alpha", "alpha.example", 9600, "Ann Smith", "alpha-pw"};
    list[1] = {"Beta", "5550102", 19200, "Bob", "beta-pw"};
    const std::vector<uint8_t> bytes = terminal::SavedDialingListFile(list, 2400);
    std::ofstream("TAVOTERM.LST", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  fs::path old_, dir_;
  tavotest::FakeLine* line_ = nullptr;
};

TEST_F(DialingDirectory, FreshHomeCreatesThePrivateListAndShowsIt) {
  const std::string before = ScreenText();
  {
    Directory d;
    d.Keys({});
    const std::vector<uint8_t> file = FileBytes("TAVOTERM.LST");
    EXPECT_EQ(file, terminal::NewDialingListFile(2400));
    EXPECT_EQ(ModeOf("TAVOTERM.LST"), 0600u);

    EXPECT_EQ(RowText(5, 7, 74),
              " ##     NAME                      BAUD       NUMBER           QUEUE ");
    EXPECT_EQ(
        RowText(6, 7, 74),
        "  1  \xB3  The TAVO-BOARD N1      \xB3    2400   \xB3 localhost:2323 \xB3   \xFA   ");
    EXPECT_EQ(RowText(20, 7, 22), " 15  \xB3  EMPTY   ");
    EXPECT_EQ(RowText(21, 9, 18),
              "\xDD"
              "ESC=QUIT ");
    EXPECT_EQ(text::GetCell(6, 7).attr, terminal::kAttrHighlight);
    EXPECT_EQ(text::GetCell(7, 7).attr, 0x1B);
    EXPECT_FALSE(terminal::Menu().wrap);
  }
  // Esc put back the screen and the wrapping.
  EXPECT_EQ(ScreenText(), before);
  EXPECT_TRUE(terminal::Menu().wrap);
  EXPECT_TRUE(line_->output.empty());
}

TEST_F(DialingDirectory, ScrollsOneEntryAtATimeBetween1And36) {
  Directory d;
  d.Keys({kUp});  // at the top already
  EXPECT_EQ(terminal::FirstVisibleEntry(), 1);
  d.Keys(kDown, 15);
  EXPECT_EQ(terminal::FirstVisibleEntry(), 2);
  EXPECT_EQ(RowText(20, 8, 9), "16");
  EXPECT_EQ(text::GetCell(20, 40).attr, terminal::kAttrHighlight);
  EXPECT_EQ(text::GetCell(19, 40).attr, 0x1B);
  d.Keys(kDown, 40);
  EXPECT_EQ(terminal::FirstVisibleEntry(), 36);
  EXPECT_EQ(RowText(20, 8, 9), "50");
  d.Keys({kSpace});  // queues entry 50
  EXPECT_TRUE(terminal::DialingQueue()[50]);
  EXPECT_EQ(text::GetCell(20, 71).ch, 0xFE);
  d.Keys({kSpace});
  EXPECT_FALSE(terminal::DialingQueue()[50]);
  EXPECT_EQ(text::GetCell(20, 71).ch, 0xFA);
}

TEST_F(DialingDirectory, EditorChangesEveryFieldAndNeverShowsThePassword) {
  WriteList();
  Directory d;
  // Entry 2; E; the name field (Enter on item 1), typed over.
  d.Keys({kDown, 'E', kEnter});
  d.Keys({kBackspace, kBackspace, kBackspace, kBackspace});
  d.Keys({'G', 'a', 'm', 'm', 'a', kEnter});
  // The number, then the speed picker, open on the entry's 19200; Down picks 38400.
  d.Keys({kDown, kEnter, '9', kEnter, kDown, kEnter});
  EXPECT_EQ(RowText(12, 39, 45), " 19200 ");
  EXPECT_EQ(text::GetCell(12, 40).attr, terminal::kAttrHighlight);
  d.Keys({kDown, kEnter});
  // User name and password; the password is typed where only stars show.
  d.Keys({kDown, kEnter, 'X', kEnter, kDown, kEnter, 's', 'e', 'c', 'r', 'e', 't'});
  EXPECT_EQ(ScreenText().find("beta-pw"), std::string::npos);
  EXPECT_EQ(ScreenText().find("secret"), std::string::npos);
  EXPECT_NE(RowText(11, 22, 41).find("*************"), std::string::npos);
  d.Keys({kEnter, kDown, kEnter});  // DONE
  ASSERT_FALSE(d.Closed());
  EXPECT_EQ(ListOnDisk()[1], (DialEntry{"Gamma", "55501029", 38400, "BobX", "beta-pwsecret"}));
  EXPECT_EQ(RowText(7, 15, 20), "Gamma ");
  EXPECT_EQ(ModeOf("TAVOTERM.LST"), 0600u);
}

TEST_F(DialingDirectory, DeleteEmptiesTheEntryButKeepsItsLoginAndTheFileStaysPrivate) {
  WriteList();
  fs::permissions("TAVOTERM.LST", fs::perms(0644));
  Directory d;
  d.Keys({kDel, kDown, 'S'});
  EXPECT_EQ(ListOnDisk()[0], (DialEntry{"EMPTY", "", 2400, "Ann Smith", "alpha-pw"}));
  EXPECT_EQ(ListOnDisk()[1], (DialEntry{"EMPTY", "", 2400, "Bob", "beta-pw"}));
  EXPECT_EQ(FileBytes("TAVOTERM.LST").size(), 51 * terminal::kDialRecordSize);
  EXPECT_EQ(ModeOf("TAVOTERM.LST"), 0600u);
  EXPECT_EQ(RowText(6, 15, 20), "EMPTY ");
}

}  // namespace

// ---- Dialing through the directory, on the test clock ----------------------

// The line answers each dial command the way the test says; keys can be
// pressed at that moment too, so that a count-down finds them.
class ScriptedModem : public tavotest::FakeLine {
 public:
  size_t Write(const uint8_t* buf, size_t n) override {
    const size_t done = FakeLine::Write(buf, n);
    const size_t dial = output.find("ATDT", scanned_);
    if (dial != std::string::npos && output.find('\r', dial) != std::string::npos) {
      scanned_ = output.find('\r', dial) + 1;
      ++dials;
      if (onDial) onDial(dials);
    }
    return done;
  }
  std::function<void(int dial)> onDial;
  int dials = 0;

 private:
  size_t scanned_ = 0;
};

class DialingRun : public DialingDirectory {
 protected:
  void InstallLine() override {
    auto line = std::make_unique<ScriptedModem>();
    line->holdWhileKeysQueued = false;
    modem_ = line.get();
    line_ = line.get();
    platform::serial::SetComLine(1, std::move(line));
    platform::EnableTestClock();
  }
  void SetUp() override {
    DialingDirectory::SetUp();
    WriteList();
  }
  void TearDown() override {
    platform::DisableTestClock();
    DialingDirectory::TearDown();
  }
  // Runs the directory with the keys queued; the test clock makes every wait free.
  void RunWithKeys(std::initializer_list<uint16_t> keys) {
    for (uint16_t k : keys) platform::PushKey(k);
    terminal::RunDialingDirectory();
    EXPECT_FALSE(platform::KeyPressed()) << "keys left unread";
  }
  ScriptedModem* modem_ = nullptr;
};

TEST_F(DialingRun, ConnectWithCarrierArmsTheLoginAndClosesTheDirectory) {
  // Entry 2 is queued too: entry 1 (Enter) is dialled first and answers BUSY.
  modem_->onDial = [&](int dial) {
    modem_->Queue(dial == 1 ? "ATDT alpha.example\r\r\nBUSY\r\n" : "\r\nCONNECT 19200\r\n");
  };
  const uint64_t start = platform::NowMs();
  RunWithKeys({kDown, kSpace, kUp, kEnter});
  EXPECT_EQ(modem_->output, "ATDT alpha.example\r\rATDT 5550102\r\r");
  EXPECT_EQ(modem_->openedAt, 19200u) << "reopened at the entry's speed";
  EXPECT_EQ(comms::Setup().baudRate, 19200);
  const graphics::AutoLogin& login = graphics::Login();
  EXPECT_EQ(login.LoginName, "Bob");
  EXPECT_EQ(login.LoginPassword, "beta-pw");
  EXPECT_FALSE(login.NameSent);
  EXPECT_FALSE(login.PasswordSent);
  // Two attempts of 1.5 s before the dial and one count-down second each.
  EXPECT_GE(platform::NowMs() - start, 5000u);
  EXPECT_LT(platform::NowMs() - start, 8000u);
  EXPECT_NE(RowText(1).find("SPEED [19200]"), std::string::npos) << RowText(1);
}

TEST_F(DialingRun, EscDuringTheCountdownStopsReloadsAndDisarms) {
  line_->dcd = false;
  // Esc during the first count-down second; the second Esc leaves the directory.
  modem_->onDial = [&](int) {
    platform::PushKey(kEsc);
    platform::PushKey(kEsc);
  };
  // An edit in memory that the file does not hold is dropped by the reload.
  terminal::DialingEntries()[0].name = "Changed";
  RunWithKeys({kEnter});
  EXPECT_EQ(modem_->dials, 1);
  EXPECT_EQ(modem_->output, "ATDT alpha.example\r\r");
  EXPECT_EQ(terminal::DialingEntries()[0].name, "Alpha");
  EXPECT_TRUE(graphics::Login().LoginName.empty());
  EXPECT_TRUE(graphics::Login().NameSent);
  EXPECT_TRUE(terminal::DialingQueue()[1]);
}

TEST_F(DialingRun, ConnectWithoutCarrierKeepsTheDirectoryOpen) {
  line_->dcd = false;
  modem_->onDial = [&](int) {
    modem_->Queue("\r\nCONNECT\r\n");
    platform::PushKey(' ');   // read in the same pass: Space is no key
    platform::PushKey(kEsc);  // left for the directory
  };
  RunWithKeys({kEnter});
  EXPECT_EQ(modem_->output, "ATDT alpha.example\r\r");
  EXPECT_EQ(graphics::Login().LoginName, "Ann Smith");
  EXPECT_FALSE(graphics::Login().PasswordSent);
}

TEST_F(DialingRun, EmptyEntrySendsNothingAndUnwritableListKeepsTheEntries) {
  RunWithKeys({kDown, kDown, kEnter, kEsc});
  EXPECT_TRUE(modem_->output.empty());
  EXPECT_FALSE(terminal::DialingQueue()[3]);

  fs::remove("TAVOTERM.LST");
  fs::create_directory("TAVOTERM.LST");  // neither readable nor replaceable as a file
  RunWithKeys({kDel, kEsc});
  EXPECT_EQ(terminal::DialingEntries()[0].name, "EMPTY");
  EXPECT_EQ(terminal::DialingEntries()[0].userName, "Ann Smith");
  EXPECT_FALSE(terminal::SaveDialingList());
  EXPECT_TRUE(fs::is_directory("TAVOTERM.LST"));
}

TEST_F(DialingRun, AltDAndTheHelpItemOpenTheDirectoryFromTheTerminal) {
  // Each Esc closes a directory; one that did not open would send it to the host.
  modem_->holdWhileKeysQueued = true;
  modem_->Queue("\xff\x07");  // the graphics request ends the terminal loop
  terminal::GraphicsRequested() = true;
  for (uint16_t k : {Ext(key::F1), kDown, kEnter, kEsc, Ext(key::AltD), kEsc}) platform::PushKey(k);
  terminal::RunTextTerminal();
  EXPECT_EQ(modem_->output, "\xff");
  EXPECT_TRUE(fs::exists("TAVOTERM.LST"));
}

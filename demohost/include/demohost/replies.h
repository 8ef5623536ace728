// What a terminal in graphics mode sends the host, split into events: keys,
// click and position reports, and the answers to the commands that ask for
// one (the acknowledgement 255, checksums).
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

namespace demohost {

inline constexpr uint8_t kClickReport = 134;
inline constexpr uint8_t kPositionReport = 135;
inline constexpr uint8_t kTableChecksumReport = 142;
inline constexpr uint8_t kAcknowledge = 255;

// Keys that arrive as single bytes of their own in graphics mode.
namespace keys {
inline constexpr uint8_t kBackspace = 8;
inline constexpr uint8_t kEnter = 13;
inline constexpr uint8_t kEsc = 27;
inline constexpr uint8_t kUp = 128;
inline constexpr uint8_t kDown = 129;
inline constexpr uint8_t kLeft = 130;
inline constexpr uint8_t kRight = 131;
inline constexpr uint8_t kTab = 132;
inline constexpr uint8_t kShiftTab = 133;
// What a terminal sends when its caller comes back from a shell (Alt-Z): its
// screen is back, but in the shell-return palette.
inline constexpr uint8_t kShellReturn = 0x2C;
}  // namespace keys

struct Reply {
  enum class Kind : uint8_t {
    Key,            // key: the byte
    Click,          // 134: x, y
    Position,       // 135: x, y
    TableChecksum,  // 142: crc
    Acknowledge,    // 255 (palette, icon download)
    IconChecksums,  // 255 then crcs
  };
  Kind kind = Kind::Key;
  uint8_t key = 0;
  uint16_t x = 0, y = 0;
  uint16_t crc = 0;
  std::vector<uint16_t> crcs;
};

// A reply that starts with 255 is told from a stray byte only by the host's
// own bookkeeping: the host says what it has asked for, in order, and the
// parser matches each 255 to the oldest question still open. A 255 that
// answers nothing is dropped.
class ReplyParser {
 public:
  void ExpectAcknowledge() { open_.push_back(0); }
  // The answer to opcode 63 with this count: 255, then min(count, 65) checksums.
  void ExpectIconChecksums(uint8_t count);
  // Questions as CommandStream::Questions() lists them.
  void Expect(const std::vector<int>& questions) {
    open_.insert(open_.end(), questions.begin(), questions.end());
  }
  size_t OpenQuestions() const { return open_.size(); }
  // Forgets partial reports and open questions (the terminal left graphics).
  void Reset();

  // Appends the events completed by these bytes.
  void Feed(std::string_view bytes, std::vector<Reply>& out);

 private:
  void Byte(uint8_t b, std::vector<Reply>& out);

  // Each open question: 0 for a bare acknowledgement, else the checksum count + 1.
  std::deque<int> open_;
  Reply partial_;
  int needed_ = 0;  // bytes still to come for partial_
  std::vector<uint8_t> collected_;
};

}  // namespace demohost

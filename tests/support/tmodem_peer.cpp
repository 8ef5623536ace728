/*
 * Plays the host's side of a T-MODEM transfer, as sender or as receiver, one byte at a time over a
 * HostLine. Each transfer starts with the receiver's ready byte, then a size, then blocks whose
 * CRC also covers the file offset where they end; a bad block makes both sides go back to an
 * offset the receiver names. The bytes travel over SimLine, where two threads share queues and a
 * clock under one mutex, or over a socket with buffers on both sides. The caller gets a PeerLog of
 * what happened, also when a transfer breaks off.
 */
#include "support/tmodem_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavotest {

// ---- SimLine ----------------------------------------------------------------

namespace {
constexpr size_t kInFlight = 4096;
constexpr double kForever = std::numeric_limits<double>::infinity();
}  // namespace

double SimLine::Now() {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

uint32_t SimLine::Ticks() {
  // 18.2 is the PC timer's tick rate, and the fraction is dropped: 10 simulated seconds give 182
  // ticks, 1 second gives 18.
  return static_cast<uint32_t>(Now() * 18.2);
}

uint64_t SimLine::Written(int side) {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_[side];
}

size_t SimLine::Unread(int side) {
  std::lock_guard<std::mutex> lock(mutex_);
  return toward_[side].size();
}

void SimLine::Write(int side, uint8_t byte) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (party_[side].gone) return;
  auto& queue = toward_[1 - side];
  // A vanished reader never drains the buffer: the bytes are lost on the wire.
  if (queue.size() >= kInFlight) {
    writerWaiting_[side] = true;
    // The other end may be waiting for this end to get stuck before it lets
    // time pass: tell it.
    changed_.notify_all();
    // Waits for the queue to fall to half, not just below the limit, so a woken writer has room
    // for 2048 bytes before it blocks again.
    changed_.wait(lock, [&] { return queue.size() <= kInFlight / 2 || party_[1 - side].gone; });
    writerWaiting_[side] = false;
  }
  if (party_[1 - side].gone) return;
  queue.push_back(byte);
  ++written_[side];
  if (party_[1 - side].waiting) changed_.notify_all();
}

std::optional<uint8_t> SimLine::Poll(int side) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (toward_[side].empty()) return std::nullopt;
  return Pop(side);
}

// The caller holds mutex_ and has checked that the queue is not empty. A blocked writer is woken
// only once the queue is down to half, the level its wait asks for.
uint8_t SimLine::Pop(int side) {
  const uint8_t b = toward_[side].front();
  toward_[side].pop_front();
  if (writerWaiting_[1 - side] && toward_[side].size() <= kInFlight / 2) changed_.notify_all();
  return b;
}

// Clears the queue the other end reads from, so only this side's own undelivered bytes go;
// written_ still counts them.
void SimLine::Flush(int side) {
  std::lock_guard<std::mutex> lock(mutex_);
  toward_[1 - side].clear();
  changed_.notify_all();
}

void SimLine::Vanish(int side) {
  std::lock_guard<std::mutex> lock(mutex_);
  party_[side].gone = true;
  changed_.notify_all();
}

std::optional<uint8_t> SimLine::Read(int side, double seconds) {
  return Wait(side, seconds, true);
}

void SimLine::Delay(int side, double seconds) {
  Wait(side, seconds, false);
}

// Both ends sleep here, and whichever finds the other stuck moves the shared clock to the nearer
// deadline. With side 0 reading until 15 and side 1 in a delay until 12, the clock goes to 12 and
// side 1 returns; side 0 stays until data comes or side 1 is stuck again.
std::optional<uint8_t> SimLine::Wait(int side, double seconds, bool wantsData) {
  std::unique_lock<std::mutex> lock(mutex_);
  Party& me = party_[side];
  const Party& other = party_[1 - side];
  me.waiting = true;
  me.wantsData = wantsData;
  me.deadline = now_ + seconds;
  for (;;) {
    // Data is looked for before the deadline, so a byte that is there when time runs out is still
    // delivered.
    if (wantsData && !toward_[side].empty()) {
      me.waiting = false;
      return Pop(side);
    }
    if (now_ >= me.deadline) break;
    // The other end cannot go on: it waits for time to pass, or for bytes
    // that are not there, or to write into a buffer that this end (in a
    // delay) does not read.
    const bool otherStuck = other.gone ||
                            (other.waiting && (!other.wantsData || toward_[1 - side].empty())) ||
                            (writerWaiting_[1 - side] && !wantsData);
    if (otherStuck) {
      // An end that is gone, or blocked in Write, has no current deadline; its old one must not
      // hold the clock back.
      const double next =
          std::min(me.deadline, other.gone || !other.waiting ? kForever : other.deadline);
      // When the other end's deadline has been reached but its thread has not woken yet, next
      // equals now_. Time then stands still until that end has had its turn.
      if (next > now_) {
        now_ = next;
        changed_.notify_all();
        continue;
      }
    }
    changed_.wait(lock);
  }
  me.waiting = false;
  return std::nullopt;
}

// ---- The host, from the description -----------------------------------------

namespace {

// 0xFE and 0xFD each serve both ways: as a block type from the sender, and as the end byte or the
// abort request from the receiver.
constexpr uint8_t kReady = 200, kSize = 0xFB, kOrdinary = 0xFF, kLast = 0xFE, kEndByte = 0xFE,
                  kAbort = 0xFD, kBad = 0xFC;

// Works out one entry of the CRC table for polynomial 0x1021 bit by bit. For i = 1, seven shifts
// turn 0x0100 into 0x8000 and the eighth gives 0x1021.
uint16_t TableEntry(uint8_t i) {
  uint16_t v = static_cast<uint16_t>(i << 8);
  for (int k = 0; k < 8; ++k) v = static_cast<uint16_t>(v & 0x8000 ? (v << 1) ^ 0x1021 : v << 1);
  return v;
}

// The new byte enters at the low end and meets the table only two steps later: from 0, the bytes
// 0x12 and 0x34 give plain 0x1234. The common form that mixes the byte into the table index gives
// other values.
uint16_t Step(uint16_t crc, uint8_t b) {
  return static_cast<uint16_t>(((crc << 8) & 0xFFFF) ^ TableEntry(static_cast<uint8_t>(crc >> 8)) ^
                               b);
}

// The end offset goes in low byte first but is not sent as part of the block, so an intact block
// taken at the wrong place in the file fails the check.
uint16_t CrcOf(const std::vector<uint8_t>& sent, uint32_t endOffset) {
  uint16_t crc = 0;
  for (uint8_t b : sent) crc = Step(crc, b);
  for (int i = 0; i < 4; ++i) crc = Step(crc, static_cast<uint8_t>(endOffset >> (8 * i)));
  return crc;
}

// The sender raises the counter before asking. Starting from 5 it sends two blocks of 1024, eight
// of 2048, then 4096 each; after a resume from 0 it sends three of 512 and four of 1024 first.
uint32_t Schedule(int counter) {
  return counter < 4 ? 512 : counter < 8 ? 1024 : counter < 16 ? 2048 : 4096;
}

// Runs on every return path, so the last bytes written do not stay behind in a buffered line.
struct PushAtEnd {
  HostLine& line;
  ~PushAtEnd() { line.Push(); }
};

// Reads the four offset bytes of a bad-block report; nothing on a time-out.
std::optional<uint32_t> ReadOffset(HostLine& line) {
  uint32_t offset = 0;
  for (int i = 0; i < 4; ++i) {
    const auto b = line.Read(i == 0 ? 5 : 1);
    if (!b) return std::nullopt;
    offset |= static_cast<uint32_t>(*b) << (8 * i);
  }
  return offset;
}

}  // namespace

// Blocks are logged as they are sent, before the receiver has judged them, so a block sent again
// appears again. A missing ready byte returns a log with started still false.
PeerLog PeerSendFile(HostLine& line, const std::vector<uint8_t>& file, SenderOptions options) {
  PushAtEnd push{line};
  PeerLog log;
  int64_t sentBytes = 0;
  bool vanished = false;
  auto put = [&](uint8_t b) {
    if (vanished) return;
    if (options.vanishAfterBytes >= 0 && sentBytes >= options.vanishAfterBytes) {
      vanished = true;
      line.Vanish();
      return;
    }
    line.Write(b);
    ++sentBytes;
  };
  const auto ready = line.Read(8);
  if (!ready || *ready != kReady) return log;
  log.started = true;
  const auto size = static_cast<uint32_t>(file.size());
  log.announcedSize = size;
  put(kSize);
  for (int i = 0; i < 4; ++i) put(static_cast<uint8_t>(size >> (8 * i)));
  if (size == 0) {
    log.answer = line.Read(10);
    return log;
  }
  uint32_t pos = 0;
  int counter = 5;
  int blocks = 0;
  bool abortPending = false;
  for (;;) {
    if (vanished) return log;
    ++counter;
    uint32_t len = Schedule(counter);
    uint8_t type = kOrdinary;
    // The comparison is strict: a 1024-byte file goes out as one ordinary block of 1024 and then
    // an empty last block.
    if (len > size - pos) {
      len = size - pos;
      type = kLast;
    }
    if (options.abortAfterBlocks > 0 && blocks >= options.abortAfterBlocks) abortPending = true;
    // Replaces kLast too. The abort block still carries its data, and the sender returns after it
    // without reading an answer.
    if (abortPending) type = kAbort;
    std::vector<uint8_t> frame = {type, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    frame.insert(frame.end(), file.begin() + pos, file.begin() + pos + len);
    const uint16_t crc = CrcOf(frame, pos + len);
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc));
    ++blocks;
    log.blocks.push_back({type, pos, len});
    // The CRC was taken before this flip, so the receiver sees a mismatch. Resent blocks get new
    // numbers, which keeps the damage to one time.
    if (blocks == options.corruptBlock && len > 0) frame[3 + len / 2] ^= 0x5A;
    bool stopped = false;
    for (size_t k = 0; k < frame.size(); ++k) {
      put(frame[k]);
      // Between the block's bytes; after the last one the receiver's answer
      // is read by the wait below.
      if (k + 1 == frame.size()) break;
      if (const auto in = line.Poll()) {
        // The current block is finished first; the abort goes out as the type of the next one.
        if (*in == kAbort) abortPending = true;
        if (*in == kBad) {
          stopped = true;
          break;
        }
      }
    }
    if (vanished) return log;
    // The receiver reports a bad block twice: one kBad to stop the stream, then, after a silence,
    // another with the offset. Flushing shortens the wait for that silence. Without the second
    // report, pos and counter stay as they are.
    auto resume = [&] {
      line.Flush();
      const auto second = line.Read(8);
      if (second && *second == kBad) {
        if (const auto offset = ReadOffset(line)) {
          pos = *offset;
          counter = 0;
          log.resumes.push_back(pos);
        }
      }
    };
    // Comes before pos moves on, so pos still marks the start of the interrupted block.
    if (stopped) {
      resume();
      continue;
    }
    pos += len;
    if (type == kAbort) return log;
    if (type == kLast) {
      const auto answer = line.Read(10);
      if (answer && *answer == kBad) {
        resume();
        continue;
      }
      log.answer = answer;
      return log;
    }
  }
}

PeerLog PeerReceiveFile(HostLine& line, ReceiverOptions options) {
  PushAtEnd push{line};
  PeerLog log;
  line.Write(kReady);
  const auto first = line.Read(5);
  if (!first) return log;
  log.started = true;
  uint32_t size = 0;
  // Any other first byte leaves the size at 0, and the transfer ends at once like that of an empty
  // file.
  if (*first == kSize) {
    for (int i = 0; i < 4; ++i) {
      const auto b = line.Read(i == 0 ? 5 : 1);
      if (!b) return log;
      size |= static_cast<uint32_t>(*b) << (8 * i);
    }
  }
  log.announcedSize = size;
  if (size == 0) {
    line.Write(kEndByte);
    return log;
  }
  uint32_t pos = 0;
  int arrived = 0, good = 0;
  bool abortSent = false;
  for (;;) {
    const auto type = line.Read(5);
    if (!type) return log;  // the sender is gone
    // Skips stray bytes until something that can begin a block.
    if (*type != kOrdinary && *type != kLast && *type != kAbort) continue;
    std::vector<uint8_t> frame = {*type};
    bool cut = false;
    for (int i = 0; i < 2 && !cut; ++i) {
      const auto b = line.Read(1);
      if (!b)
        cut = true;
      else
        frame.push_back(*b);
    }
    // A cut header may lack its length bytes, so they are not read then. The cap keeps a damaged
    // length from asking for more than the largest block.
    uint32_t len = cut ? 0 : std::min<uint32_t>(frame[1] << 8 | frame[2], 4096);
    for (uint32_t i = 0; i < len + 2 && !cut; ++i) {
      const auto b = line.Read(1);
      if (!b)
        cut = true;
      else
        frame.push_back(*b);
    }
    ++arrived;
    if (arrived == options.corruptBlock && len > 0) frame[3 + len / 2] ^= 0x5A;
    bool ok = !cut;
    if (ok) {
      const uint16_t crc = static_cast<uint16_t>(frame[frame.size() - 2] << 8 | frame.back());
      frame.resize(frame.size() - 2);
      ok = CrcOf(frame, pos + len) == crc;
    }
    if (!ok) {
      // The first kBad stops the sender; reading until a second passes in silence removes the rest
      // of its stream, which could otherwise be taken for new blocks. pos has not moved, so the
      // offset sent asks for this same block.
      line.Write(kBad);
      while (line.Read(1)) {
      }
      line.Write(kBad);
      for (int i = 0; i < 4; ++i) line.Write(static_cast<uint8_t>(pos >> (8 * i)));
      log.resumes.push_back(pos);
      continue;
    }
    log.blocks.push_back({*type, pos, len});
    if (log.received.size() < pos + len) log.received.resize(pos + len);
    std::copy(frame.begin() + 3, frame.end(), log.received.begin() + pos);
    pos += len;
    ++good;
    if (*type == kLast || *type == kAbort) {
      line.Write(kEndByte);
      return log;
    }
    // Asks once, then goes on accepting blocks until an abort or last block arrives, since the
    // sender may have more under way.
    if (options.abortAfterBlocks > 0 && good >= options.abortAfterBlocks && !abortSent) {
      line.Write(kAbort);
      abortSent = true;
    }
  }
}

// A xorshift generator with a fixed seed, which must not be zero or every byte would be. A shorter
// file is the beginning of a longer one.
std::vector<uint8_t> TestFile(size_t n) {
  std::vector<uint8_t> out(n);
  uint32_t x = 2463534242u;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return out;
}

// ---- SocketHostLine -----------------------------------------------------------

SocketHostLine::~SocketHostLine() {
  SendOut();
  ::close(fd_);
}

void SocketHostLine::SendOut() {
  size_t done = 0;
  while (!gone_ && done < out_.size()) {
    // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that would
    // end the test program. After an error the remaining bytes are dropped.
    const ssize_t n = ::send(fd_, out_.data() + done, out_.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  out_.clear();
}

void SocketHostLine::Write(uint8_t byte) {
  if (gone_) return;
  out_.push_back(byte);
  if (out_.size() >= 1024) SendOut();
}

std::optional<uint8_t> SocketHostLine::Read(double seconds) {
  // The other end may need these bytes before it can answer, so they go out before the wait.
  SendOut();
  if (in_.empty()) {
    if (gone_) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return std::nullopt;
    uint8_t buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    in_.insert(in_.end(), buf, buf + n);
  }
  const uint8_t b = in_.front();
  in_.pop_front();
  return b;
}

std::optional<uint8_t> SocketHostLine::Poll() {
  if (in_.empty()) {
    // Only calls that find in_ empty count: 511 return nothing and the 512th sends the gathered
    // output and looks at the socket without blocking.
    if (++sincePoll_ < 512) return std::nullopt;
    sincePoll_ = 0;
    SendOut();
    uint8_t buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return std::nullopt;
    in_.insert(in_.end(), buf, buf + n);
  }
  const uint8_t b = in_.front();
  in_.pop_front();
  return b;
}

// The offset is where the data starts in the file; it shows only in the CRC, through the end
// offset.
std::vector<uint8_t> HostBlock(uint8_t type, uint32_t offset, const std::vector<uint8_t>& data) {
  const auto len = static_cast<uint32_t>(data.size());
  std::vector<uint8_t> frame = {type, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  frame.insert(frame.end(), data.begin(), data.end());
  const uint16_t crc = CrcOf(frame, offset + len);
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  frame.push_back(static_cast<uint8_t>(crc));
  return frame;
}

}  // namespace tavotest

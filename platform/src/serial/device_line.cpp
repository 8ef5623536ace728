// Real serial ports through termios: 8N1, raw, RTS/CTS flow control. DTR and
// RTS are driven by the program; carrier is read from the port. Closing the
// port leaves DTR as it is (HUPCL off), so a modem keeps its call.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "serial/byte_queue.h"
#include "serial/lines.h"

namespace platform::serial {
namespace {

constexpr size_t kInputLimit = 64 * 1024;
constexpr size_t kReadChunk = 4096;

struct Speed {
  uint32_t baud;
  speed_t code;
};
constexpr std::array kSpeeds = {
    Speed{50, B50},         Speed{75, B75},       Speed{110, B110},     Speed{134, B134},
    Speed{150, B150},       Speed{200, B200},     Speed{300, B300},     Speed{600, B600},
    Speed{1200, B1200},     Speed{1800, B1800},   Speed{2400, B2400},   Speed{4800, B4800},
    Speed{9600, B9600},     Speed{19200, B19200}, Speed{38400, B38400}, Speed{57600, B57600},
    Speed{115200, B115200},
};

// The fastest standard speed not above baud (a UART divisor rounds likewise).
speed_t SpeedCode(uint32_t baud) {
  speed_t code = kSpeeds.front().code;
  for (const Speed& s : kSpeeds) {
    if (s.baud <= baud) code = s.code;
  }
  return code;
}

UartType UartFromDriver(int fd) {
  serial_struct info{};
  if (ioctl(fd, TIOCGSERIAL, &info) != 0) return UartType::U16550A;
  switch (info.type) {
    case PORT_8250:
      return UartType::U8250B;
    case PORT_16450:
      return UartType::U8250A16450;
    case PORT_16550:
      return UartType::U16550;
    default:  // 16550A and the larger FIFOs after it; USB adapters buffer too
      return UartType::U16550A;
  }
}

class DeviceLine final : public Line {
 public:
  explicit DeviceLine(std::string path) : path_(std::move(path)) {}
  ~DeviceLine() override {
    UnregisterPollSource(this);
    if (fd_ >= 0) close(fd_);
  }

  bool Open(uint32_t baud) override {
    if (fd_ >= 0) Close();
    fd_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      problem_ = std::strerror(errno);
      return false;
    }
    termios t{};
    if (tcgetattr(fd_, &t) != 0) {
      problem_ = "not a serial device";
      Close();
      return false;
    }
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | HUPCL);
    // CLOCAL: the carrier is the program's business, read through TIOCMGET.
    t.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetspeed(&t, SpeedCode(baud));
    if (tcsetattr(fd_, TCSANOW, &t) != 0) {
      problem_ = std::strerror(errno);
      Close();
      return false;
    }
    problem_.clear();
    // Opening a tty raises DTR and RTS; what the program set before stays.
    if (dtr_) SetModemLine(TIOCM_DTR, *dtr_);
    if (rts_) SetModemLine(TIOCM_RTS, *rts_);
    uart_ = UartFromDriver(fd_);
    writeBlocked_ = false;
    RegisterPollSource(this);
    return true;
  }

  void Close() override {
    UnregisterPollSource(this);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    input_.Clear();
  }

  bool IsOpen() const override { return fd_ >= 0; }
  std::string Problem() const override { return problem_; }

  size_t Read(uint8_t* buf, size_t max) override {
    if (input_.Empty() && fd_ >= 0) ReadDevice();
    const size_t n = input_.Take(buf, max);
    if (n != 0) ReadDevice();
    return n;
  }

  size_t Write(const uint8_t* buf, size_t n) override {
    if (fd_ < 0 || n == 0) return 0;
    ssize_t put;
    do {
      put = write(fd_, buf, n);
    } while (put < 0 && errno == EINTR);
    const size_t accepted = put > 0 ? static_cast<size_t>(put) : 0;
    writeBlocked_ = accepted < n;
    return accepted;
  }

  size_t OutputQueued() const override {
    int queued = 0;
    if (fd_ < 0 || ioctl(fd_, TIOCOUTQ, &queued) != 0) return 0;
    return static_cast<size_t>(queued);
  }

  void SetDtr(bool on) override {
    dtr_ = on;
    if (fd_ >= 0) SetModemLine(TIOCM_DTR, on);
  }
  void SetRts(bool on) override {
    rts_ = on;
    if (fd_ >= 0) SetModemLine(TIOCM_RTS, on);
  }
  // A port without modem lines (a pseudo-terminal) counts as always ready.
  bool Dcd() override { return ModemLine(TIOCM_CAR); }
  bool Cts() override { return ModemLine(TIOCM_CTS); }
  UartType Uart() override { return uart_; }
  std::string Describe() const override { return path_; }

  void AddPollFds(std::vector<pollfd>& fds) override {
    if (fd_ < 0) return;
    short events = 0;
    if (input_.Size() < kInputLimit) events |= POLLIN;
    if (writeBlocked_) events |= POLLOUT;
    if (events != 0) fds.push_back({fd_, events, 0});
  }

  void Service() override {
    if (fd_ < 0) return;
    ReadDevice();
    pollfd p{fd_, POLLOUT, 0};
    if (fd_ >= 0 && poll(&p, 1, 0) > 0) {
      // A device that went away (an adapter unplugged) reports its hang-up
      // on every poll: let go of it rather than spin.
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        Gone();
      } else if (p.revents & POLLOUT) {
        writeBlocked_ = false;
      }
    }
  }

 private:
  void ReadDevice() {
    uint8_t chunk[kReadChunk];
    while (fd_ >= 0 && input_.Size() < kInputLimit) {
      const ssize_t got = read(fd_, chunk, sizeof chunk);
      if (got > 0) {
        input_.Append(chunk, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno != EAGAIN) Gone();
      return;
    }
  }

  // The port is left closed; received bytes stay readable.
  void Gone() {
    UnregisterPollSource(this);
    close(fd_);
    fd_ = -1;
  }

  void SetModemLine(int bit, bool on) {
    // Pseudo-terminals refuse these; the state is kept for the next device.
    ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
  }

  bool ModemLine(int bit) const {
    int lines = 0;
    if (fd_ < 0) return false;
    if (ioctl(fd_, TIOCMGET, &lines) != 0) return true;
    return (lines & bit) != 0;
  }

  std::string path_;
  std::string problem_;
  int fd_ = -1;
  ByteQueue input_;
  std::optional<bool> dtr_, rts_;  // as the program last set them
  UartType uart_ = UartType::U16550A;
  bool writeBlocked_ = false;
};

}  // namespace

std::unique_ptr<Line> MakeDeviceLine(const std::string& path) {
  return std::make_unique<DeviceLine>(path);
}

}  // namespace platform::serial

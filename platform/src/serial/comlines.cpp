// COM1..COM4 and the lines behind them, as TAVOTERM_COMn names them.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "platform/serial.h"
#include "platform/system.h"
#include "serial/lines.h"

namespace platform::serial {
namespace {

// Keeps a table of four ports and builds each port's line the first time it is asked for. Made
// reads the port's setting from the environment, MakeLineFromSetting picks the kind of line by its
// prefix, and the result passes through WrapForCapture before it is stored. ComLine and
// ComLineKnown go through Made, while SetComLine fills an entry directly and so bypasses the
// environment.
constexpr int kPorts = 4;
constexpr std::array<uint16_t, kPorts> kStandardBases = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr char kDefaultCom1[] = "modem";

struct Port {
  bool made = false;
  std::string setting;  // empty for a line put there by a test
  std::unique_ptr<Line> line;
};
// Never destroyed: the lines must outlive every exit procedure and the poll
// sources' list, whose own destruction order is not ours to know.
std::array<Port, kPorts>& Ports() {
  static auto* ports = new std::array<Port, kPorts>();
  return *ports;
}

// Ports count from 1, the table from 0; callers check here before they subtract.
bool ValidPort(int port) {
  return port >= 1 && port <= kPorts;
}

// Only the characters of s are folded, so the prefix must be given in lower case.
bool StartsWithNoCase(const std::string& s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), s.begin(), [](char p, char c) {
    return std::tolower(static_cast<unsigned char>(c)) == p;
  });
}

// HOST:PORT, the host possibly an IPv6 address in brackets.
bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port) {
  // The last colon separates the port, so "[::1]:23" gives host "::1" and port 23.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const char* first = text.data() + colon + 1;
  const char* last = text.data() + text.size();
  unsigned value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // The whole tail must be a number from 1 to 65535: "23x" stops early and fails.
  if (error != std::errc() || end != last || first == last || value == 0 || value > 65535) {
    return false;
  }
  port = static_cast<uint16_t>(value);
  return !host.empty();
}

Port& Made(int port) {
  Port& p = Ports()[static_cast<size_t>(port - 1)];
  if (!p.made) {
    // Set even when no line results, so an unusable setting is not tried again on each call.
    p.made = true;
    p.setting = GetEnv(("TAVOTERM_COM" + std::to_string(port)).c_str());
    if (p.setting.empty() && port == 1) p.setting = kDefaultCom1;
    p.line = WrapForCapture(MakeLineFromSetting(p.setting));
  }
  return p;
}

}  // namespace

std::unique_ptr<Line> MakeLineFromSetting(const std::string& setting) {
  constexpr std::string_view kTelnet = "telnet:", kTcp = "tcp:", kExec = "exec:",
                             kReplay = "replay:", kSsh = "ssh:";
  if (setting.empty()) return nullptr;
  // The length check makes this an exact match; "modem2" ends as nullptr.
  if (StartsWithNoCase(setting, "modem") && setting.size() == 5) return MakeModemLine();
  const bool telnet = StartsWithNoCase(setting, kTelnet);
  if (telnet || StartsWithNoCase(setting, kTcp)) {
    std::string host;
    uint16_t port = 0;
    const size_t skip = telnet ? kTelnet.size() : kTcp.size();
    if (!SplitHostPort(setting.substr(skip), host, port)) return nullptr;
    return MakeNetworkLine(host, port, telnet);
  }
  if (StartsWithNoCase(setting, kSsh)) return MakeSshLine(setting.substr(kSsh.size()));
  if (StartsWithNoCase(setting, kExec)) {
    const std::string command = setting.substr(kExec.size());
    if (command.find_first_not_of(" \t") == std::string::npos) return nullptr;
    return MakeExecLine(command);
  }
  if (StartsWithNoCase(setting, kReplay)) return MakeReplayLine(setting.substr(kReplay.size()));
  if (setting.front() == '/') return MakeDeviceLine(setting);
  return nullptr;
}

// The table keeps ownership; the pointer dies when SetComLine or ResetComLinesForTest replaces the
// entry.
Line* ComLine(int port) {
  if (!ValidPort(port)) return nullptr;
  return Made(port).line.get();
}

bool ComLineKnown(int port) {
  if (!ValidPort(port)) return false;
  const Port& p = Made(port);
  if (!p.line) return false;
  // A device is known while it exists; a virtual line always is.
  if (!p.setting.empty() && p.setting.front() == '/') {
    struct stat st {};
    return stat(p.setting.c_str(), &st) == 0;
  }
  return true;
}

uint16_t StandardBase(int port) {
  return ValidPort(port) ? kStandardBases[static_cast<size_t>(port - 1)] : 0;
}

// The index counts from 0: index 1 is COM2 and gives 0x2F8. An unknown port yields 0 in its own
// place, and later ports do not move up.
uint16_t BiosComWord(int index) {
  // The BIOS lists the ports it found in order of the standard addresses.
  const int port = index + 1;
  return ComLineKnown(port) ? StandardBase(port) : 0;
}

void SetComLine(int port, std::unique_ptr<Line> line) {
  if (!ValidPort(port)) return;
  Port& p = Ports()[static_cast<size_t>(port - 1)];
  p.made = true;
  // With no setting left, ComLineKnown skips the device check and goes by the line alone; a null
  // line makes the port unknown.
  p.setting.clear();
  p.line = std::move(line);
}

void ResetComLinesForTest() {
  // Destroys the lines and clears made, so the next use reads the environment afresh.
  for (Port& p : Ports()) p = Port{};
}

const char* UartName(UartType type) {
  switch (type) {
    case UartType::None:
      return "No UART";
    case UartType::U8250B:
      return "8250B";
    case UartType::U8250A16450:
      return "8250A/16450";
    case UartType::U16550:
      return "16550";
    case UartType::U16550A:
      return "16550A";
  }
  return "No UART";
}

}  // namespace platform::serial

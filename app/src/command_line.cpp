/*
 * Turns the arguments into either a text to print with its exit code, or a dial string with the
 * code left at -1. An address loses its scheme prefix and one trailing slash, has its characters
 * checked, and gets a short scheme tag back in front. Input that fails a check ends in the same
 * usage result with code 2.
 */
#include "app/command_line.h"

#include <algorithm>
#include <cctype>

namespace app {
namespace {

constexpr char kUsage[] =
    "usage: tavoterm [telnet://HOST[:PORT] | ssh://[USER@]HOST[:PORT] | HOST[:PORT]]\n";
constexpr char kHelp[] =
    "\n"
    "Calls a bulletin-board system. With an address, dials it through the built-in\n"
    "modem of COM1 once the port is open:\n"
    "  telnet://HOST[:PORT]        telnet (port 23 when left out)\n"
    "  ssh://[USER@]HOST[:PORT]    SSH (port 22 when left out)\n"
    "  HOST[:PORT]                 telnet\n"
    "  --help, --version\n"
    "Settings come from TAVOTERM.DEF and the environment (TAVOTERM_HOME,\n"
    "TAVOTERM_COM1..4, ...): see the README.\n";
constexpr char kVersion[] = "TAVO-TERM 2.70 for Linux\n";

bool StartsWith(const std::string& s, const char* prefix) {
  const std::string p = prefix;
  return s.size() >= p.size() && std::equal(p.begin(), p.end(), s.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

// What an address may hold: a host name or bracketed IPv6 address, a port,
// a user name. Anything else (spaces, a path, an option) is no address.
bool PlausibleAddress(const std::string& s) {
  if (s.empty() || s.front() == '-' || s.front() == ':' || s.front() == '@') return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("-._:@[]").find(c) != std::string_view::npos;
  });
}

}  // namespace

CommandLine ReadCommandLine(const std::vector<std::string>& args) {
  CommandLine c;
  if (args.empty()) return c;
  auto usage = [&] {
    c.exitCode = 2;
    c.output = kUsage;
    c.dial.clear();
    return c;
  };
  if (args.size() != 1) return usage();
  std::string a = args[0];
  if (a == "--help" || a == "-h") {
    c.exitCode = 0;
    c.output = std::string(kUsage) + kHelp;
    return c;
  }
  if (a == "--version") {
    c.exitCode = 0;
    c.output = kVersion;
    return c;
  }
  std::string scheme;
  if (StartsWith(a, "telnet://")) {
    scheme = "telnet:";
    a.erase(0, 9);
  } else if (StartsWith(a, "ssh://")) {
    scheme = "ssh:";
    a.erase(0, 6);
  }
  if (!a.empty() && a.back() == '/') a.pop_back();  // telnet://host/ as browsers write it
  if (!PlausibleAddress(a)) return usage();
  // A user name needs the ssh scheme: "me@host" alone has an empty scheme here and gets the usage
  // text.
  if (scheme != "ssh:" && a.find('@') != std::string::npos) return usage();
  c.dial = scheme + a;
  return c;
}

}  // namespace app

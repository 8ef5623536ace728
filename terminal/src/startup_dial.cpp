#include "terminal/startup_dial.h"

#include "comms/session.h"
#include "comms/setup.h"
#include "platform/serial.h"
#include "platform/textscreen.h"

namespace terminal {
namespace {

std::string g_address;

}  // namespace

void SetStartupDial(std::string address) {
  g_address = std::move(address);
}

void SendStartupDial() {
  if (g_address.empty()) return;
  const std::string address = std::move(g_address);
  g_address.clear();
  const platform::serial::Line* line = platform::serial::ComLine(comms::Setup().comPort);
  // Only a modem takes a dial command; anything else would pass it to a host.
  if (!line || line->Describe() != "built-in modem") {
    platform::text::WriteLn(" " + address + " is not dialled: COM" +
                            std::to_string(comms::Setup().comPort) + " has no built-in modem.");
    return;
  }
  comms::SendText("ATDT " + address + "\r");
}

}  // namespace terminal

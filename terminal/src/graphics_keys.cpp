#include "comms/session.h"
#include "platform/system.h"
#include "terminal/terminal.h"

namespace terminal {
namespace {

namespace key = platform::key;

// Codes the host knows the editing keys by.
uint8_t HostCodeForScan(uint8_t scan) {
  switch (scan) {
    case key::Up:
      return 0x80;
    case key::Down:
      return 0x81;
    case key::Left:
      return 0x82;
    case key::Right:
      return 0x83;
    case key::ShiftTab:
      return 0x85;
    case key::Del:
      return 0x85;
    case key::PgUp:
      return 0x88;
    case key::PgDn:
      return 0x89;
    case key::Ins:
      return 0x8B;
    case key::Home:
      return 0x8C;
    case key::End:
      return 0x8D;
    default:
      return scan;
  }
}

}  // namespace

void HandleGraphicsKey() {
  uint8_t& lastKey = LastKey();
  const uint8_t ch = platform::ReadKey();
  if (ch != 0) {
    lastKey = ch == 9 ? 0x84 : ch;
  } else {
    const uint8_t scan = platform::ReadKey();
    lastKey = HostCodeForScan(scan);
    if (scan == key::AltZ) {
      RunGraphicsDosShell();
    } else if (scan == key::F10 && Hooks().returnToText) {
      Hooks().returnToText();
      // The host hears nothing of F10: a repeated key or F10's own code
      // would reach it as a key the user never meant for it.
      lastKey = 0;
      return;
    }
  }
  comms::SendByte(lastKey);
}

}  // namespace terminal

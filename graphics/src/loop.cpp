// The graphics command loop and the keys of graphics mode.
#include "graphics/loop.h"

#include "comms/session.h"
#include "graphics/host_reader.h"
#include "graphics/interpreter.h"
#include "graphics/mouse.h"
#include "platform/system.h"
#include "platform/video.h"

namespace graphics {
namespace {

namespace key = platform::key;

// An idle loop sleeps until a host byte, a key or a pointer event wakes it;
// the limit only bounds a wait whose wake-up was missed.
constexpr int kIdleWaitMs = 1000;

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

// Bytes that are no command do nothing: those already in the port's buffer
// after one are passed over in one step rather than a pass each (the line,
// and with it the carrier, is not visited here).
void SkipNonCommands() {
  if (!comms::InputBuffered()) return;
  size_t n = 0;
  const uint8_t* in = comms::PeekReceived(n);
  size_t skip = 0;
  while (skip < n && !IsCommand(in[skip])) ++skip;
  comms::TakeReceived(skip);
}

}  // namespace

void HandleGraphicsKey(LoopEnd& end) {
  const uint8_t ch = platform::ReadKey();
  if (ch != 0) {
    comms::SendByte(ch == 9 ? 0x84 : ch);
    return;
  }
  const uint8_t scan = platform::ReadKey();
  if (scan == key::AltZ) {
    end = LoopEnd::Shell;
  } else if (scan == key::F10) {
    // The host hears nothing of F10: F10's own code (0x44, "D" to a host) or
    // a key typed in the text session would reach it as a key the user never
    // meant for it.
    end = LoopEnd::F10;
  } else {
    comms::SendByte(HostCodeForScan(scan));
  }
}

bool GraphicsLoopPass(LoopEnd& end) {
  end = LoopEnd::None;
  bool busy = ReportClick();
  if (platform::KeyPressed()) {
    HandleGraphicsKey(end);
    if (end != LoopEnd::None) return true;
    // While F10 waits behind other keys, those go to the host in order, one
    // a pass, and no command is started: the user is leaving.
    if (platform::KeyWaiting(key::F10 << 8)) return true;
    busy = true;
  }
  // The carrier counts as up while bytes the host sent before hanging up
  // wait (comms::CarrierPresent), so it is looked at before a byte is taken:
  // every byte of the call is drawn, and what follows the drop (a modem's
  // NO CARRIER) is the text terminal's.
  if (!comms::CarrierUp()) {
    end = LoopEnd::CarrierLost;
    return true;
  }
  const uint8_t byte = PollHostByte();
  if (byte != 0 || (Mouse().shown && comms::ByteReady())) MouseHide();
  if (byte != 0) {
    if (IsCommand(byte)) {
      DispatchCommand(byte);
      // A frame is only taken between whole commands.
      platform::TheVideo().CommandDone();
      if (TakeF10Request()) {
        end = LoopEnd::F10;
        return true;
      }
      if (TakeLeaveRequest()) {
        end = LoopEnd::HostLeave;
        return true;
      }
    } else {
      SkipNonCommands();
    }
    busy = true;
  }
  if (!Mouse().shown && !comms::InputBuffered() && !comms::ByteReady()) MouseShow();
  return busy;
}

void WaitForGraphicsInput() {
  if (platform::KeyPressed() || comms::ByteReady()) return;
  platform::WaitEvent(kIdleWaitMs);
}

LoopEnd RunGraphicsLoop() {
  for (;;) {
    LoopEnd end = LoopEnd::None;
    const bool busy = GraphicsLoopPass(end);
    if (end != LoopEnd::None) return end;
    if (!busy) WaitForGraphicsInput();
  }
}

}  // namespace graphics

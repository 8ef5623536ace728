// The graphics command loop and the keys of graphics mode.
#include "graphics/loop.h"

#include "comms/session.h"
#include "graphics/command_reader.h"
#include "graphics/host_reader.h"
#include "graphics/interpreter.h"
#include "graphics/mouse.h"
#include "graphics/session.h"
#include "platform/system.h"
#include "platform/video.h"

namespace graphics {
namespace {

namespace key = platform::key;

// An idle loop sleeps until a host byte, a key, a pointer event or a timer of
// the machine (a tone's end, a line's own timer) wakes it, and not before: an
// idle program costs the desktop no wake-ups.
constexpr int kIdleWaitMs = -1;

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

// The commands being read; a partial one waits here from pass to pass.
CommandReader g_reader;

// Acts on what the reader produced. True when a whole command ended.
bool Act(Session& s) {
  const Acted acted = ActOn(s, g_reader);
  // Replies leave in one write after each command, and an answer before the
  // reading goes on: the host may wait for it before it sends the rest.
  if (acted != Acted::Nothing) FlushReplies();
  if (acted != Acted::Command) return false;
  // A frame is only taken between whole commands.
  platform::TheVideo().CommandDone();
  return true;
}

// What a whole command asks of the loop.
bool CommandEnds(LoopEnd& end) {
  if (TakeF10Request()) {
    end = LoopEnd::F10;
    return true;
  }
  if (TakeLeaveRequest()) {
    end = LoopEnd::HostLeave;
    return true;
  }
  return false;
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
  Session& session = ActiveSession();
  bool busy = false;
  if (g_reader.Partial()) {
    // A command part-way waits for its bytes: F10 alone cuts the wait, and
    // the command does not act (the parameters it did not get are stand-ins
    // the host never sent, and graphics mode is about to end anyway); the
    // keys before F10 then go to the host in order. Other keys, clicks and
    // the carrier wait for the command's end, as the host expects them.
    if (platform::KeyPressed() && platform::KeyWaiting(key::F10 << 8)) {
      g_reader.Drop();
      platform::TheVideo().CommandDone();
      return true;
    }
  } else {
    busy = ReportClick();
    if (platform::KeyPressed()) {
      HandleGraphicsKey(end);
      if (end != LoopEnd::None) return true;
      // While F10 waits behind other keys, those go to the host in order, one
      // a pass, and no command is started: the user is leaving.
      if (platform::KeyWaiting(key::F10 << 8)) return true;
      busy = true;
    }
  }
  // The bytes are read where the port's buffer holds them; a command split
  // by the buffer's wrap is fed in two pieces. The carrier counts as up while
  // bytes the host sent before hanging up wait (comms::CarrierPresent), so
  // between commands it is looked at (in the same look at the line) before
  // a byte is taken: every byte of the call is drawn, and what follows the
  // drop (a modem's NO CARRIER) is the text terminal's.
  size_t n = 0;
  const uint8_t* in = nullptr;
  if (g_reader.Partial()) {
    in = comms::PeekReceived(n);
  } else {
    bool carrier = true;
    in = comms::PeekReceivedIfCarrier(n, carrier);
    if (!carrier) {
      end = LoopEnd::CarrierLost;
      return true;
    }
  }
  if (n > 0 && Mouse().shown) MouseHide();
  const uint64_t now = platform::NowMs();
  bool whole = false, more = false;
  while (n > 0) {
    busy = true;
    const size_t used = g_reader.Feed({in, n}, now);
    comms::TakeReceived(used);
    more = used < n;
    if (Act(session)) {
      whole = true;
      break;
    }
    if (!g_reader.Partial()) break;  // bytes that are no command, passed over
    if (used < n) {
      in += used;
      n -= used;
      continue;  // an answer went out: the reading goes on
    }
    in = comms::PeekReceived(n);
  }
  if (!whole && g_reader.Partial()) {
    // Nothing (more) has come: the awaited byte's wait starts, or goes on, or
    // is over.
    g_reader.Feed({}, now);
    const uint64_t until = g_reader.NextWait();
    const uint64_t at = platform::NowMs();
    if (at < until) {
      comms::WaitForLine(comms::Session().port, static_cast<int>(until - at));
      return true;
    }
    g_reader.Expire(at);
    whole = Act(session);
    busy = true;
  }
  if (whole && CommandEnds(end)) return true;
  if (!more && !g_reader.Partial() && !Mouse().shown && !comms::InputBuffered() &&
      !comms::ByteReady())
    MouseShow();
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

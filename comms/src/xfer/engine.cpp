// What the transfer engines share: cancelling and the senders' file handling.
#include "comms/xfer/engine.h"

namespace comms::xfer {

void Engine::SendCancelSequence() {
  // Eight CANs end any of the protocols at the other side; the backspaces
  // take them off a screen that shows them.
  out_.append(8, '\x18');
  out_.append(8, '\x08');
}

void Engine::Cancel(int status) {
  if (Finished()) return;
  OnCancel();
  SendCancelSequence();
  if (NothingLeft()) {
    Finish(true, 0);
    return;
  }
  Finish(false, status);
}

bool FileSender::OpenNextOutgoing() {
  CloseOutgoing();
  for (;;) {
    bool cannotOpen = false;
    OutgoingFile f;
    if (store_.NextOutgoing(f, cannotOpen)) {
      file_ = f;
      fileOpen_ = true;
      progress_.fileName = f.name;
      progress_.fileSize = f.size;
      progress_.bytesDone = 0;
      return true;
    }
    if (!cannotOpen) return false;
    failed_ = true;
    failStatus_ = kXferCannotRead;
    progress_.status = kXferCannotRead;
  }
}

}  // namespace comms::xfer

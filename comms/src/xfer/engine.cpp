// What the transfer engines share: cancelling, the senders' file handling
// and the received-name rule.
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

std::string PlainFileName(std::string_view raw) {
  // The last component: DOS hosts send "C:\DL\FILE.ZIP", others "dir/file".
  const size_t cut = raw.find_last_of("/\\:");
  if (cut != std::string_view::npos) raw.remove_prefix(cut + 1);
  std::string name;
  for (char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) continue;
    if (name.empty() && (c == '.' || c == ' ')) continue;  // no ".", "..", hidden or blank names
    name.push_back(ch);
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.size() > 255) name.resize(255);
  return name;
}

}  // namespace comms::xfer

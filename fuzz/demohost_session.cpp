// The demonstration host reading a caller: any bytes, in any pieces, at any
// times, through every stage of a visit. Nothing may crash, and the host must
// keep its promises: a closed session writes nothing more.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "demohost/replies.h"
#include "demohost/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  demohost::SessionOptions options;
  options.welcomePauseMs = 100;
  options.graphicsAnswerMs = 500;
  options.replyTimeoutMs = 1000;
  uint64_t now = 0;
  demohost::Session session(options, now);
  demohost::ReplyParser parser;
  std::vector<demohost::Reply> replies;
  size_t pos = 0;
  // Each piece: a length byte, a time step byte, then the piece.
  while (pos + 2 <= size) {
    const size_t length = data[pos] % 32;
    now += static_cast<uint64_t>(data[pos + 1]) * 20;
    pos += 2;
    const size_t take = length < size - pos ? length : size - pos;
    const std::string_view piece(reinterpret_cast<const char*>(data + pos), take);
    pos += take;
    session.Tick(now);
    const bool wasClosed = session.Closed();
    session.Receive(piece, now);
    if (session.TakeZmodemRequest()) session.ZmodemFinished(take % 2 == 0, now);
    const std::string out = session.TakeOutput();
    if (wasClosed && !out.empty()) __builtin_trap();
    session.TakeLog();

    if (take > 0 && data[pos - 1] % 5 == 0) parser.Expect({data[pos - 1] % 3 == 0 ? 0 : 3});
    parser.Feed(piece, replies);
    replies.clear();
  }
  return 0;
}

// The telnet codec's receive path on arbitrary bytes cut into arbitrary
// reads: it must never crash, bytes without IAC in binary mode come out
// unchanged, and whatever one codec sends another reads back exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../platform/src/serial/telnet_codec.h"

namespace {

using platform::serial::ByteQueue;
using platform::serial::TelnetCodec;

constexpr uint8_t kIac = 255, kWill = 251, kDo = 253, kBinary = 0;

void AgreeBinary(TelnetCodec& codec) {
  const uint8_t agree[] = {kIac, kWill, kBinary, kIac, kDo, kBinary};
  ByteQueue none;
  codec.Receive(agree, sizeof agree, none);
  codec.Wire().Clear();
}

// Feeds bytes in reads whose lengths come from a small generator seeded by
// the input, so every run is repeatable.
void ReceiveInPieces(TelnetCodec& codec, const uint8_t* bytes, size_t n, uint32_t seed,
                     ByteQueue& data) {
  size_t at = 0;
  while (at < n) {
    seed = seed * 1103515245u + 12345u;
    const size_t piece = std::min<size_t>(n - at, 1 + (seed >> 16) % 64);
    codec.Receive(bytes + at, piece, data);
    at += piece;
  }
}

std::vector<uint8_t> Drain(ByteQueue& q) {
  std::vector<uint8_t> out(q.Size());
  q.Take(out.data(), out.size());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t n) {
  if (n < 2) return 0;
  const uint8_t mode = bytes[0];
  const uint32_t seed = bytes[1];
  bytes += 2;
  n -= 2;

  // Anything at all, from a fresh codec or one already in binary mode.
  {
    TelnetCodec codec;
    if (mode & 1) AgreeBinary(codec);
    ByteQueue data;
    ReceiveInPieces(codec, bytes, n, seed, data);
    if (data.Size() > n) std::abort();
    if ((mode & 1) && std::memchr(bytes, kIac, n) == nullptr) {
      if (Drain(data) != std::vector<uint8_t>(bytes, bytes + n)) std::abort();
    }
  }

  // The same bytes as data: sent by one codec, read back by another.
  {
    TelnetCodec sender, receiver;
    AgreeBinary(sender);
    AgreeBinary(receiver);
    sender.Send(bytes, n);
    const std::vector<uint8_t> wire = Drain(sender.Wire());
    ByteQueue data;
    ReceiveInPieces(receiver, wire.data(), wire.size(), seed, data);
    if (Drain(data) != std::vector<uint8_t>(bytes, bytes + n)) std::abort();
  }
  return 0;
}

// The ZMODEM receiver on any bytes from the line (see receiver_harness.h).
#include <cstddef>
#include <cstdint>

#include "comms/xfer/zmodem.h"
#include "receiver_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  comms::xfer::MemoryStore store;
  comms::xfer::zmodem::Receiver engine(store, comms::xfer::zmodem::ReceiveOptions{});
  return FuzzReceiver(engine, store, data, size);
}

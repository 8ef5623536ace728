// The XMODEM receiver on any bytes from the line (see receiver_harness.h).
#include <cstddef>
#include <cstdint>

#include "comms/xfer/xymodem.h"
#include "receiver_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  comms::xfer::MemoryStore store;
  comms::xfer::xymodem::Options o;
  o.receiveName = "../typed name";
  comms::xfer::xymodem::Receiver engine(store, o);
  return FuzzReceiver(engine, store, data, size);
}

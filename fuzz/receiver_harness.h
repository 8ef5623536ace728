// What the X, Y and ZMODEM receiver targets share: any bytes from the line,
// with time passing between chunks; no crash, no hang, and every file the
// receiver makes has a plain name (nothing outside the download directory).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "comms/xfer/memory_store.h"

template <class Engine>
int FuzzReceiver(Engine& engine, const comms::xfer::MemoryStore& store, const uint8_t* data,
                 size_t size) {
  uint64_t now = 0;
  engine.Start(now);
  // Each chunk: one byte of time (in 100 ms steps), then up to 48 line bytes.
  size_t i = 0;
  while (i < size && !engine.Finished()) {
    now += uint64_t{data[i++]} * 100;
    const size_t n = std::min<size_t>(48, size - i);
    engine.Receive(data + i, n, now);
    i += n;
    engine.Poll(now);
    engine.Output().clear();
  }
  // Time runs out: the engine must end by itself.
  for (int k = 0; k < 1000 && !engine.Finished(); ++k) {
    now = engine.Deadline() != 0 ? engine.Deadline() : now + 10000;
    engine.Poll(now);
    engine.Output().clear();
  }
  if (!engine.Finished()) std::abort();
  for (const auto& [name, file] : store.received) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos) {
      std::abort();
    }
    for (unsigned char c : name) {
      if (c < 0x20 || c == 0x7F) std::abort();
    }
  }
  return 0;
}

// The modem's cost per byte: data passing through the AT engine during a
// call, and command lines being parsed.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "serial/modem_engine.h"

namespace {

using platform::serial::modem::Engine;

void FeedText(Engine& e, const std::string& s, uint64_t now) {
  e.FromDte(reinterpret_cast<const uint8_t*>(s.data()), s.size(), now);
}

// Bytes from the program to the call in data mode, in 4 KB writes.
void BM_ModemDataToCall(benchmark::State& state) {
  Engine e;
  FeedText(e, "ATE0D127.0.0.1\r", 0);
  e.OnCallConnected(0);
  e.TakeToDte();
  e.TakeRequests();
  std::vector<uint8_t> block(4096);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
  uint64_t now = 0;
  for (auto _ : state) {
    e.FromDte(block.data(), block.size(), ++now);
    benchmark::DoNotOptimize(e.TakeToCall());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_ModemDataToCall);

// A typical init string, echoed and answered.
void BM_ModemInitString(benchmark::State& state) {
  Engine e;
  const std::string line = "AT E1 &C1 &D2 X4 S11=55\r";
  for (auto _ : state) {
    FeedText(e, line, 0);
    benchmark::DoNotOptimize(e.TakeToDte());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ModemInitString);

}  // namespace

BENCHMARK_MAIN();

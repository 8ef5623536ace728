// A long session played back into the real program as fast as it takes it
// (a replay line), against the same bytes from a tcp line in the same run.
// Prints bytes per second through the whole terminal, line to screen, and
// their ratio.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "platform/capture.h"
#include "support/program_runner.h"

namespace {

using benchutil::Clock;
using benchutil::Seconds;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kReady[] = "BENCH READY";
constexpr char kDone[] = "BENCH DONE";
constexpr double kCorpusStartSeconds = 2.0;

// ANSI art-like text: colour changes, box drawing, cursor moves.
std::string Corpus(size_t bytes) {
  std::string out;
  const char* colours[] = {"\x1b[1;33;44m", "\x1b[0;36m", "\x1b[1;37;41m", "\x1b[0m"};
  for (unsigned i = 0; out.size() < bytes; ++i) {
    out += colours[i % 4];
    out += "\xc9\xcd\xcd\xcd\xbb Line ";
    out += std::to_string(i);
    out += " \xb0\xb1\xb2\xdb pack my box with five dozen liquid jugs \x1b[K\r\n";
    if (i % 40 == 39) out += "\x1b[H";
  }
  return out;
}

void WriteSetup(const fs::path& home) {
  std::ofstream(home / "TAVOTERM.DEF", std::ios::binary)
      << "1\r\n38400\r\n0\r\n1\r\n1\r\nAT E1 &C1 &D2 X4 S11=55\r\nATDT\r\n\r\n\r\n";
}

bool WaitFor(tavotest::ProgramRunner& program, const char* text, Clock::time_point& seen) {
  const auto deadline = Clock::now() + 120s;
  while (Clock::now() < deadline) {
    if (program.Screen().find(text) != std::string::npos) {
      seen = Clock::now();
      return true;
    }
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t size = argc > 1 ? std::stoul(argv[1]) << 20 : size_t{16} << 20;
  const std::string corpus = Corpus(size) + "\x1b[2J" + kDone + "\r\n";

  // The same bytes from a tcp line.
  double tcpRate = 0;
  {
    tavotest::TestServer host;
    tavotest::ProgramRunner program;
    WriteSetup(program.Home());
    program.SetEnv("TAVOTERM_COM1", "tcp:127.0.0.1:" + std::to_string(host.Port()));
    Clock::time_point ready, done;
    if (!program.Start() || !host.Accept(20s)) return std::fprintf(stderr, "no tcp start\n"), 1;
    host.Send(std::string("\x1b[2J") + kReady + "\r\n");
    if (!WaitFor(program, kReady, ready)) return std::fprintf(stderr, "tcp: no ready\n"), 1;
    std::thread sender([&] { host.Send(corpus); });
    const Clock::time_point start = Clock::now();
    const bool ok = WaitFor(program, kDone, done);
    sender.join();
    if (!ok) return std::fprintf(stderr, "tcp: not done\n"), 1;
    tcpRate = static_cast<double>(corpus.size()) / Seconds(done - start);
  }

  // The same bytes replayed: the corpus is due two seconds after the ready
  // text, which the bench sees within a few milliseconds of the port opening.
  double replayRate = 0;
  {
    const fs::path file = fs::temp_directory_path() / "tavo-bench-replay.cap";
    std::vector<uint8_t> bytes;
    const std::string ready = std::string("\x1b[2J") + kReady + "\r\n";
    platform::capture::AppendRecord(bytes, 0, false, reinterpret_cast<const uint8_t*>(ready.data()),
                                    ready.size());
    const auto usStart = static_cast<uint64_t>(kCorpusStartSeconds * 1e6);
    for (size_t at = 0; at < corpus.size(); at += 65536) {
      const size_t n = std::min<size_t>(65536, corpus.size() - at);
      platform::capture::AppendRecord(bytes, usStart, false,
                                      reinterpret_cast<const uint8_t*>(corpus.data() + at), n);
    }
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    tavotest::ProgramRunner program;
    WriteSetup(program.Home());
    program.SetEnv("TAVOTERM_COM1", "replay:" + file.string());
    Clock::time_point readySeen, done;
    if (!program.Start() || !WaitFor(program, kReady, readySeen))
      return std::fprintf(stderr, "replay: no ready\n"), 1;
    const auto start = readySeen +
                       std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(kCorpusStartSeconds)) -
                       1ms;
    if (!WaitFor(program, kDone, done)) return std::fprintf(stderr, "replay: not done\n"), 1;
    replayRate = static_cast<double>(corpus.size()) / Seconds(done - start);
    fs::remove(file);
  }

  std::printf("corpus                 %8.1f MB\n", static_cast<double>(corpus.size()) / 1e6);
  std::printf("tcp line   -> screen   %8.1f MB/s\n", tcpRate / 1e6);
  std::printf("replay     -> screen   %8.1f MB/s\n", replayRate / 1e6);
  std::printf("replay / tcp           %8.2f\n", replayRate / tcpRate);
  return 0;
}

// Time from QuickNoteCapture::start to a running session with the built
// klovi-recorder, armed (a recorder launched in advance, released by "go")
// against cold (launched by the start and waited for), in one run, against
// a PulseAudio daemon of its own. Each round starts, then cancels; the armed
// round first waits for the re-armed recorder. The goal: armed at most a
// quarter of cold.
//
//   build/ci/bench/quick_note_start_bench
//   KLOVI_BENCH_ROUNDS=9 build/ci/bench/quick_note_start_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "bench_services.h"
#include "klovi/platform/process_table.h"
#include "klovi/testing/pulse_daemon.h"
#include "klovi/voice/quick_notes/quick_note_capture.h"

namespace {

using klovi::voice::QuickNoteActivityRecord;
using klovi::voice::QuickNoteCapture;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// One start timed, then cancelled; -1 when it failed or took the wrong road.
double timedStart(QuickNoteCapture& capture, QuickNoteCapture::StartPath want) {
  const auto begin = std::chrono::steady_clock::now();
  auto started = capture.start(nullptr, QuickNoteActivityRecord::Kind::quickNote);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  if (!started) return -1;
  const bool road = capture.lastStartPath() == want;
  (void)capture.cancel();
  return road ? ms : -1;
}

void BM_QuickNoteStartArmedVsCold(benchmark::State& state) {
  const int rounds = static_cast<int>(klovi::bench::positiveSetting("KLOVI_BENCH_ROUNDS", 5));
  for (auto _ : state) {
    klovi::testing::PulseDaemon daemon;
    // The recorders run against the daemon.
    std::map<std::string, std::string> recorderEnv;
    for (const std::string& entry : daemon.env()) {
      const std::size_t eq = entry.find('=');
      recorderEnv[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    const std::string dir = daemon.dir();
    std::filesystem::create_directories(dir + "/tmp");
    auto deps = klovi::voice::QuickNoteCaptureDeps::live(klovi::platform::ProcessTable::system(),
                                                         recorderEnv);
    QuickNoteCapture capture(dir + "/state", KLOVI_RECORDER_BINARY, dir + "/tmp", deps, {},
                             {klovi::bench::services().fs, klovi::bench::services().clock,
                              klovi::bench::services().random, ::getpid()});
    std::vector<double> armed, cold;
    for (int round = 0; round < rounds; ++round) {
      capture.setArmingEnabled(false);
      cold.push_back(timedStart(capture, QuickNoteCapture::StartPath::cold));
      capture.setArmingEnabled(true);
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!capture.armedSnapshot().armed && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      armed.push_back(timedStart(capture, QuickNoteCapture::StartPath::armed));
    }
    capture.setArmingEnabled(false);
    const double a = median(armed), c = median(cold);
    state.SetIterationTime(a / 1000);
    state.counters["rounds"] = rounds;
    state.counters["armed_ms"] = a;
    state.counters["cold_ms"] = c;
    state.counters["armed_over_cold"] = c > 0 ? a / c : 0;
    state.counters["failed_starts"] = static_cast<double>(
        std::count(armed.begin(), armed.end(), -1.0) + std::count(cold.begin(), cold.end(), -1.0));
  }
}
BENCHMARK(BM_QuickNoteStartArmedVsCold)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

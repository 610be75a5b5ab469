// The output ducker against a real sound server of its own, on each of the
// two users run (the row's label names it): PulseAudio's daemon with
// module-stream-restore (pipewire:0), and PipeWire's PulseAudio server,
// `pipewire` with `wireplumber` and `pipewire-pulse` on a private bus
// (pipewire:1; the rows skip when it is not installed), while 20 other
// clients (`paplay` of a sox tone, each its own application) play:
// - BM_DuckAndRestore20Streams: one duck and one restore of all 20 streams
//   with the standard ramps (0.2 s each, 8 steps), real sleeps; wall time
//   per duck + restore, with the snapshot files in a real state folder
//   (snapshots:1) and without a state folder (snapshots:0); the players
//   with paplay's own 2 s buffer (player_ms:0) and with the 200 ms a media
//   player asks for (player_ms:200).
//   ratio_to_two_ramps is that time over the two ramps' 0.4 s: the aim is
//   at most 1.5. The sleeps are 0.4 s of it; a step is due every 25-29 ms.
//   Each ramp step costs this client three round trips for all the streams
//   together: one listing (it gives both the levels checked for a user's
//   move and the channels scaled), every volume write with the read of the
//   remembered levels in one flight, then one write of them all. Timed per
//   round trip, 20 streams at player_ms:200: the listing 2.4 ms, the
//   writes 24 ms, the remembered levels' write 3 ms. The writes are the
//   sound server's own work: every volume change makes the sink mix again
//   everything it has rendered ahead for every stream, which the players'
//   buffers set (2 s for paplay's own, the bulk of the time at
//   player_ms:0). So on a busy machine the steps outlast their interval
//   and the ramps are step-bound. Each snapshot file is written three
//   times and deleted once per stream, without a sync (a file sync costs
//   about 0.9 ms, far more on a busy disk): the rest of the gap between
//   snapshots:1 and snapshots:0 is the renames and links of those writes.
//   Measured over 10 runs at load averages of 12-28 (other builds
//   running): snapshots:1/player_ms:200 462-623 ms (1.16-1.56, median
//   539), snapshots:0/player_ms:200 444-571 ms (median 450), player_ms:0
//   3.3-3.9 s. PipeWire mixes nothing again on a volume change (it applies
//   from the graph's next cycle), so there the players' buffers cost
//   nothing and every row is near the sleeps: bench/README.md has both
//   servers' figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "bench_services.h"
#include "klovi/platform/audio_system.h"
#include "klovi/testing/pipewire_server.h"
#include "klovi/testing/pulse_daemon.h"
#include "klovi/voice/capture/output_ducker.h"

namespace klovi::voice {
namespace {

constexpr int kStreams = 20;

// The server a row runs on: PulseAudio's own daemon (with
// module-stream-restore), or PipeWire's PulseAudio server.
std::unique_ptr<klovi::testing::SoundServer> startServer(bool pipewire) {
  if (pipewire) return std::make_unique<klovi::testing::PipeWireServer>();
  return std::make_unique<klovi::testing::PulseDaemon>(
      klovi::testing::PulseDaemonOptions{.streamRestore = true});
}

void BM_DuckAndRestore20Streams(benchmark::State& state) {
  const bool pipewire = state.range(0) != 0;
  if (pipewire && !klovi::testing::PipeWireServer::installed()) {
    state.SkipWithError("PipeWire is not installed (pipewire, pipewire-pulse, wireplumber)");
    return;
  }
  const auto server = startServer(pipewire);
  klovi::testing::SoundServer& daemon = *server;
  state.SetLabel(daemon.name());
  if (!daemon.started()) {
    state.SkipWithError("no sound server");
    return;
  }
  const std::string tone = klovi::testing::makeTone(daemon.dir() + "/tone.wav", 600, 440, 8000);
  auto audio =
      platform::makePulseAudioSystem(daemon.server(), "klovi duck bench", daemon.cookieFile());
  // One player at a time: twenty connecting at once overflow the server's
  // listen queue, and the ones turned away never play.
  for (int i = 0; i < kStreams; ++i) {
    const std::string name = "--client-name=player-" + std::to_string(i);
    std::vector<std::string> args{name};
    if (state.range(2) > 0) args.push_back("--latency-msec=" + std::to_string(state.range(2)));
    daemon.play("speakers", tone, args);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (audio->readDefaultOutput().size() < static_cast<std::size_t>(i + 1)) {
      // Asking without a pause would keep the server busy with us alone.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (std::chrono::steady_clock::now() > giveUp) {
        state.SkipWithError(("player " + std::to_string(i) + " never started; " +
                             std::to_string(audio->readDefaultOutput().size()) + " play")
                                .c_str());
        return;
      }
    }
  }
  OutputDucker::Deps deps =
      OutputDucker::Deps::live(*audio, bench::services(), platform::ProcessTable::system(),
                               daemon.dir() + "/no-settings", daemon.dir() + "/state");
  deps.log = [](const std::string&) {};
  if (state.range(1) == 0) deps.stateDir.reset();
  OutputDucker ducker(deps, OutputDucker::Config::standard());
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ducker.duck();
    ducker.quiesce();
    const bool ducked = ducker.isDucked();
    ducker.restore();
    ducker.quiesce();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
    const auto after = audio->readDefaultOutput();
    const bool restored = after.size() == kStreams &&
                          std::all_of(after.begin(), after.end(),
                                      [](const auto& r) { return std::fabs(r.level - 1) < 1e-3; });
    if (!ducked || !restored) {
      const auto stillDucked = std::count_if(
          after.begin(), after.end(), [](const auto& r) { return std::fabs(r.level - 1) >= 1e-3; });
      state.SkipWithError((std::string(ducked ? "" : "nothing was ducked; ") +
                           std::to_string(after.size()) + " streams play after the restore, " +
                           std::to_string(stillDucked) + " of them not at their level")
                              .c_str());
      return;
    }
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["ratio_to_two_ramps"] = mean / 0.4;
  state.counters["streams"] = kStreams;
}
BENCHMARK(BM_DuckAndRestore20Streams)
    ->ArgNames({"pipewire", "snapshots", "player_ms"})
    ->ArgsProduct({{0, 1}, {1, 0}, {0, 200}})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace klovi::voice

BENCHMARK_MAIN();

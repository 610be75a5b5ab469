// Meeting detection's cost against a real PulseAudio daemon of its own with
// a null-source microphone:
// - BM_DetectorCpuWhileACallFlaps: a detector on the event loop while a
//   client starts and stops recording every second (and every 3 s), for
//   KLOVI_BENCH_SECONDS: 30 by default, 300 (the goal's five minutes) with
//   KLOVI_BENCH_FULL=1; reports this process's CPU time as a share of one
//   core (pct_of_one_core; the aim is below 1).
// - BM_ObservationWith100Streams: one observation of microphone use with
//   100 record streams on the microphone (the aim is below 5 ms), answered
//   from the lists the sound system keeps; the CPU column is our own part.
// - BM_ServerAskedTwiceWith100Streams: the same look asked of the server
//   (its input list, then its stream list), as observations were taken
//   before: the reference for the one above.
// The client is this program again in the recording client's role.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <filesystem>

#include "bench_services.h"
#include "klovi/app/meeting/meeting_audio_observer.h"
#include "klovi/app/meeting/meeting_detector.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/pulse_daemon.h"
#include "klovi/testing/pulse_recording_client.h"

namespace klovi::app {
namespace {

double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool addMicrophone(klovi::testing::PulseDaemon& daemon) {
  return daemon.pactl({"load-module", "module-null-source", "source_name=mic"}) == 0 &&
         daemon.pactl({"set-default-source", "mic"}) == 0;
}

void BM_DetectorCpuWhileACallFlaps(benchmark::State& state) {
  // The short run keeps the measure (CPU over the same flaps) and only
  // counts fewer of them.
  const bool full = bench::positiveSetting("KLOVI_BENCH_FULL", 0) > 0;
  const double seconds = bench::positiveSetting("KLOVI_BENCH_SECONDS", full ? 300 : 30);
  for (auto _ : state) {
    klovi::testing::PulseDaemon daemon;
    if (!daemon.started() || !addMicrophone(daemon)) {
      state.SkipWithError("no sound server");
      return;
    }
    const std::string dir = daemon.dir();
    std::filesystem::create_directories(dir + "/share/klovi/bin");
    const AppEnvironment env(dir + "/share/klovi", dir + "/state", dir + "/home");
    auto audio =
        platform::makePulseAudioSystem(daemon.server(), "klovi meeting bench", daemon.cookieFile());
    auto timers = MeetingTimers::mainThread(bench::services().clock);
    int prompts = 0;
    MeetingDetectorOptions options;
    options.post = [&prompts] { ++prompts; };
    options.withdraw = [] { return true; };
    MeetingDetector detector(
        env, bench::services().fs, *audio, platform::ProcessTable::system(), *timers,
        [](const std::string&, const std::vector<std::string>&) {}, options);
    klovi::testing::PulseRecordingClient call(daemon.server(), daemon.cookieFile(), "mic",
                                              daemon.env(), "application.process.binary=zoom");
    if (!call.started()) {
      state.SkipWithError("no recording client");
      return;
    }
    detector.start();
    bool recording = false;
    QTimer flap;
    QObject::connect(&flap, &QTimer::timeout, [&] {
      recording = !recording;
      (void)(recording ? call.record() : call.pause());
    });
    QEventLoop loop;
    const double before = processCpuSeconds();
    flap.start(static_cast<int>(state.range(0)));
    QTimer::singleShot(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)), &loop,
                       &QEventLoop::quit);
    loop.exec();
    const double cpu = processCpuSeconds() - before;
    flap.stop();
    detector.stop();
    call.finish();
    state.SetIterationTime(cpu);
    state.counters["cpu_s"] = cpu;
    state.counters["pct_of_one_core"] = 100.0 * cpu / seconds;
    state.counters["prompts"] = prompts;
  }
}
// The flap period in ms: every second (each event postpones the settle, so
// the detector only hears events), and every 3 s (each flap is evaluated).
BENCHMARK(BM_DetectorCpuWhileACallFlaps)
    ->Arg(1000)
    ->Arg(3000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// 100 record streams on the microphone from a connection of their own, as
// other clients' would; a long period keeps their deliveries from loading
// the process. `recording`: every stream records (else all are paused).
class HundredStreams {
 public:
  HundredStreams(klovi::testing::PulseDaemon& daemon, bool recording)
      : clients_(platform::makePulseAudioSystem(daemon.server(), "klovi bench clients",
                                                daemon.cookieFile())) {
    for (int i = 0; i < 100; ++i) {
      auto capture = clients_->openCapture("mic", {platform::SampleFormat::s16le, 16000, 1},
                                           std::chrono::milliseconds(500),
                                           {[](const void*, std::size_t, std::int64_t) {}, {}});
      if (!capture || (recording && !(*capture)->start())) return;
      streams_.push_back(std::move(*capture));
    }
  }
  bool ready() const { return streams_.size() == 100; }

 private:
  std::unique_ptr<platform::AudioSystem> clients_;
  std::vector<std::unique_ptr<platform::AudioCapture>> streams_;
};

void BM_ObservationWith100Streams(benchmark::State& state) {
  klovi::testing::PulseDaemon daemon;
  if (!daemon.started() || !addMicrophone(daemon)) {
    state.SkipWithError("no sound server");
    return;
  }
  const HundredStreams streams(daemon, state.range(0) != 0);
  if (!streams.ready()) {
    state.SkipWithError("cannot open the streams");
    return;
  }
  auto audio =
      platform::makePulseAudioSystem(daemon.server(), "klovi meeting bench", daemon.cookieFile());
  const MeetingAudioObserver observer(*audio, platform::ProcessTable::system());
  std::size_t seen = 0;
  for (auto _ : state) {
    const MeetingInputObservation observation = observer.observeInputActivity();
    seen = observation.processes() ? observation.processes()->size() : 0;
    benchmark::DoNotOptimize(observation);
  }
  state.counters["streams"] = static_cast<double>(seen);
}
// 1: every stream records; 0: every stream is paused (the server idle, the
// lists as long).
BENCHMARK(BM_ObservationWith100Streams)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The same look asked of the server (the inputs, then the streams), as an
// observation was taken before it answered from the kept lists: the
// reference the observation above is read against.
void BM_ServerAskedTwiceWith100Streams(benchmark::State& state) {
  klovi::testing::PulseDaemon daemon;
  if (!daemon.started() || !addMicrophone(daemon)) {
    state.SkipWithError("no sound server");
    return;
  }
  const HundredStreams streams(daemon, state.range(0) != 0);
  if (!streams.ready()) {
    state.SkipWithError("cannot open the streams");
    return;
  }
  auto audio =
      platform::makePulseAudioSystem(daemon.server(), "klovi meeting bench", daemon.cookieFile());
  std::size_t seen = 0;
  for (auto _ : state) {
    auto inputs = audio->inputs();
    auto recordings = audio->recordings();
    seen = recordings ? recordings->size() : 0;
    benchmark::DoNotOptimize(inputs);
    benchmark::DoNotOptimize(recordings);
  }
  state.counters["streams"] = static_cast<double>(seen);
}
BENCHMARK(BM_ServerAskedTwiceWith100Streams)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace klovi::app

int main(int argc, char** argv) {
  klovi::testing::runChildRoleIfAsked(argc, argv);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

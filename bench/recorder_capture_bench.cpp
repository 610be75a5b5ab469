// CPU time of klovi-recorder over a capture of speech on the system output
// and a tone on the microphone, against a PulseAudio daemon of its own,
// scaled to an hour of recording. The goal is under 3% of one core.
//
// BM_RecorderMixCpuPerHour records the same capture twice in one run: once
// with one output playing (the default output's monitor alone), once with
// three outputs playing (two more mixed in). The goal for three is under
// 1.5 times one, and under 5% of one core.
//
//   build/ci/bench/recorder_capture_bench                 # a 5-minute capture
//   KLOVI_BENCH_SECONDS=30 build/ci/bench/recorder_capture_bench
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_services.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/pulse_daemon.h"

namespace {

double captureSeconds() { return klovi::bench::positiveSetting("KLOVI_BENCH_SECONDS", 300); }

// Runs klovi-recorder until `seconds` of sound were played into both
// sources (and a tone into each of `moreOutputs`, null sinks loaded for
// them), stops it, and returns its CPU time (user + system) in seconds.
double recorderCpuSeconds(klovi::testing::PulseDaemon& daemon, double seconds,
                          const std::vector<std::string>& moreOutputs = {}) {
  for (const auto& sink : moreOutputs) {
    if (daemon.pactl({"load-module", "module-null-sink", "sink_name=" + sink}) != 0) return -1;
  }
  const std::string dir = daemon.dir();
  const std::string phrase =
      klovi::testing::makeSpeech(dir + "/phrase.wav", "We agreed to ship the release on Friday.");
  const std::string speech =
      klovi::testing::repeatWav(dir + "/speech.wav", phrase, static_cast<int>(seconds / 2) + 1);
  const std::string tone = klovi::testing::makeTone(dir + "/tone.wav", seconds, 440);

  klovi::testing::ChildProcess recorder(
      {KLOVI_RECORDER_BINARY, "--output", dir + "/bench.m4a", "--level-file", dir + "/level"},
      {.env = daemon.env(),
       .in = klovi::testing::Stdio::discard(),
       .err = klovi::testing::Stdio::file(dir + "/bench.log")});
  // Recording has started once the "pid=" line is out.
  if (recorder.readLine().empty()) return -1;
  const pid_t speaking = daemon.play("speakers", speech);
  const pid_t humming = daemon.play("microphone", tone);
  std::vector<pid_t> others;
  for (const auto& sink : moreOutputs) others.push_back(daemon.play(sink, tone));
  daemon.waitPlayer(humming);
  for (pid_t other : others) daemon.waitPlayer(other);
  ::kill(speaking, SIGTERM);
  daemon.waitPlayer(speaking);
  // Every other child has been reaped: what the children's account gains
  // from here on is the recorder's.
  rusage before{};
  ::getrusage(RUSAGE_CHILDREN, &before);
  recorder.kill(SIGTERM);
  recorder.wait();
  rusage after{};
  ::getrusage(RUSAGE_CHILDREN, &after);
  auto toSeconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return toSeconds(after.ru_utime) - toSeconds(before.ru_utime) + toSeconds(after.ru_stime) -
         toSeconds(before.ru_stime);
}

void BM_RecorderCpuPerHour(benchmark::State& state) {
  const double seconds = captureSeconds();
  for (auto _ : state) {
    klovi::testing::PulseDaemon daemon;
    const double cpu = recorderCpuSeconds(daemon, seconds);
    state.SetIterationTime(cpu);
    state.counters["capture_s"] = seconds;
    state.counters["cpu_s"] = cpu;
    state.counters["cpu_s_per_hour"] = cpu * 3600.0 / seconds;
    state.counters["pct_of_one_core"] = 100.0 * cpu / seconds;
  }
}
BENCHMARK(BM_RecorderCpuPerHour)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_RecorderMixCpuPerHour(benchmark::State& state) {
  const double seconds = captureSeconds();
  for (auto _ : state) {
    double one = 0;
    {
      klovi::testing::PulseDaemon daemon;
      one = recorderCpuSeconds(daemon, seconds);
    }
    klovi::testing::PulseDaemon daemon;
    const double three = recorderCpuSeconds(daemon, seconds, {"headset", "dock"});
    state.SetIterationTime(three);
    state.counters["capture_s"] = seconds;
    state.counters["one_output_pct_of_one_core"] = 100.0 * one / seconds;
    state.counters["three_outputs_pct_of_one_core"] = 100.0 * three / seconds;
    state.counters["three_outputs_cpu_s_per_hour"] = three * 3600.0 / seconds;
    state.counters["three_over_one"] = one > 0 ? three / one : 0;
  }
}
BENCHMARK(BM_RecorderMixCpuPerHour)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

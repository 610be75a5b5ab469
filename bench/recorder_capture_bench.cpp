// CPU time of klovi-recorder over a capture of speech on the system output
// and a tone on the microphone, against a PulseAudio daemon of its own,
// scaled to an hour of recording. The goal is under 3% of one core.
//
//   build/ci/bench/recorder_capture_bench                 # a 5-minute capture
//   KLOVI_BENCH_SECONDS=30 build/ci/bench/recorder_capture_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "klovi/testing/pulse_daemon.h"

namespace {

double captureSeconds() {
  const char* value = std::getenv("KLOVI_BENCH_SECONDS");
  return value != nullptr ? std::atof(value) : 300.0;
}

// Runs klovi-recorder until `seconds` of sound were played into both
// sources, stops it, and returns its CPU time (user + system) in seconds.
double recorderCpuSeconds(klovi::testing::PulseDaemon& daemon, double seconds) {
  const std::string dir = daemon.dir();
  const std::string phrase =
      klovi::testing::makeSpeech(dir + "/phrase.wav", "We agreed to ship the release on Friday.");
  const std::string speech =
      klovi::testing::repeatWav(dir + "/speech.wav", phrase, static_cast<int>(seconds / 2) + 1);
  const std::string tone = klovi::testing::makeTone(dir + "/tone.wav", seconds, 440);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir + "/bench.log").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> argv{KLOVI_RECORDER_BINARY, "--output", dir + "/bench.m4a",
                                "--level-file", dir + "/level"};
  std::vector<std::string> env = daemon.env();
  std::vector<char*> cargs, cenv;
  for (auto& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) return -1;
  // Recording has started once the "pid=" line is out.
  char byte;
  while (::read(out[0], &byte, 1) == 1 && byte != '\n') {
  }
  const pid_t speaking = daemon.play("speakers", speech);
  const pid_t humming = daemon.play("microphone", tone);
  daemon.waitPlayer(humming);
  ::kill(speaking, SIGTERM);
  daemon.waitPlayer(speaking);
  ::kill(pid, SIGTERM);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
  }
  ::close(out[0]);
  auto toSeconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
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

}  // namespace

BENCHMARK_MAIN();

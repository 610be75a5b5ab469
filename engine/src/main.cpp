// klovi-engine: picks the real file system, environment, clock, HTTP client,
// random source and standard streams, and hands the arguments to the entry.
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine_entry.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/process_image.h"
#include "klovi/platform/process_runner.h"
#include "klovi/platform/random.h"
#include "klovi/transcription/spin_by_load.h"
#include "klovi/transcription/worker_spin.h"
#include "on_demand_http_client.h"

int main(int argc, char** argv) {
  // The speech model computes each step on a team of OpenMP threads. By
  // default they spin for about 3 ms after every step: on a busy machine the
  // spinning workers took the cores the next step needed and a transcript
  // took four to five times as long (a 5 s clip six times as long, even
  // with a spin of only 0.3 ms, on a machine running more tasks than it
  // has cores). Put to sleep at once (the passive policy), they cost 30-75%
  // on a lightly loaded machine instead, most of it in the decoder's many
  // short steps, each of which then wakes every worker through the kernel
  // (a decoding-bound transcript ran three times slower than with a short
  // spin), and on a quiet machine the runtime's default spin beat a short
  // one on the large model's encoder by 15%, whose every step ends at a
  // barrier. So the workers sleep at once, after the default spin unless
  // half the machine is already taken, judged by the tasks runnable right
  // now: the one-minute load average lags, and right after any heavy job
  // (the previous transcription of an import queue) it still read "busy",
  // which made a decoding-bound transcript four times slower. Work that
  // starts later is met by withholding the spin while the machine is busy
  // (SpinByLoad, for the verb's whole run). (The language model's steps
  // keep the runtime's default: verbs that may summarize are not
  // restarted.) The runtime reads these only as it loads, so a
  // transcribing engine started without them starts again with them, which
  // costs the loader's work a second time (tens of milliseconds). A user
  // who sets either keeps exactly what they set, and no spin is withheld.
  //
  // The job server starts with a short spin and judges the machine job by
  // job in the same way.
  const bool transcribing = argc > 1 && klovi::engine::onlyTranscribes(argv[1]);
  const bool serving = transcribing && argc > 2 && std::string_view(argv[1]) == "transcribe" &&
                       std::string_view(argv[2]) == "--serve";
  if (transcribing) {
    const double load = klovi::engine::othersRunnableNow();
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
    klovi::platform::restartWithSettings(
        {{"OMP_WAIT_POLICY", "passive"},
         {"GOMP_SPINCOUNT",
          serving ? klovi::engine::kServeSpinCount : klovi::engine::speechSpinCount(load, cores)},
         {klovi::engine::kSpinSetting, klovi::engine::kSpinByLoad}},
        argv);
  }
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  klovi::platform::Clock& clock = klovi::platform::Clock::real();
  klovi::engine::OnDemandHttpClient http(
      [&clock] { return klovi::platform::makeHttpClient(clock); });
  klovi::engine::EngineServices services{
      klovi::platform::FileSystem::posix(), klovi::platform::Environment::process(), clock, http,
      klovi::platform::Random::secure(),    &klovi::platform::ProcessRunner::posix()};
  klovi::engine::EngineIo io{std::cin, std::cout, std::cerr};
  // A run that started without a spin has none to withhold.
  klovi::engine::WorkerSpin spin;
  std::optional<klovi::engine::SpinByLoad> watch;
  if (transcribing && !serving &&
      services.env.get(klovi::engine::kSpinSetting) == klovi::engine::kSpinByLoad &&
      services.env.get("GOMP_SPINCOUNT").value_or("0") != "0") {
    watch.emplace(spin, std::max(std::thread::hardware_concurrency(), 1u),
                  klovi::engine::othersRunnableNow, clock);
  }
  int status = klovi::engine::run(arguments, services, io);
  watch.reset();
  spin.hold(false);
  std::cout.flush();
  std::exit(status);
}

// klovi-engine: picks the real file system, environment, clock, HTTP client,
// random source and standard streams, and hands the arguments to the entry.
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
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
#include "klovi/platform/process_table.h"
#include "klovi/platform/random.h"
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
  // spin). So the workers sleep at once, after a short spin unless half
  // the machine is already taken, judged by the tasks runnable right now:
  // the one-minute load average lags, and right after any heavy job (the
  // previous transcription of an import queue) it still read "busy", which
  // made a decoding-bound transcript four times slower. (The language model's steps keep the
  // runtime's default: verbs that may summarize are not restarted.) The
  // runtime reads these only as it loads, so a transcribing engine started
  // without them starts again with them, which costs the loader's work a
  // second time (tens of milliseconds). A user who sets either keeps
  // exactly what they set.
  //
  // The job server lives through changes in the load, and its choice at
  // the start would hold for its whole life (a server started on a quiet
  // machine then ran its jobs four to five times slower once the machine
  // was busy). It starts with the short spin and withholds it for every job
  // that starts on a busy machine (WorkerSpin).
  if (argc > 1 && klovi::engine::onlyTranscribes(argv[1])) {
    // procs_running counts this process too.
    const double load =
        std::max(klovi::engine::runnableTasks(
                     klovi::platform::readProcFile("/proc/stat").value_or(std::string())) -
                     1.0,
                 0.0);
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
    if (argc > 2 && std::string_view(argv[1]) == "transcribe" &&
        std::string_view(argv[2]) == "--serve") {
      klovi::platform::restartWithSettings(
          {{"OMP_WAIT_POLICY", "passive"},
           {"GOMP_SPINCOUNT", klovi::engine::speechSpinCount(0, cores)},
           {klovi::engine::kServeSpinSetting, klovi::engine::kServeSpinByLoad}},
          argv);
    } else {
      klovi::platform::restartWithSettings(
          {{"OMP_WAIT_POLICY", "passive"},
           {"GOMP_SPINCOUNT", klovi::engine::speechSpinCount(load, cores)}},
          argv);
    }
  }
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  klovi::platform::Clock& clock = klovi::platform::Clock::real();
  klovi::engine::OnDemandHttpClient http(
      [&clock] { return klovi::platform::makeHttpClient(clock); });
  klovi::engine::EngineServices services{
      klovi::platform::FileSystem::posix(), klovi::platform::Environment::process(), clock, http,
      klovi::platform::Random::secure(),    &klovi::platform::ProcessRunner::posix()};
  klovi::engine::EngineIo io{std::cin, std::cout, std::cerr};
  int status = klovi::engine::run(arguments, services, io);
  std::cout.flush();
  std::exit(status);
}

// klovi-engine: picks the real file system, environment, clock, HTTP client,
// random source and standard streams, and hands the arguments to the entry.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "engine_entry.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/process_image.h"
#include "klovi/platform/process_runner.h"
#include "klovi/platform/random.h"
#include "on_demand_http_client.h"

int main(int argc, char** argv) {
  // The speech model computes each step on a team of OpenMP threads, which
  // by default spin for a while after every step. On a busy machine the
  // spinning workers took the cores the next step needed and a transcript
  // took four to five times as long; asleep between steps they cost nothing
  // on an idle machine. (The language model's much shorter steps run about
  // twice as slow with sleeping workers on an idle machine and gain nothing
  // on a busy one, so verbs that may summarize keep the default.) The
  // runtime reads its policy only as it loads, so a transcribing engine
  // started without one starts again with it, which costs the loader's work
  // a second time (tens of milliseconds).
  if (argc > 1 && klovi::engine::onlyTranscribes(argv[1])) {
    klovi::platform::restartWithSetting("OMP_WAIT_POLICY", "passive", argv);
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

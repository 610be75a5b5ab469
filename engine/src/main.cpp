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
#include "klovi/platform/process_runner.h"
#include "klovi/platform/random.h"
#include "on_demand_http_client.h"

int main(int argc, char** argv) {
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

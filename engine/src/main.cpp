// klovi-engine: picks the real file system, environment, clock, random
// source, HTTP client and standard streams, and hands the arguments to the
// entry.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "klovi/engine/engine_entry.h"
#include "klovi/platform/http_client.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  klovi::platform::Clock& clock = klovi::platform::Clock::real();
  std::unique_ptr<klovi::platform::HttpClient> http = klovi::platform::makeHttpClient(clock);
  klovi::engine::EngineServices services{klovi::platform::FileSystem::posix(),
                                         klovi::platform::Environment::process(), clock, *http,
                                         klovi::platform::Random::secure()};
  klovi::engine::EngineIo io{std::cin, std::cout, std::cerr};
  int status = klovi::engine::run(arguments, services, io);
  std::cout.flush();
  std::exit(status);
}

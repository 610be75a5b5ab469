// The `klovi` program: picks the real seams and the real streams, nothing
// else. It speaks no HTTP (Notion and Apple Notes are the application's), so
// its HTTP seam is the one that refuses every send.
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "klovi/platform/offline_http_client.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  klovi::platform::OfflineHttpClient http;
  klovi::platform::Services services{
      klovi::platform::FileSystem::posix(), klovi::platform::Environment::process(),
      klovi::platform::Clock::real(), http, klovi::platform::Random::secure()};
  int status = klovi::cli::run(args, services, std::cin, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  return status;
}

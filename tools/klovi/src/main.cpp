// The `klovi` program: the real seams and the real streams, nothing else.
#include <iostream>
#include <string>
#include <vector>

#include "klovi/cli/cli.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status =
      klovi::cli::run(args, klovi::platform::Environment::process(),
                      klovi::platform::FileSystem::posix(), std::cin, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  return status;
}

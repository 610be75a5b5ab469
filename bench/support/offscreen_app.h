// The command line of a bench's QApplication on the offscreen platform:
// given as arguments, not through QT_QPA_PLATFORM, so that the programs a
// bench starts inherit the environment it was given. QApplication keeps
// the count and the strings for its life, so they live here, beside it.
#pragma once

#include <string>
#include <utility>

namespace klovi::bench {

struct OffscreenArguments {
  explicit OffscreenArguments(std::string program) : name(std::move(program)) {}
  OffscreenArguments(const OffscreenArguments&) = delete;
  OffscreenArguments& operator=(const OffscreenArguments&) = delete;

  std::string name;
  std::string flag = "-platform";
  std::string platform = "offscreen";
  int argc = 3;
  char* argv[4] = {name.data(), flag.data(), platform.data(), nullptr};
};

}  // namespace klovi::bench

// Test support: another program of the system, played by the stand-in
// program copied under the name the helper checks for (klovi-recorder,
// klovi-app), running until the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "klovi/testing/child_process.h"

namespace klovi::menubar::testing {

class Standin {
 public:
  // Copies the stand-in to `path` (its folder made) and starts it; ready
  // once it said so. A failure is a test failure (pid() is then -1).
  explicit Standin(const std::string& path);
  pid_t pid() const { return process_.pid(); }
  klovi::testing::ChildProcess& process() { return process_; }

 private:
  static klovi::testing::ChildProcess start(const std::string& path);
  klovi::testing::ChildProcess process_;
};

}  // namespace klovi::menubar::testing

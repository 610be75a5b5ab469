// Test support: this process's standard error sent to a file for a while,
// so that a test reads the lines an in-process model logs there.
//
// Threads: one object at a time, on the test's main thread; other threads'
// writes during the capture land in the file too.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "klovi/testing/file_contents.h"

namespace klovi::gui::testing {

// Standard error goes to `path` until take(), which answers its lines.
class StandardErrorCapture {
 public:
  explicit StandardErrorCapture(std::string path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StandardErrorCapture() { restore(); }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  // The lines written since the capture began that start with `prefix`.
  std::vector<std::string> take(const std::string& prefix) {
    restore();
    std::vector<std::string> lines;
    std::istringstream in(klovi::testing::readFile(path_));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(prefix)) lines.push_back(line);
    }
    return lines;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

}  // namespace klovi::gui::testing

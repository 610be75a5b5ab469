// One run of a program to its end, with its standard streams captured.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace klovi::testing {

struct ProcessResult {
  int status = -1;  // exit status; 128 + signal when killed; -1 when not started
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] a path, or a name looked up on PATH) with `input` on
// its standard input (then closed) and `env` as its whole environment, in
// the folder `dir` (this process's folder when empty), and waits for it to
// end. Blocks; a failure to start is a test failure.
ProcessResult runProcess(const std::vector<std::string>& argv, std::string_view input,
                         const std::vector<std::string>& env, const std::string& dir = {});

}  // namespace klovi::testing

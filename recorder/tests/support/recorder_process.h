// klovi-recorder as a real child process: its standard output and error
// (the log) on pipes the test reads line by line, blocking until the
// recorder writes. Readiness is what the recorder says: its "pid=" line, a
// log line.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "klovi/testing/child_process.h"

namespace klovi::recorder::testing {

class RecorderProcess {
 public:
  // Starts klovi-recorder with `args` and `env` as its whole environment.
  RecorderProcess(const std::vector<std::string>& args, const std::vector<std::string>& env);

  pid_t pid() const { return child_.pid(); }
  // The next line of standard output without its newline; "" at the end.
  std::string outLine();
  // Reads log lines (standard error) until one contains `text` and returns
  // it; "" when the log ended first. Every line read is kept in log().
  std::string waitForLog(std::string_view text);
  // Reads the log to its end (the process closing it).
  void readLogToEnd();
  // The log lines read so far, without their timestamps.
  const std::vector<std::string>& log() const { return lines_; }
  int count(std::string_view text) const;

  void kill(int signal) { child_.kill(signal); }
  // The exit status, or 128 + the signal that ended it.
  int wait() { return child_.wait(); }

 private:
  bool readLogLine();

  // Killed and reaped with the object if it still runs.
  klovi::testing::ChildProcess child_;
  std::vector<std::string> lines_;
};

// One run of klovi-recorder to its end: status, standard output, and the log
// lines without their timestamps.
struct RecorderRun {
  int status = -1;
  std::string out;
  std::string err;
};
RecorderRun runRecorder(const std::vector<std::string>& args, const std::vector<std::string>& env);

// The log line without its "[<time>] " prefix ("" when it has none).
std::string withoutTimestamp(const std::string& line);

}  // namespace klovi::recorder::testing

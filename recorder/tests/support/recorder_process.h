// klovi-recorder as a real child process: its standard output and error
// (the log) on pipes the test reads line by line, blocking until the
// recorder writes. Readiness is what the recorder says: its "pid=" line, a
// log line.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace klovi::recorder::testing {

class RecorderProcess {
 public:
  // Starts klovi-recorder with `args` and `env` as its whole environment.
  RecorderProcess(const std::vector<std::string>& args, const std::vector<std::string>& env);
  // Kills the recorder if it still runs, and reaps it.
  ~RecorderProcess();
  RecorderProcess(const RecorderProcess&) = delete;
  RecorderProcess& operator=(const RecorderProcess&) = delete;

  pid_t pid() const { return pid_; }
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

  void kill(int signal);
  // The exit status, or 128 + the signal that ended it.
  int wait();

 private:
  bool readLogLine();

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string outBuffer_;
  std::string errBuffer_;
  std::vector<std::string> lines_;
  int status_ = -1;
};

// One run of klovi-recorder to its end: status, standard output and error.
struct RecorderRun {
  int status = -1;
  std::string out;
  std::string err;
};
RecorderRun runRecorder(const std::vector<std::string>& args, const std::vector<std::string>& env);

// The log line without its "[<time>] " prefix ("" when it has none).
std::string withoutTimestamp(const std::string& line);

}  // namespace klovi::recorder::testing

/*
 * Runs the recorder binary either as a live child, whose log a test can wait on while it records,
 * or as one run to its end with all output returned. Both ways put the binary first in the
 * arguments and pass each log line through the same stamp removal, so tests compare bare messages.
 * Log lines read from a live child collect in one list, and both waiting and counting work on that
 * list, so a count covers only what has been read.
 */
#include "support/recorder_process.h"

#include <regex>
#include <sstream>

#include "klovi/testing/run_process.h"

namespace klovi::recorder::testing {
namespace {

std::vector<std::string> withBinary(const std::vector<std::string>& args) {
  std::vector<std::string> argv{KLOVI_RECORDER_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// `line` without its line feed, and without its timestamp when it has one.
std::string logMessage(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  std::string message = withoutTimestamp(line);
  // An empty result means no stamp was found, or nothing followed it; either way the line is kept
  // as it came.
  return message.empty() ? line : message;
}

}  // namespace

std::string withoutTimestamp(const std::string& line) {
  static const std::regex stamp(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] )");
  std::smatch match;
  if (!std::regex_search(line, match, stamp)) return "";
  return match.suffix();
}

RecorderProcess::RecorderProcess(const std::vector<std::string>& args,
                                 const std::vector<std::string>& env)
    : child_(withBinary(args), {.env = env,
                                .in = klovi::testing::Stdio::discard(),
                                .err = klovi::testing::Stdio::pipe()}) {}

std::string RecorderProcess::outLine() {
  std::string line = child_.readLine();
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

bool RecorderProcess::readLogLine() {
  std::string line = child_.readErrLine();
  if (line.empty()) return false;
  lines_.push_back(logMessage(std::move(line)));
  return true;
}

std::string RecorderProcess::waitForLog(std::string_view text) {
  // Lines already read are gone from the pipe, so they are searched first. Waiting twice for the
  // same text therefore returns the same earlier line at once.
  for (const auto& line : lines_) {
    if (line.find(text) != std::string::npos) return line;
  }
  while (readLogLine()) {
    if (lines_.back().find(text) != std::string::npos) return lines_.back();
  }
  return "";
}

void RecorderProcess::readLogToEnd() {
  while (readLogLine()) {
  }
}

int RecorderProcess::count(std::string_view text) const {
  int n = 0;
  // Counts lines, not occurrences: a line holding the text twice adds one.
  for (const auto& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

RecorderRun runRecorder(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  const auto result = klovi::testing::runProcess(withBinary(args), "", env);
  RecorderRun run{result.status, result.out, ""};
  std::istringstream lines(result.err);
  for (std::string line; std::getline(lines, line);) run.err += logMessage(line) + "\n";
  return run;
}

}  // namespace klovi::recorder::testing

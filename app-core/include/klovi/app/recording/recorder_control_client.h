// app::RecorderControlClient: runs the bundle's record-start and record-stop
// scripts (no arguments, the given environment, an empty standard input),
// each bounded by its limit, and turns the outcome into the script's
// standard output or a RecorderControlError with one line for the user.
// It knows nothing of recording state; the record bar decides when to call.
//
// Threading: start() and stop() block the calling thread (never the main
// thread) until the script has ended or been killed; any thread, several
// runs at once. diagnosticStderr() may be read from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "klovi/app/env/app_environment.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

struct RecorderControlError {
  enum class Kind {
    unavailable,  // the script is missing, not executable, or could not be spawned
    failed,       // it ended by itself (or by a signal from elsewhere) with a non-zero status
    timedOut,     // it overran its limit and was killed
  };

  Kind kind = Kind::timedOut;
  std::string path;           // unavailable: the script's path
  std::int32_t exitCode = 0;  // failed: exit status, or the ending signal's number
  std::string message;        // failed: failureMessage() of the run

  static RecorderControlError unavailable(std::string path);
  static RecorderControlError failed(std::int32_t exitCode, std::string message);
  static RecorderControlError timedOut();

  friend bool operator==(const RecorderControlError&, const RecorderControlError&) = default;
};

class RecorderControlClient {
 public:
  using Env = std::map<std::string, std::string>;

  static constexpr double kStartTimeout = 60;
  static constexpr double kStopTimeout = 180;

  // The scripts under `env.repoRoot`: "/bin/record-start", "/bin/record-stop"
  // (plain concatenation). The seams must outlive the client.
  RecorderControlClient(const AppEnvironment& env, platform::FileSystem& fs,
                        platform::Environment& system, platform::Clock& clock);
  RecorderControlClient(std::string startBin, std::string stopBin, platform::FileSystem& fs,
                        platform::Environment& system, platform::Clock& clock);

  const std::string& startBin() const { return startBin_; }
  const std::string& stopBin() const { return stopBin_; }
  // Limits in seconds; set them before runs start.
  double startTimeout = kStartTimeout;
  double stopTimeout = kStopTimeout;

  // Runs the start (stop) script with `env` laid over the application's
  // environment. Success: its standard output (first 65,536 bytes, invalid
  // UTF-8 replaced, untrimmed). A stop request never cuts a script short: it
  // still gets its whole limit. Errors as RecorderControlError says.
  [[nodiscard]] std::expected<std::string, RecorderControlError> start(const Env& env,
                                                                       std::stop_token stop = {});
  [[nodiscard]] std::expected<std::string, RecorderControlError> stop(const Env& env,
                                                                      std::stop_token stop = {});

  // The trimmed standard error of the last run that got as far as ending
  // (time-outs included); none before the first.
  std::optional<std::string> diagnosticStderr();

  // The first line of `text` holding `marker`, cleaned: trimmed of spaces
  // and tabs, one leading ">" dropped, every "**" and every marker removed,
  // trimmed again; lines that come out empty are skipped. None when no line
  // yields text.
  static std::optional<std::string> diagnosticLine(std::string_view text, std::string_view marker);

  // The user's line for a failed run: the first "❌" line, else the first
  // "⚠️" line of `output`; else the last non-empty line of `errorText`,
  // trimmed of spaces and tabs; else "<script name> exited <status>".
  static std::string failureMessage(std::string_view output,
                                    const std::optional<std::string>& errorText,
                                    std::string_view bin, std::int32_t status);

 private:
  [[nodiscard]] std::expected<std::string, RecorderControlError> run(const std::string& path,
                                                                     double timeout, const Env& env,
                                                                     std::stop_token stop);

  std::string startBin_;
  std::string stopBin_;
  platform::FileSystem& fs_;
  platform::Environment& system_;
  platform::Clock& clock_;
  std::mutex diagnosticsMu_;
  std::optional<std::string> diagnosticStderr_;
};

}  // namespace klovi::app

/*
 * Runs the scripts that start and stop the recorder, and turns the way each one ended into its
 * output or a typed error. start and stop differ only in script and time limit; both go through
 * run, which checks the script, waits for it, keeps its error output and then classifies the
 * outcome. For a failure, failureMessage picks the one line worth showing. The kept error output
 * is guarded by a mutex, so it can be read from one thread while a command finishes on another.
 */
#include "klovi/app/recording/recorder_control_client.h"

#include <fmt/format.h>

#include <vector>

#include "env/script_run.h"

namespace klovi::app {
namespace {

constexpr std::string_view kRefusal = "\u274c";
constexpr std::string_view kWarning = "\u26a0\ufe0f";

std::string_view trimmedBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The lines are views into `text` and must not outlive it. "a\n\nb" gives "a" and "b", so a last
// line without a line feed counts; a line of blanks alone counts too.
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto feed = text.find('\n');
    const auto line = text.substr(0, feed);
    if (!line.empty()) lines.push_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

void removeAll(std::string& text, std::string_view piece) {
  // The search resumes where the piece was cut out: "a****b" without "**" becomes "a**b" and then
  // "ab". The piece must not be empty, or the loop would never end.
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) {
    text.erase(at, piece.size());
  }
}

}  // namespace

RecorderControlError RecorderControlError::unavailable(std::string path) {
  return {Kind::unavailable, std::move(path), 0, {}};
}
RecorderControlError RecorderControlError::failed(std::int32_t exitCode, std::string message) {
  return {Kind::failed, {}, exitCode, std::move(message)};
}
RecorderControlError RecorderControlError::timedOut() { return {Kind::timedOut, {}, 0, {}}; }

RecorderControlClient::RecorderControlClient(const AppEnvironment& env, platform::FileSystem& fs,
                                             platform::Environment& system, platform::Clock& clock)
    : RecorderControlClient(env.repoRoot + "/bin/record-start", env.repoRoot + "/bin/record-stop",
                            fs, system, clock) {}

RecorderControlClient::RecorderControlClient(std::string startBin, std::string stopBin,
                                             platform::FileSystem& fs,
                                             platform::Environment& system, platform::Clock& clock)
    : startBin_(std::move(startBin)),
      stopBin_(std::move(stopBin)),
      fs_(fs),
      system_(system),
      clock_(clock) {}

std::expected<std::string, RecorderControlError> RecorderControlClient::start(
    const Env& env, std::stop_token stop) {
  return run(startBin_, startTimeout, env, stop);
}

std::expected<std::string, RecorderControlError> RecorderControlClient::stop(const Env& env,
                                                                             std::stop_token stop) {
  return run(stopBin_, stopTimeout, env, stop);
}

// Returns a copy taken under the lock, as a later run may replace the text at any time.
std::optional<std::string> RecorderControlClient::diagnosticStderr() {
  std::lock_guard lock(diagnosticsMu_);
  return diagnosticStderr_;
}

std::expected<std::string, RecorderControlError> RecorderControlClient::run(const std::string& path,
                                                                            double timeout,
                                                                            const Env& env,
                                                                            std::stop_token stop) {
  // Checked up front, so a missing script is reported with its path and not as a failed run.
  if (!internal::ScriptRun::isExecutable(fs_, path)) {
    return std::unexpected(RecorderControlError::unavailable(path));
  }
  internal::ScriptRun::Request request;
  request.path = path;
  request.overlay = env;
  request.timeoutSeconds = timeout;
  request.onStop = internal::ScriptRun::OnStop::rideOut;
  auto outcome = internal::ScriptRun::run(request, system_, clock_, stop);
  if (!outcome) return std::unexpected(RecorderControlError::unavailable(path));
  {
    // Stored before the outcome is judged, so the error output can be read after a time-out or a
    // failure as well as after a success.
    std::lock_guard lock(diagnosticsMu_);
    diagnosticStderr_ = outcome->error;
  }
  // Killed and not reaped within the grace, or ended by our own SIGKILL: a
  // time-out. A script that exited by itself just as the limit passed is
  // judged by its status.
  if (outcome->killed &&
      (!outcome->exited ||
       outcome->reason == platform::ChildProcessHandle::TerminationReason::uncaughtSignal)) {
    return std::unexpected(RecorderControlError::timedOut());
  }
  // A successful run may still have printed a warning. The whole output is returned so that the
  // caller can look for one.
  if (outcome->status == 0) return std::move(outcome->output);
  return std::unexpected(RecorderControlError::failed(
      outcome->status, failureMessage(outcome->output, outcome->error, path, outcome->status)));
}

std::optional<std::string> RecorderControlClient::diagnosticLine(std::string_view text,
                                                                 std::string_view marker) {
  // Strips the Markdown around the first line that holds the marker and some text. With M as the
  // marker, "> **M No input**" loses the quote sign, the asterisks and the marker, leaving "No
  // input". A line with nothing besides the marker is passed over.
  for (std::string_view line : nonEmptyLines(text)) {
    if (line.find(marker) == std::string_view::npos) continue;
    line = trimmedBlanks(line);
    if (line.starts_with('>')) line.remove_prefix(1);
    std::string cleaned(line);
    removeAll(cleaned, "**");
    removeAll(cleaned, marker);
    std::string_view result = trimmedBlanks(cleaned);
    if (!result.empty()) return std::string(result);
  }
  return std::nullopt;
}

std::string RecorderControlClient::failureMessage(std::string_view output,
                                                  const std::optional<std::string>& errorText,
                                                  std::string_view bin, std::int32_t status) {
  // The whole output is searched for a refusal before any warning, so a refusal on the last line
  // beats a warning on the first.
  for (std::string_view marker : {kRefusal, kWarning}) {
    if (auto line = diagnosticLine(output, marker)) return *line;
  }
  if (errorText && !errorText->empty()) {
    const auto lines = nonEmptyLines(*errorText);
    // With no marked line in the output, the last non-empty line of the error text is used.
    if (!lines.empty()) return std::string(trimmedBlanks(lines.back()));
  }
  // With no text to quote, the script's file name and status must do: "/opt/bin/record-stop" with
  // status 3 gives "record-stop exited 3".
  const auto slash = bin.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? bin : bin.substr(slash + 1);
  return fmt::format("{} exited {}", name, status);
}

}  // namespace klovi::app
